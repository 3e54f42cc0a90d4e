// copy_tree and zip_folder. Each keeps the resolved (canonical) paths of the
// folders it has entered and never enters one twice; entries are listed with
// the system's order for copying and in byte order of their UTF-8 names for
// the zip, whose members are streamed from the files in pieces.
#include "korvex/cli/release/tree.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "korvex/base/text.hpp"
#include "korvex/base/system.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/content/archive/zip.hpp"
#include "korvex/platform/files/file_pieces.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/text_file.hpp"

namespace korvex_cli {

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

std::string error_text(const std::error_code& error) {
  return files::os_error_text(static_cast<std::uint32_t>(error.value()));
}

korvex::Err<std::string> path_error(const fs::path& path, const std::error_code& error) {
  return korvex::Err{fmt::format("{}: {}", files::path_text(path), error_text(error))};
}

// Marks a folder as entered; false when it (or the folder a link leads to) was already.
bool first_visit(std::set<fs::path>& visited, const fs::path& folder) {
  // canonical follows links, so a link and the folder it leads to give one key, and a link back to
  // a parent doesn't loop. Where it fails, the path with its `.` and `..` folded is the key.
  std::error_code error;
  fs::path resolved = fs::canonical(folder, error);
  if (error) resolved = folder.lexically_normal();
  return visited.insert(std::move(resolved)).second;
}

bool is_folder(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.is_directory(error);  // links followed
}

korvex::Result<std::uint64_t, std::string> copy_into(const fs::path& source, const fs::path& destination,
                                                     const SkipTest& skip, std::set<fs::path>& visited) {
  std::error_code error;
  // Made before the listing, so an empty source folder still appears in the copy.
  fs::create_directories(destination, error);
  if (error) return path_error(destination, error);
  fs::directory_iterator listing(source, error);
  if (error) return path_error(source, error);
  std::uint64_t copied = 0;
  for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    // Tested before first_visit, so a skipped folder isn't marked as entered and can still be
    // copied where another path leads to it.
    if (skip && skip(path)) continue;
    const fs::path target = destination / path.filename();
    if (is_folder(*it)) {
      if (!first_visit(visited, path)) continue;
      auto inner = copy_into(path, target, skip, visited);
      if (!inner) return inner;
      // The count is of files: a folder adds just what was copied inside it.
      copied += *inner;
      continue;
    }
    if (std::error_code copy_error = copy_file_over(path, target)) return path_error(path, copy_error);
    ++copied;
  }
  return copied;
}

struct Entry {
  std::string name;  // UTF-8, for the order and the member names
  fs::path path;
  bool folder = false;
};

korvex::Result<void, std::string> zip_into(const fs::path& folder, korvex_content::archive::ZipFileWriter& zip) {
  std::set<fs::path> visited;
  first_visit(visited, folder);
  // A stack in place of recursion. A folder's files are written at once and its subfolders wait,
  // the last one pushed coming out first: with a/, b.txt and c/ the members are b.txt, then those
  // of c/, then those of a/.
  std::vector<std::pair<fs::path, std::string>> pending{{folder, std::string()}};  // the folder, its member prefix
  // 1 MiB, shared by the files in turn, so memory doesn't grow with a file's size.
  std::vector<char> buffer(1 << 20);
  while (!pending.empty()) {
    auto [current, prefix] = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    fs::directory_iterator listing(current, error);
    if (error) return korvex::Err{error_text(error)};
    std::vector<Entry> entries;
    for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      std::string name = korvex_base::utf8::lossy(files::utf8_from_path(it->path().filename()));
      entries.push_back(Entry{std::move(name), it->path(), is_folder(*it)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (Entry& entry : entries) {
      const std::string member = korvex_base::text::with_slashes(prefix + entry.name);
      if (entry.folder) {
        // A folder gets no member of its own, so an empty one leaves nothing in the archive. The
        // prefix ends in a slash: `bin/` and `a.dll` make `bin/a.dll`.
        if (first_visit(visited, entry.path)) pending.emplace_back(entry.path, member + "/");
        continue;
      }
      if (auto begun = zip.begin(member); !begun) return begun;
      // The callback returns nothing, so the first failed write is kept here and the pieces after
      // it are passed over. A read error is reported ahead of it.
      korvex::Result<void, std::string> written = korvex::ok();
      auto read = files::read_pieces(entry.path, buffer, [&](std::string_view piece) {
        if (written) written = zip.write(piece);
      });
      if (!read) return read;
      if (!written) return written;
      if (auto ended = zip.end(); !ended) return ended;
    }
  }
  return zip.finish();
}

}  // namespace

std::error_code copy_file_over(const fs::path& source, const fs::path& target) {
  std::error_code error;
  // With the old file removed, the copy makes a new one: a target with a second hard link is
  // unlinked, not written through, and the other name keeps its content.
  if (fs::is_regular_file(fs::symlink_status(target, error))) fs::remove(target, error);
  // Errors from looking at or removing the target don't decide the outcome; copy_file's does.
  error.clear();
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  return error;
}

korvex::Result<std::uint64_t, std::string> copy_tree(const fs::path& source, const fs::path& destination,
                                                     const SkipTest& skip) {
  // The source itself counts as entered, so a link inside it that leads back isn't followed.
  std::set<fs::path> visited;
  first_visit(visited, source);
  return copy_into(source, destination, skip, visited);
}

korvex::Result<void, std::string> zip_folder(const fs::path& folder, const fs::path& archive) {
  if (files::is_special_file(archive)) return korvex::Err{files::path_error(archive, files::NOT_WRITTEN_OVER)};
  // Written beside the archive and then renamed, so an existing archive stays as it was until the
  // new one is complete. The process id keeps two processes from sharing a temporary file.
  fs::path temporary = archive;
  temporary += fmt::format(".tmp-{}", korvex_base::system::current_process_id());
  korvex::Result<void, std::string> zipped = korvex::ok();
  {
    // The inner scope ends the writer before the rename, since Windows may refuse to rename a file
    // that is still open.
    korvex_content::archive::ZipFileWriter zip;
    if (auto created = zip.create(temporary); !created) {
      return korvex::Err{fmt::format("{}: {}", files::path_text(archive), created.error())};
    }
    zipped = zip_into(folder, zip);
  }
  std::error_code error;
  if (zipped) {
    fs::rename(temporary, archive, error);
    if (!error) return korvex::ok();
    zipped = path_error(archive, error);
  }
  // Reached when zipping or the rename failed. The caller gets that error, whatever comes of this
  // removal.
  fs::remove(temporary, error);
  return zipped;
}

}  // namespace korvex_cli
