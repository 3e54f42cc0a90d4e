// The kernel's /proc text as a process can shape it: a command name with
// blanks and parentheses, mapped paths with blanks, removed names, lines cut
// short or too long.
#include "processes/posix/proc_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace korvex_platform::posix;

// The kernel writes the command name between parentheses without escaping it, so only the last ")"
// surely ends it. In "42 (a b) c) T 7 1 1" a cut at the first ")" would give "c)" as the state
// instead of "T".
TEST(ProcText, StatFieldsFollowTheLastParenthesis) {
  struct Case {
    std::string line;
    std::vector<std::string_view> first_fields;  // empty: no fields
  };
  const Case cases[] = {
      {"42 (sleep) S 1 42 42 0", {"S", "1", "42"}},
      {"42 (a b) c) T 7 1 1", {"T", "7", "1"}},  // a name that fakes its own end
      {"42 ((x) R 9) Z 3 0", {"Z", "3", "0"}},
      {"42 (sleep)", {}},
      {"42 sleep S 1", {}},
      {")( S 1", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto fields = stat_fields(c.line);
    if (c.first_fields.empty()) {
      EXPECT_FALSE(fields) << c.line;
      continue;
    }
    ASSERT_TRUE(fields) << c.line;
    // Only the leading fields are compared, so a line may hold more: the first case has five after
    // the name and lists three. This check also keeps the indexing below within bounds.
    ASSERT_GE(fields->size(), c.first_fields.size()) << c.line;
    for (std::size_t i = 0; i < c.first_fields.size(); ++i) EXPECT_EQ((*fields)[i], c.first_fields[i]) << c.line;
  }
}

TEST(ProcText, MapsLinesGiveDeviceInodeAndTheWholePath) {
  struct Case {
    std::string_view line;
    bool parses;
    std::string_view device, inode, path;
  };
  // The path is what remains after the inode and its padding, so blanks inside it and a
  // "(deleted)" ending stay. A mapping without a path still parses, with an empty one, while a
  // line that ends before the inode doesn't.
  const Case cases[] = {
      {"7f00-7f80 rw-s 00000000 00:1a 1234                       /dev/shm/Korvex_Ch_a_1", true, "00:1a", "1234",
       "/dev/shm/Korvex_Ch_a_1"},
      {"7f00-7f80 rw-s 00000000 00:1a 1234 /dev/shm/Korvex_Ch_a b_1 (deleted)", true, "00:1a", "1234",
       "/dev/shm/Korvex_Ch_a b_1 (deleted)"},
      {"7f00-7f80 rw-p 00000000 00:00 0", true, "00:00", "0", ""},
      {"7f00-7f80 rw-p 00000000 00:00 0                          [heap]", true, "00:00", "0", "[heap]"},
      {"7f00-7f80 r-xp 00001000 103:02 99 /usr/lib/x", true, "103:02", "99", "/usr/lib/x"},
      {"7f00-7f80 rw-s 00000000 00:1a 12x4 /dev/shm/x", false, "", "", ""},  // inode not a number
      {"7f00-7f80 rw-s 00000000 001a 1234 /dev/shm/x", false, "", "", ""},   // no device colon
      {"7f00 rw-s 00000000 00:1a 1234 /dev/shm/x", false, "", "", ""},       // no range
      {"7f00-7f80 rw-s 00000000 00:1a", false, "", "", ""},                  // cut short
      {"/dev/shm/x", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const Case& c : cases) {
    auto parsed = parse_maps_line(c.line);
    ASSERT_EQ(parsed.has_value(), c.parses) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->device, c.device) << c.line;
    EXPECT_EQ(parsed->inode, c.inode) << c.line;
    EXPECT_EQ(parsed->path, c.path) << c.line;
  }
  EXPECT_EQ(without_deleted("/dev/shm/x (deleted)"), "/dev/shm/x");
  EXPECT_EQ(without_deleted("/dev/shm/x"), "/dev/shm/x");
  // A text that is nothing but the suffix stays whole, since removing it would leave no path at
  // all.
  EXPECT_EQ(without_deleted(" (deleted)"), " (deleted)");
}

TEST(ProcText, OnlyWholeLinesWithinTheCapAreHandedOut) {
  // One byte over the cap, the shortest line that must be left out.
  const std::string long_line(MAX_PROC_LINE + 1, 'x');
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A line that is too long is dropped whole, not handed out in part, and the scan picks up again
  // after its line feed: "a", the long line and "c" give "a" and "c".
  const Case cases[] = {
      {"a\nb\n", {"a", "b"}}, {"a\nb", {"a"}},  // a last line without its line feed was cut short
      {"\n\n", {"", ""}},     {"a\n" + long_line + "\nc\n", {"a", "c"}},
      {long_line, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    // The callback's false asks for the next line, so the scan runs to the end and itself returns
    // false.
    EXPECT_FALSE(scan_lines_of(c.bytes, [&](std::string_view line) {
      lines.emplace_back(line);
      return false;
    }));
    EXPECT_EQ(lines, c.lines);
  }
  // Accepting "b" makes the scan return true, though "c" after it wouldn't match.
  EXPECT_TRUE(scan_lines_of("a\nb\nc\n", [](std::string_view line) { return line == "b"; }));
}

TEST(ProcText, ReadsAProcessFileLineByLine) {
  bool seen_stack = false;
  // Real kernel text, where every line must parse. The callback accepts none, so the whole file is
  // read and found stays false.
  const LineScan scan = scan_lines("/proc/self/maps", [&](std::string_view line) {
    auto parsed = parse_maps_line(line);
    EXPECT_TRUE(parsed) << line;
    seen_stack = seen_stack || (parsed && parsed->path == "[stack]");
    return false;
  });
  EXPECT_EQ(scan.error, 0);
  EXPECT_FALSE(scan.found);
  EXPECT_TRUE(seen_stack);
  // No process has the id 0 under /proc, so the file can't be opened and the scan must report an
  // error rather than an empty result.
  EXPECT_NE(scan_lines("/proc/0/maps", [](std::string_view) { return true; }).error, 0);
}

}  // namespace
