// The names an install makes beside a member's file: the start of the file's
// own name, cut so that the whole fits NAME_MOST bytes, and an ending of its
// kind. They are known again only as made: the ending of its kind, and
// before it exactly the start the rule cuts the file's name to.
#include "content/beside_names.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "korvex/base/utf8.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_records::format;

namespace {

constexpr std::string_view TEMPORARY_MARK = ".tmp-";  // then "{pid}-{n}" (files::temporary_name)
constexpr std::string_view OLD_COPY_MARK = ".old.tmp-";
constexpr std::string_view YOURS_MARK = ".yours";  // then nothing, or "-{n}"

// "{start}{ending}": the start of `name` cut to leave room for the ending.
std::string made_name(std::string_view name, std::string_view ending) {
  const std::size_t room = NAME_MOST > ending.size() ? NAME_MOST - ending.size() : 0;
  std::string made(korvex_base::utf8::cut(name, std::min(room, name.size())));
  made += ending;
  return made;
}

// The same beside `path`.
fs::path beside(const fs::path& path, std::string_view ending) {
  return path.parent_path() / files::path_from_utf8(made_name(files::path_text(path.filename()), ending));
}

bool digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `ending` is "{pid}-{n}".
bool process_and_number(std::string_view ending) {
  const std::size_t dash = ending.find('-');
  return dash != std::string_view::npos && digits(ending.substr(0, dash)) && digits(ending.substr(dash + 1));
}

// Whether `made` is named "{start}{mark}{ending}" as a name made beside
// `path` is: the ending one `ending_ok` takes, and the start exactly what the
// rule cuts `path`'s name to for it. (Which folder it lies in is the
// caller's to judge.)
template <typename EndingOk>
bool made_beside(const fs::path& path, const fs::path& made, std::string_view mark, const EndingOk& ending_ok) {
  const std::string name = files::path_text(path.filename());
  const std::string text = files::path_text(made.filename());
  for (std::size_t at = text.rfind(mark); at != std::string::npos && at > 0; at = text.rfind(mark, at - 1)) {
    const std::string_view ending = std::string_view(text).substr(at);
    if (!ending_ok(ending.substr(mark.size()))) continue;
    return text == made_name(name, ending);
  }
  return false;
}

}  // namespace

fs::path temporary_beside(const fs::path& path) {
  return beside(path, files::path_text(files::temporary_name(fs::path())));
}

bool temporary_of(const fs::path& path, const fs::path& temporary) {
  return made_beside(path, temporary, TEMPORARY_MARK, process_and_number);
}

fs::path old_copy_beside(const fs::path& path) {
  // ".old" and the temporary ending after it.
  return beside(path, ".old" + files::path_text(files::temporary_name(fs::path())));
}

bool old_copy_of(const fs::path& path, const fs::path& aside) {
  return made_beside(path, aside, OLD_COPY_MARK, process_and_number);
}

fs::path spare_beside(const fs::path& path, const fs::path& temporary) {
  if (!temporary_of(path, temporary)) return {};
  const std::string text = files::path_text(temporary.filename());
  const std::string ending = std::string(".old") + text.substr(text.rfind(TEMPORARY_MARK));
  return beside(path, ending);
}

fs::path yours_beside(const fs::path& path, unsigned number) {
  return beside(path, number > 1 ? format("{}-{}", YOURS_MARK, number) : std::string(YOURS_MARK));
}

bool yours_of(const fs::path& path, const fs::path& kept) {
  return made_beside(path, kept, YOURS_MARK, [](std::string_view ending) {
    return ending.empty() || (ending.starts_with('-') && digits(ending.substr(1)));
  });
}

}  // namespace korvex_content::content
