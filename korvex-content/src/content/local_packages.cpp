// Finding the package files on this PC and reading them as candidates.
#include "korvex/content/content/local_packages.hpp"

#include <algorithm>

#include "korvex/platform/files/files.hpp"
#include "korvex/base/text.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

namespace {

// Gathers package files from paths the player picked and from folders, and reads each one into a
// candidate. Picked paths go first, then folder entries with the right extension; the path keys in
// `seen` keep a folder from listing a file again. collect_local_packages then reads each path in
// that order, and a failed read stays in its candidate as an error.
constexpr std::string_view PACKAGE_EXTENSION = "korvex";

// Follows links, so a link to a regular file counts. A path that can't be looked at gives false
// and no exception.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::status(path, error));
}

}  // namespace

bool is_package_file_name(std::string_view name) {
  // Only the last dot counts: "castle.KORVEX" passes, while "castle.korvex.zip" and a bare
  // ".korvex" don't.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return korvex_base::text::ascii_iequal(name.substr(dot + 1), PACKAGE_EXTENSION);
}

std::vector<CandidatePackage> find_package_files(const std::vector<std::string>& folders,
                                                 const std::vector<std::string>& picked) {
  std::vector<std::string> paths;
  std::vector<std::string> seen;
  for (const std::string& path : picked) {
    if (!is_file(files::path_from_utf8(path))) continue;
    paths.push_back(path);
    seen.push_back(korvex_base::text::path_key(path));
  }
  for (const std::string& folder : folders) {
    std::error_code error;
    // A folder that can't be opened or read further ends only its own loop; what it gave so far
    // stays, and the next folder follows.
    for (fs::directory_iterator entry(files::path_from_utf8(folder), error), end; !error && entry != end;
         entry.increment(error)) {
      const fs::path& path = entry->path();
      if (!is_package_file_name(files::path_text(path.filename())) || !is_file(path)) continue;
      std::string text = files::path_text(path);
      std::string key = korvex_base::text::path_key(text);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      paths.push_back(std::move(text));
      seen.push_back(std::move(key));
    }
  }
  return collect_local_packages(paths);
}

std::vector<CandidatePackage> collect_local_packages(const std::vector<std::string>& paths) {
  std::vector<CandidatePackage> candidates;
  candidates.reserve(paths.size());
  for (const std::string& path : paths) {
    candidates.push_back({std::string(FILES_ON_THIS_PC), path, read_package_files(files::path_from_utf8(path))});
  }
  return candidates;
}

}  // namespace korvex_content::content
