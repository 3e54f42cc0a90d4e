// The stamps file of a package: written after its install is recorded, read
// by its removal, removed with it.
#include "content/stamps.hpp"

#include <charconv>
#include <system_error>

#include "korvex/core/games/detect.hpp"
#include "korvex/records/digest.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

namespace {

constexpr std::string_view FIRST_LINE = "korvex stamps 1\n";
constexpr std::string_view STAMPS_FOLDER = "stamps";
// A package's stamps file is read whole; one past this is no stamps file of ours.
constexpr std::uint64_t MOST_STAMP_BYTES = std::uint64_t{64} << 20;

fs::path stamps_folder(const fs::path& record) {
  return record.has_parent_path() ? record.parent_path() / STAMPS_FOLDER : fs::path(STAMPS_FOLDER);
}

std::optional<fs::path> stamps_name(std::string_view package_id) {
  auto joined = files::join_name(fs::path(), std::string(package_id) + ".txt");
  if (!joined) return std::nullopt;
  return *joined;
}

template <class I>
bool take_number(std::string_view& line, I& value) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  const auto [end, error] = std::from_chars(line.data(), line.data() + space, value);
  if (error != std::errc() || end != line.data() + space) return false;
  line.remove_prefix(space + 1);
  return true;
}

}  // namespace

bool Stamps::unchanged(const std::string& path, const std::string& digest, const files::FileStamp& now) const {
  const auto found = files_.find(path);
  return found != files_.end() && found->second.digest == digest && found->second.stamp == now && now.changed < taken_;
}

Stamps Stamps::parse(std::string_view text, std::int64_t taken) {
  Stamps stamps;
  if (!text.starts_with(FIRST_LINE)) return stamps;
  std::string_view rest = text.substr(FIRST_LINE.size());
  std::map<std::string, StampedFile, std::less<>> read;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return stamps;  // cut short
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return stamps;
    StampedFile file;
    file.digest = std::string(line.substr(0, space));
    line.remove_prefix(space + 1);
    files::FileStamp& stamp = file.stamp;
    if (!take_number(line, stamp.size) || !take_number(line, stamp.volume) || !take_number(line, stamp.file) ||
        !take_number(line, stamp.modified) || !take_number(line, stamp.changed)) {
      return stamps;
    }
    read.insert_or_assign(std::string(line), std::move(file));
  }
  stamps.files_ = std::move(read);
  stamps.taken_ = taken;
  return stamps;
}

Stamps read_stamps(const fs::path& record, std::string_view package_id) {
  const auto name = stamps_name(package_id);
  if (!name) return {};
  auto folder = files::ConfinedFolder::open_root(stamps_folder(record));
  if (!folder) return {};
  auto own = folder->stamp(*name);
  auto text = folder->read(*name, MOST_STAMP_BYTES);
  if (!own || !text || !*text) return {};
  return Stamps::parse(**text, own->modified);
}

std::string stamps_text(std::span<const std::pair<std::string, StampedFile>> stamped) {
  std::string text(FIRST_LINE);
  text.reserve(stamped.size() * 160);
  for (const auto& [path, file] : stamped) {
    if (path.find('\n') != std::string::npos) continue;  // such a path is read again at its removal
    const files::FileStamp& s = file.stamp;
    text += file.digest + ' ' + std::to_string(s.size) + ' ' + std::to_string(s.volume) + ' ' + std::to_string(s.file) +
            ' ' + std::to_string(s.modified) + ' ' + std::to_string(s.changed) + ' ' + path + '\n';
  }
  return text;
}

void write_stamps(const fs::path& record, std::string_view package_id,
                  std::span<const std::pair<std::string, StampedFile>> stamped) {
  const auto name = stamps_name(package_id);
  if (!name) return;
  const std::string text = stamps_text(stamped);
  std::error_code error;
  fs::create_directories(stamps_folder(record), error);
  if (error) return;
  auto folder = files::ConfinedFolder::open_root(stamps_folder(record));
  if (!folder) return;
  // Written whole without waiting for the disk: a stamps file lost to a
  // crash of the system only costs reading the files.
  folder->remove_stale_temporaries(*name);
  const fs::path temporary = files::temporary_name(*name);
  if (!folder->write_new(temporary, text, files::Flush::no)) return;
  if (!folder->move_over(temporary, *name, files::Flush::no)) (void)folder->remove_file(temporary);
}

void remove_stamps(const fs::path& record, std::string_view package_id) {
  const auto name = stamps_name(package_id);
  if (!name) return;
  auto folder = files::ConfinedFolder::open_root(stamps_folder(record));
  if (folder) (void)folder->remove_file(*name);
}

files::Confined<std::string> confined_digest(const files::ConfinedFolder& folder, const fs::path& name,
                                             std::vector<char>& buffer) {
  korvex_records::Sha256 digest;
  auto read = folder.read_pieces(name, buffer, [&](std::string_view piece) { digest.add(piece); });
  if (!read) return korvex::Err{std::move(read).error()};
  return std::string(korvex_core::games::FILE_DIGEST_PREFIX) + korvex_records::hex_text(std::move(digest).finish());
}

}  // namespace korvex_content::content
