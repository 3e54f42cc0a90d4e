// The folder reader for packing: a ConfinedFolder opened at the folder and a
// walk with an explicit stack of (relative folder, key) pairs, each folder
// reached from the root part by part without following links (so a folder
// turned into a link after it was listed is refused, not followed); each
// entry is judged by its kind as listed, and each file again on the file it
// opens, so a name turned into a link or a device between the two is refused
// too.
#include "korvex/content/content/folder_files.hpp"

#include <utility>
#include <vector>

#include "korvex/base/text.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/regular_file.hpp"

namespace korvex_content::content {

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_records::format;

korvex::Err<std::string> refused(fmt::format_string<std::string> text, const fs::path& path) {
  return korvex::Err{korvex_records::format(text, files::path_text(path))};
}

// The file `name` of `folder` (whose path is `path`), within `budget`.
korvex::Result<std::string, std::string> read_within(const files::ConfinedFolder& folder, const fs::path& name,
                                                     const fs::path& path, std::uint64_t& budget) {
  auto bytes = files::read_regular_file(folder, name, budget);
  if (!bytes) {
    const files::RegularFileFailure& failure = bytes.error();
    switch (failure.refusal) {
      case files::Refusal::link: return refused(LINK_REFUSED, path);
      case files::Refusal::not_plain: return refused(NOT_A_PLAIN_FILE, path);
      case files::Refusal::too_big: return refused(FOLDER_TOO_BIG, path);
      case files::Refusal::failed: break;
    }
    return korvex::Err{format("{}: {}", files::path_text(path), failure.text)};
  }
  budget -= bytes->size();
  return std::move(*bytes);
}

// A folder of the walk that can't be opened or listed: a link where a folder
// was listed is refused as one, anything else says the system's reason.
korvex::Err<std::string> walk_failed(const files::ConfinedError& error) {
  if (error.kind == files::ConfinedError::Kind::link) return refused(LINK_REFUSED, error.path);
  return korvex::Err{format("{}: {}", files::path_text(error.path), error.text)};
}

}  // namespace

korvex::Result<std::string, std::string> read_packed_file(const fs::path& path, std::uint64_t& budget) {
  auto folder = files::ConfinedFolder::open_root(path.parent_path());
  if (!folder) return korvex::Err{format("{}: {}", files::path_text(path), folder.error().text)};
  return read_within(*folder, path.filename(), path, budget);
}

korvex::Result<std::map<std::string, std::string>, std::string> read_folder_files(const fs::path& folder,
                                                                                  std::uint64_t& budget) {
  auto root = files::ConfinedFolder::open_root(folder);
  if (!root) return korvex::Err{format("{}: {}", files::path_text(folder), root.error().text)};
  std::map<std::string, std::string> found;
  std::vector<std::pair<fs::path, std::string>> stack{{fs::path(), std::string()}};
  std::size_t entries_seen = 0;
  while (!stack.empty()) {
    auto [relative, key] = std::move(stack.back());
    stack.pop_back();
    auto current = root->open(relative);
    if (!current) return walk_failed(current.error());
    auto entries = current->list();
    if (!entries) return walk_failed(entries.error());
    // Folders count too, so that folders without end (a folder mounted inside
    // itself) end the walk as surely as files do.
    entries_seen += entries->size();
    if (entries_seen > PACKAGE_MEMBER_CAP) {
      return korvex::Err{format(FOLDER_TOO_MANY_FILES, files::path_text(folder), PACKAGE_MEMBER_CAP)};
    }
    for (const files::FolderEntry& entry : *entries) {
      const fs::path path = current->path() / entry.name;
      std::string name = korvex_base::text::with_slashes(files::path_text(entry.name));
      std::string key_of_entry = key.empty() ? std::move(name) : format("{}/{}", key, name);
      switch (entry.kind) {
        case files::EntryKind::link: return refused(LINK_REFUSED, path);
        case files::EntryKind::other: return refused(NOT_A_PLAIN_FILE, path);
        case files::EntryKind::none: continue;
        case files::EntryKind::folder: stack.emplace_back(relative / entry.name, std::move(key_of_entry)); continue;
        case files::EntryKind::file: break;
      }
      auto bytes = read_within(*current, entry.name, path, budget);
      if (!bytes) return korvex::Err{std::move(bytes).error()};
      found.insert_or_assign(std::move(key_of_entry), std::move(*bytes));
    }
  }
  return found;
}

korvex::Result<std::map<std::string, std::string>, std::string> read_folder_files(const fs::path& folder) {
  std::uint64_t budget = PACKAGE_SIZE_CAP;
  return read_folder_files(folder, budget);
}

}  // namespace korvex_content::content
