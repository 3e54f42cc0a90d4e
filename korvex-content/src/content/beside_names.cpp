// The names an install makes beside a member's file: each begins with the
// start of the file's own name and ends in a mark of its kind.
#include "content/beside_names.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_records::format;

namespace {

// What a file set aside before it is written over is named after:
// "{name}.old.tmp-{pid}-{n}" (the install's mark and the temporary pattern).
constexpr std::string_view ASIDE_MARK = ".old";
constexpr std::string_view ASIDE_NAME_MARK = ".old.tmp-";
// What a file is written under before it is moved into place:
// "{name}.tmp-{pid}-{n}" (files::temporary_name), from no more than the
// first TEMPORARY_NAME_START bytes of the name.
constexpr std::string_view TEMPORARY_NAME_MARK = ".tmp-";
constexpr std::size_t TEMPORARY_NAME_START = 64;
// What a file of the player's an install keeps is named: "{name}.yours" or
// "{name}.yours-{n}", from no more than the first YOURS_NAME_START bytes of
// the name.
constexpr std::string_view YOURS_MARK = ".yours";
constexpr std::size_t YOURS_NAME_START = 200;

// The start of a file's name a name made from it begins with: all of it, or
// its first `most` bytes (whole characters), which leaves room for the rest
// within what every file system holds in one name.
std::string name_start(const fs::path& path, std::size_t most) {
  std::string start = files::path_text(path.filename());
  if (start.size() > most) {
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(start[end]) & 0xC0) == 0x80) --end;  // a whole character
    start.resize(end);
  }
  return start;
}

// The start of a file's name its temporary name begins with.
std::string temporary_start(const fs::path& path) { return name_start(path, TEMPORARY_NAME_START); }

}  // namespace

fs::path temporary_beside(const fs::path& path) {
  return files::temporary_name(path.parent_path() / files::path_from_utf8(temporary_start(path)));
}

bool temporary_of(const fs::path& path, const fs::path& temporary) {
  return files::path_text(temporary.filename()).starts_with(temporary_start(path) + std::string(TEMPORARY_NAME_MARK));
}

fs::path old_copy_beside(const fs::path& path) {
  fs::path aside = path;
  aside += ASIDE_MARK;
  return files::temporary_name(aside);
}

bool old_copy_of(const fs::path& path, const fs::path& aside) {
  return files::path_text(aside.filename())
      .starts_with(files::path_text(path.filename()) + std::string(ASIDE_NAME_MARK));
}

fs::path yours_beside(const fs::path& path, unsigned number) {
  std::string name = name_start(path, YOURS_NAME_START) + std::string(YOURS_MARK);
  if (number > 1) name += format("-{}", number);
  return path.parent_path() / files::path_from_utf8(name);
}

bool yours_of(const fs::path& path, const fs::path& kept) {
  const std::string start = name_start(path, YOURS_NAME_START) + std::string(YOURS_MARK);
  const std::string name = files::path_text(kept.filename());
  if (name == start) return true;
  if (!name.starts_with(start + "-") || name.size() == start.size() + 1) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(start.size() + 1), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace korvex_content::content
