// Korvex's own folders beside installed.toml, reached without following links.
#include "content/own_folders.hpp"

#include <system_error>

#include "korvex/platform/files/regular_file.hpp"
#include "korvex/platform/files/text_file.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

// Opens the folder holding the record, then walks down from it to Korvex's own folders, making
// missing parts when asked. Both openers give an open folder, an empty optional for a missing one,
// or an error, so a caller checks the result first and the optional second. own_place_error turns
// such an error into a sentence.
std::string own_place_error(const files::ConfinedError& error) {
  if (error.kind == files::ConfinedError::Kind::link) return files::path_error(error.path, files::LINK_NOT_FOLLOWED);
  return files::confined_error_text(error);
}

OwnFolder own_record_folder(const fs::path& record, bool make) {
  const fs::path folder = record.has_parent_path() ? record.parent_path() : fs::path(".");
  if (make) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return korvex::Err{files::ConfinedError{files::ConfinedError::Kind::other, folder, error.message()}};
  }
  auto opened = files::ConfinedFolder::open_root(folder);
  if (!opened) {
    // With `make` the folder was created just above, so finding it missing here is an error and
    // not an empty optional.
    if (!make && opened.error().kind == files::ConfinedError::Kind::missing) {
      return std::optional<files::ConfinedFolder>();
    }
    return korvex::Err{std::move(opened).error()};
  }
  return std::optional<files::ConfinedFolder>(std::move(*opened));
}

OwnFolder own_folder(const files::ConfinedFolder& in, const fs::path& relative, bool make) {
  std::optional<files::ConfinedFolder> folder;
  for (const fs::path& part : relative) {
    // A trailing slash, as in "archive/", gives an empty last part, which names no folder.
    if (part.empty()) continue;
    const files::ConfinedFolder& above = folder ? *folder : in;
    auto opened = above.open(part);
    if (!opened && opened.error().kind == files::ConfinedError::Kind::missing && make) {
      // Something may have been made here since the failed open. `exists` is therefore let
      // through, and the second open decides whether it is a folder that can be used.
      if (auto made = above.make_folder(part); !made && made.error().kind != files::ConfinedError::Kind::exists) {
        return korvex::Err{std::move(made).error()};
      }
      opened = above.open(part);
    }
    if (!opened) {
      if (opened.error().kind == files::ConfinedError::Kind::missing) return std::optional<files::ConfinedFolder>();
      return korvex::Err{std::move(opened).error()};
    }
    folder.emplace(std::move(*opened));
  }
  // No part was walked, as with an empty `relative`. `in` is only borrowed, so the caller gets a
  // folder of its own, opened with an empty path.
  if (!folder) {
    auto again = in.open(fs::path());
    if (!again) return korvex::Err{std::move(again).error()};
    folder.emplace(std::move(*again));
  }
  return std::optional<files::ConfinedFolder>(std::move(folder));
}

}  // namespace korvex_content::content
