// Files in a game's folder: finding the executable by name a few levels down,
// and the SHA-256 digest text of a file, read in constant memory through
// korvex-records' streaming digest.
#include <system_error>
#include <vector>

#include "korvex/core/games/detect.hpp"
#include "korvex/records/digest.hpp"
#include "korvex/platform/files/file_pieces.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/base/text.hpp"

namespace korvex_core::games {

namespace fs = std::filesystem;

namespace {

// The search tries a folder's own entries before it descends, so a match there wins over one
// deeper down; a folder that can't be read counts as no match, whereas the digest hands a read
// error to its caller.
constexpr std::size_t DIGEST_BUFFER = 1 << 20;

bool name_matches(const fs::path& path, std::string_view name) {
  return korvex_base::text::ascii_iequal(korvex_platform::files::path_text(path.filename()), name);
}

}  // namespace

std::optional<fs::path> find_file(const fs::path& start, std::string_view name, unsigned depth) {
  std::error_code error;
  const fs::file_status status = fs::status(start, error);
  // A start that is itself a file is judged by its name alone, whatever the depth.
  if (!error && fs::exists(status) && !fs::is_directory(status)) {
    if (name_matches(start, name)) return start;
    return std::nullopt;
  }
  std::vector<fs::path> folders;
  fs::directory_iterator listing(start, error);
  for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
    // Kept apart from `error`, so that one entry whose type can't be read doesn't end the listing;
    // it is then compared by name like a file.
    std::error_code entry_error;
    if (listing->is_directory(entry_error)) {
      folders.push_back(listing->path());
    } else if (name_matches(listing->path(), name)) {
      return listing->path();
    }
  }
  // Also keeps the unsigned `depth - 1` below from wrapping. With depth 1, start/a/name is found
  // but start/a/b/name is not.
  if (depth == 0) return std::nullopt;
  for (const fs::path& folder : folders) {
    if (auto found = find_file(folder, name, depth - 1)) return found;
  }
  return std::nullopt;
}

korvex::Result<std::string, std::string> file_sha256(const fs::path& file) {
  korvex_records::Sha256 digest;
  std::vector<char> buffer(DIGEST_BUFFER);
  auto read = korvex_platform::files::read_pieces(file, buffer, [&](std::string_view piece) { digest.add(piece); });
  if (!read) return korvex::Err{std::move(read).error()};
  return std::string(FILE_DIGEST_PREFIX) + korvex_records::hex_text(std::move(digest).finish());
}

}  // namespace korvex_core::games
