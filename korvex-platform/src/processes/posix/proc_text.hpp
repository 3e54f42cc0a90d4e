// Reading the kernel's text in /proc: the fields of a process's stat line and
// the lines of its maps. Both carry names the process chose itself (its
// command name, the paths of the files it mapped), so they are read as
// untrusted text: every field is found by position, never by searching for a
// name, and a line that doesn't have the kernel's shape reads as nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_platform::posix {

// Positions in stat_fields (the stat line's fields 3, 4, 9, 14, 15, 19, 20 and 22).
inline constexpr std::size_t STAT_STATE = 0;
inline constexpr std::size_t STAT_PARENT = 1;
inline constexpr std::size_t STAT_FLAGS = 6;
inline constexpr std::size_t STAT_USER_TIME = 11;
inline constexpr std::size_t STAT_SYSTEM_TIME = 12;
inline constexpr std::size_t STAT_NICE = 16;
inline constexpr std::size_t STAT_THREADS = 17;
inline constexpr std::size_t STAT_START_TIME = 19;

// The fields of a /proc/<pid>/stat line after the command name. The name is
// in parentheses and may itself hold blanks and parentheses, so it ends at
// the line's last ')'. None when the line has no such name.
std::optional<std::vector<std::string_view>> stat_fields(std::string_view stat);

// A decimal number of a /proc field; none for anything else or an overflow.
std::optional<std::uint64_t> decimal(std::string_view text);

// One line of /proc/<pid>/maps: "start-end perms offset device inode", then
// blanks and the mapped path when there is one. The path is the rest of the
// line and may hold blanks of its own.
struct MapsLine {
  std::string_view device;  // "major:minor" in hexadecimal
  std::string_view inode;   // decimal; "0" for anonymous memory
  std::string_view path;    // empty for anonymous memory
};
std::optional<MapsLine> parse_maps_line(std::string_view line);

// A mapped path as it names the file: without the " (deleted)" the kernel
// adds once the name has been removed.
std::string_view without_deleted(std::string_view path);

// Hands `each` every whole line of the file at `path` (without its line
// feed) until it answers true; whether one did, or the errno of a file that
// can't be read. At most MAX_PROC_FILE bytes are read, a line longer than
// MAX_PROC_LINE is passed over, and a last line without its line feed (one
// cut short by the cap) is never handed out: memory stays bounded whatever
// the file holds.
inline constexpr std::size_t MAX_PROC_FILE = 64u << 20;
inline constexpr std::size_t MAX_PROC_LINE = 64u << 10;
struct LineScan {
  bool found = false;
  int error = 0;  // errno; 0 when the file was read
};
LineScan scan_lines(const std::string& path, const std::function<bool(std::string_view)>& each);

// The same over bytes already read (tests and the fuzz target).
bool scan_lines_of(std::string_view bytes, const std::function<bool(std::string_view)>& each);

}  // namespace korvex_platform::posix
