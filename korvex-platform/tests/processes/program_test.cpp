// The program's arguments as text: UTF-16 units with an unpaired surrogate
// and bytes that aren't UTF-8 are refused with their position; valid ones
// arrive unchanged. And the priority class a level reads back as.
#include <gtest/gtest.h>

#include "korvex/platform/processes/process.hpp"
#include "korvex/platform/processes/program.hpp"

namespace korvex_platform {
namespace {

TEST(ProgramArguments, Utf16UnitsBecomeTextOrARefusalWithThePosition) {
  const std::u16string path = u"C:\\Spiele\\\u5f71\\\U0001F600.exe";
  auto good = arguments_from_utf16({u"info", path, u""});
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, (std::vector<std::string>{"info", "C:\\Spiele\\\xe5\xbd\xb1\\\xf0\x9f\x98\x80.exe", ""}));
  const std::vector<std::pair<std::vector<std::u16string>, std::size_t>> refused = {
      {{u"a", std::u16string(1, char16_t(0xD800))}, 2},
      {{std::u16string(1, char16_t(0xDC00)) + u"x"}, 1},
      {{u"a", u"b", u"x" + std::u16string(1, char16_t(0xD83D))}, 3},
      {{std::u16string{char16_t(0xDE00), char16_t(0xD83D)}}, 1},  // the pair in the wrong order
  };
  for (const auto& [units, position] : refused) {
    auto args = arguments_from_utf16(units);
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error(), position);
  }
  EXPECT_EQ(bad_argument_text(2), "argument 2 isn't valid Unicode text");
}

TEST(ProgramArguments, BytesMustBeUtf8) {
  auto good = arguments_from_bytes({"where", "\xc3\xa9t\xc3\xa9"});
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->at(1), "\xc3\xa9t\xc3\xa9");
  for (const auto& [bytes, position] : std::vector<std::pair<std::vector<std::string_view>, std::size_t>>{
           {{"\xff"}, 1}, {{"ok", "\xc3"}, 2}, {{"ok", "ok", "\xed\xa0\x80"}, 3}}) {
    auto args = arguments_from_bytes(bytes);
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error(), position);
  }
  EXPECT_TRUE(program_file().has_value());
}

TEST(Priority, ClassesReadBackAsLevels) {
  using process::Priority;
  for (Priority level :
       {Priority::Idle, Priority::BelowNormal, Priority::Normal, Priority::AboveNormal, Priority::High}) {
    EXPECT_EQ(process::priority_of_class(process::priority_class(level)), level);
  }
  EXPECT_EQ(process::priority_of_class(0x100), Priority::Normal);  // real-time
  EXPECT_EQ(process::priority_of_class(0), Priority::Normal);
  EXPECT_FALSE(process::get_priority(0x7FFFFFF0u).has_value());
}

}  // namespace
}  // namespace korvex_platform
