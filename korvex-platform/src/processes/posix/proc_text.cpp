// The /proc text readers: stat fields, maps lines, and whole lines of a file
// read with a cap.
#include "processes/posix/proc_text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace korvex_platform::posix {

// Turns /proc text into views and numbers without trusting its shape: stat lines are split at
// blanks, maps lines are checked field by field, and files are cut into lines as they are read,
// with a cap on the memory kept. The views point into the caller's text, so that text must outlive
// them. Here the list starts two bytes past the last ')', which makes the stat line's field n
// entry n - 3. It may be short or empty, so check its size before indexing.
std::optional<std::vector<std::string_view>> stat_fields(std::string_view stat) {
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open || close + 2 > stat.size())
    return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = stat.substr(close + 2);
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    fields.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return fields;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checked before the digit is added, with room for a 9, so the next line can't wrap.
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

namespace {

// The next field of a maps line: the text up to the next blank, which is
// taken off `rest` with the blanks after it.
std::string_view next_field(std::string_view& rest) {
  const std::size_t end = rest.find(' ');
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  const std::size_t next = rest.find_first_not_of(' ');
  rest.remove_prefix(next == std::string_view::npos ? rest.size() : next);
  return field;
}

// Empty text fails, which is how a missing field or an empty half of a range or device number gets
// refused.
bool all_of(std::string_view text, bool (*allowed)(char)) {
  if (text.empty()) return false;
  for (char c : text)
    if (!allowed(c)) return false;
  return true;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Fields the line lacks come back empty and fail the checks below. "7f00-7f10 r-xp 0 08:01 12   /a
// b" gives device "08:01", inode "12" and path "/a b".
std::optional<MapsLine> parse_maps_line(std::string_view line) {
  std::string_view rest = line;
  const std::string_view range = next_field(rest);
  const std::string_view perms = next_field(rest);
  const std::string_view offset = next_field(rest);
  const std::string_view device = next_field(rest);
  const std::string_view inode = next_field(rest);
  const std::size_t dash = range.find('-');
  const std::size_t colon = device.find(':');
  if (dash == std::string_view::npos || !all_of(range.substr(0, dash), is_hex) ||
      !all_of(range.substr(dash + 1), is_hex) || perms.size() != 4 || !all_of(offset, is_hex) ||
      colon == std::string_view::npos || !all_of(device.substr(0, colon), is_hex) ||
      !all_of(device.substr(colon + 1), is_hex) || !all_of(inode, is_digit))
    return std::nullopt;
  return MapsLine{device, inode, rest};
}

std::string_view without_deleted(std::string_view path) {
  constexpr std::string_view DELETED = " (deleted)";
  // One suffix is taken off at most, and a path that is nothing but the suffix stays as it is.
  if (path.size() > DELETED.size() && path.ends_with(DELETED)) path.remove_suffix(DELETED.size());
  return path;
}

namespace {

// Cuts bytes fed piece by piece into whole lines, keeping at most one
// unfinished line of MAX_PROC_LINE bytes.
class LineSplitter {
 public:
  // Keeps a reference to the function, which must outlive the splitter.
  explicit LineSplitter(const std::function<bool(std::string_view)>& each) : each_(each) {}

  // Whether a line handed out so far was the one looked for.
  bool feed(std::string_view bytes) {
    // Fed "ab" and then "c\nd", this hands out "abc" and keeps "d" for the next call. The view
    // handed out is good during that call to `each_` alone. After a true answer the remaining
    // bytes are dropped, so feeding should stop there.
    while (!bytes.empty()) {
      const std::size_t end = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, end);
      if (end != std::string_view::npos && carry_.empty() && !overlong_) {
        // A whole line within this piece: no copy.
        if (piece.size() <= MAX_PROC_LINE && each_(piece)) return true;
      } else if (!overlong_) {
        // Tested before appending, so the carry never outgrows the cap. Once a line is over it,
        // its later pieces are skipped up to the line feed.
        if (carry_.size() + piece.size() > MAX_PROC_LINE) {
          overlong_ = true;
          carry_.clear();
        } else {
          carry_.append(piece);
        }
        if (end != std::string_view::npos && !overlong_ && each_(carry_)) return true;
      }
      // Returns before the reset below, because the unfinished line, or the mark that it is too
      // long, must last into the next call.
      if (end == std::string_view::npos) return false;
      bytes.remove_prefix(end + 1);
      carry_.clear();
      overlong_ = false;
    }
    return false;
  }

 private:
  const std::function<bool(std::string_view)>& each_;
  std::string carry_;
  bool overlong_ = false;
};

}  // namespace

bool scan_lines_of(std::string_view bytes, const std::function<bool(std::string_view)>& each) {
  LineSplitter lines(each);
  return lines.feed(bytes.substr(0, MAX_PROC_FILE));
}

LineScan scan_lines(const std::string& path, const std::function<bool(std::string_view)>& each) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LineScan{false, errno};
  LineSplitter lines(each);
  LineScan scan;
  std::string buffer(64u << 10, '\0');
  std::size_t total = 0;
  while (total < MAX_PROC_FILE) {
    // The last read is cut to what the cap leaves. Reaching the cap ends the scan like the end of
    // the file, with no error set.
    const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), MAX_PROC_FILE - total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Lines from earlier reads have already gone to `each`, so an error here doesn't mean that
      // nothing was seen.
      scan.error = errno;
      break;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      scan.found = true;
      break;
    }
  }
  ::close(fd);
  return scan;
}

}  // namespace korvex_platform::posix
