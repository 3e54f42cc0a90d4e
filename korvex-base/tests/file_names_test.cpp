// The one name rule: each fault, the first one found when a name has several,
// and the names that only look like faults.
#include <gtest/gtest.h>

#include <string_view>

#include "korvex/base/file_names.hpp"

namespace file_names = korvex_base::file_names;
using file_names::NameFault;

namespace {

// Device names match in any case and with an extension, as "nul.txt" and "Aux.lua" show, while
// "console" and "COM10" merely begin like one. C2 B9 is a superscript one, which Windows takes as
// a port digit too.
TEST(FileNames, EachFaultOfAName) {
  const struct {
    // The row with a NUL inside passes its length of 3, because a view made from the bare literal
    // would end at the NUL and hold only "a".
    std::string_view name;
    NameFault fault;
  } cases[] = {
      {"korvex.ini", NameFault::none},
      {".hidden", NameFault::none},
      {"a b.txt", NameFault::none},
      {"\xC3\xA9t\xC3\xA9", NameFault::none},
      {"console", NameFault::none},
      {"COM10", NameFault::none},
      {"x.con", NameFault::none},
      {"", NameFault::empty},
      {"a\xFF", NameFault::not_utf8},
      {std::string_view("a\0b", 3), NameFault::control},
      {"tab\there", NameFault::control},
      {"del\x7F", NameFault::control},
      {"a/b", NameFault::separator},
      {"a\\b", NameFault::separator},
      {"<Project>", NameFault::reserved},
      {"mods.txt:hidden", NameFault::reserved},
      {"C:", NameFault::reserved},
      {"a|b", NameFault::reserved},
      {"what?", NameFault::reserved},
      {"*.lua", NameFault::reserved},
      {"\"quoted\"", NameFault::reserved},
      {"Mods.", NameFault::trailing},
      {"korvex.ini ", NameFault::trailing},
      {".", NameFault::trailing},
      {"..", NameFault::trailing},
      {"CON", NameFault::device},
      {"nul.txt", NameFault::device},
      {"Aux.lua", NameFault::device},
      {"COM\xC2\xB9", NameFault::device},
      {"conin$", NameFault::device},
      // Where a name has several faults, the first in the rule's order.
      {"CON.", NameFault::trailing},
      {"<a>/b", NameFault::separator},
      {"a:\tb", NameFault::control},
  };
  for (const auto& c : cases) {
    // Names the row in the output when a check below fails.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_names::name_fault(c.name), c.fault);
    // Both sides are booleans: a reason must be there for a fault and missing for a good name.
    EXPECT_EQ(file_names::name_fault_reason(c.fault).empty(), c.fault == NameFault::none);
  }
  // These two texts are pinned word for word, so rewording them in the library fails here.
  EXPECT_EQ(file_names::name_fault_reason(NameFault::device), "Windows opens it as a device");
  EXPECT_EQ(file_names::name_fault_reason(NameFault::trailing), "Windows drops a dot or a blank at the end of a name");
}

// Both separators split the path. A device is found in the middle as well as at the end, and the
// part comes back as written, with its case and extension: "con.txt", not "con".
TEST(FileNames, TheDevicePartOfAPath) {
  EXPECT_EQ(file_names::device_part("{game}/Data/con.txt"), std::optional<std::string_view>("con.txt"));
  EXPECT_EQ(file_names::device_part("{game}\\NUL\\x"), std::optional<std::string_view>("NUL"));
  EXPECT_EQ(file_names::device_part("{game}/Data/console.txt"), std::nullopt);
}

}  // namespace
