// The stamps file of a package: written after its install is recorded, read
// by its removal, removed with it.
#include "content/stamps.hpp"

#include <charconv>
#include <system_error>

#include "content/own_folders.hpp"
#include "korvex/core/games/detect.hpp"
#include "korvex/records/digest.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

namespace {

// Keeps a cache that lets a removal skip hashing files untouched since their install. The text
// goes out through stamps_text and write_stamps, and comes back through read_stamps and
// Stamps::parse into a map by path that Stamps::unchanged asks. A cache that can't be used yields
// an empty Stamps, which vouches for no file, so the caller falls back to confined_digest. The
// writer and the parser share one line layout, so a change to either must be made in both.
constexpr std::string_view FIRST_LINE = "korvex stamps 1\n";
constexpr std::string_view STAMPS_FOLDER = "stamps";
// A package's stamps file is read whole; one past this is no stamps file of ours.
constexpr std::uint64_t MOST_STAMP_BYTES = std::uint64_t{64} << 20;

// The stamps folder beside the record, reached without following a link.
OwnFolder stamps_folder(const fs::path& record, bool make) {
  // The result has three outcomes: an error, an empty value or a folder. The first two are handed
  // on as they are, so the double dereference below is reached only with a folder in hand.
  auto packages = own_record_folder(record, make);
  if (!packages || !*packages) return packages;
  return own_folder(**packages, fs::path(STAMPS_FOLDER), make);
}

std::optional<fs::path> stamps_name(std::string_view package_id) {
  auto joined = files::join_name(fs::path(), std::string(package_id) + ".txt");
  if (!joined) return std::nullopt;
  return *joined;
}

// Of what kept the stamps from being written or removed, only a link is told:
// anything else only costs reading the files at the removal.
std::optional<std::string> linked(const files::ConfinedError& error) {
  if (error.kind != files::ConfinedError::Kind::link) return std::nullopt;
  return own_place_error(error);
}

template <class I>
bool take_number(std::string_view& line, I& value) {
  // Each number must fill everything up to its space: "12 " gives 12, while "12x " and an empty
  // field are refused, as is a value too large for its type.
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  const auto [end, error] = std::from_chars(line.data(), line.data() + space, value);
  if (error != std::errc() || end != line.data() + space) return false;
  line.remove_prefix(space + 1);
  return true;
}

}  // namespace

// The comparison with taken_ is strict: with taken_ 1000, a file changed at 999 can be vouched
// for, one changed at 1000 can't, since a later write in that same tick would show the same time.
// A default Stamps holds no files and so answers false.
bool Stamps::unchanged(const std::string& path, const std::string& digest, const files::FileStamp& now) const {
  const auto found = files_.find(path);
  return found != files_.end() && found->second.digest == digest && found->second.stamp == now && now.changed < taken_;
}

bool same_but_moved(const files::FileStamp& now, const files::FileStamp& then) {
  return now.size == then.size && now.volume == then.volume && now.file == then.file && now.modified == then.modified;
}

Stamps Stamps::parse(std::string_view text, std::int64_t taken) {
  Stamps stamps;
  if (!text.starts_with(FIRST_LINE)) return stamps;
  std::string_view rest = text.substr(FIRST_LINE.size());
  // Lines gather in this local map and reach the result only once the whole text has parsed, so
  // one bad line gives no stamps rather than half of them.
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
    // The path comes last and takes whatever is left, so it may hold spaces: "ab 5 1 7 90 95 a
    // b.txt" gives digest "ab", size 5, volume 1, file 7, modified 90, changed 95 and path "a
    // b.txt".
    if (!take_number(line, stamp.size) || !take_number(line, stamp.volume) || !take_number(line, stamp.file) ||
        !take_number(line, stamp.modified) || !take_number(line, stamp.changed)) {
      return stamps;
    }
    // Should a path appear twice, its later line wins.
    read.insert_or_assign(std::string(line), std::move(file));
  }
  stamps.files_ = std::move(read);
  stamps.taken_ = taken;
  return stamps;
}

Stamps read_stamps(const fs::path& record, std::string_view package_id) {
  const auto name = stamps_name(package_id);
  if (!name) return {};
  auto folder = stamps_folder(record, false);
  if (!folder || !*folder) return {};
  // The stamp is taken before the text is read: if a newer stamps file lands in between, its text
  // is paired with the older time, which vouches for fewer files, not more.
  auto own = (*folder)->stamp(*name);
  auto text = (*folder)->read(*name, MOST_STAMP_BYTES);
  if (!own || !text || !*text) return {};
  return Stamps::parse(**text, own->modified);
}

std::string stamps_text(std::span<const std::pair<std::string, StampedFile>> stamped) {
  std::string text(FIRST_LINE);
  text.reserve(stamped.size() * 160);
  for (const auto& [path, file] : stamped) {
    // A newline inside a path would split its line in two, and parse would then refuse the whole
    // file.
    if (path.find('\n') != std::string::npos) continue;  // such a path is read again at its removal
    const files::FileStamp& s = file.stamp;
    text += file.digest + ' ' + std::to_string(s.size) + ' ' + std::to_string(s.volume) + ' ' + std::to_string(s.file) +
            ' ' + std::to_string(s.modified) + ' ' + std::to_string(s.changed) + ' ' + path + '\n';
  }
  return text;
}

std::optional<std::string> write_stamps(const fs::path& record, std::string_view package_id,
                                        std::span<const std::pair<std::string, StampedFile>> stamped) {
  const auto name = stamps_name(package_id);
  if (!name) return std::nullopt;
  auto folder = stamps_folder(record, true);
  if (!folder) return linked(folder.error());
  if (!*folder) return std::nullopt;
  const std::string text = stamps_text(stamped);
  // Written whole without waiting for the disk: a stamps file lost to a
  // crash of the system only costs reading the files.
  (*folder)->remove_stale_temporaries(*name);
  // The text is written under a temporary name and then moved over the real one, so a write that
  // fails midway leaves the earlier stamps file as it was.
  const fs::path temporary = files::temporary_name(*name);
  if (!(*folder)->write_new(temporary, text, files::Flush::no)) return std::nullopt;
  auto moved = (*folder)->move_over(temporary, *name, files::Flush::no);
  if (moved) return std::nullopt;
  (void)(*folder)->remove_file(temporary);
  // The move's own error is the one told; whether the temporary could be deleted doesn't matter
  // here.
  return linked(moved.error());
}

std::optional<std::string> remove_stamps(const fs::path& record, std::string_view package_id) {
  const auto name = stamps_name(package_id);
  if (!name) return std::nullopt;
  auto folder = stamps_folder(record, false);
  if (!folder) return linked(folder.error());
  if (!*folder) return std::nullopt;
  auto removed = (*folder)->remove_file(*name);
  if (removed) return std::nullopt;
  return linked(removed.error());
}

files::Confined<void> remove_stale_stamps(const fs::path& record) {
  auto folder = stamps_folder(record, false);
  if (!folder) {
    if (folder.error().kind == files::ConfinedError::Kind::link) return korvex::ok();
    return korvex::Err{std::move(folder).error()};
  }
  if (!*folder) return korvex::ok();
  return (*folder)->remove_all_stale_temporaries();
}

files::Confined<std::string> confined_digest(const files::ConfinedFolder& folder, const fs::path& name,
                                             std::vector<char>& buffer) {
  korvex_records::Sha256 digest;
  auto read = folder.read_pieces(name, buffer, [&](std::string_view piece) { digest.add(piece); });
  if (!read) return korvex::Err{std::move(read).error()};
  // take_out compares this text with the recorded digest as plain strings, so the prefix and the
  // hex form must stay as installs record them.
  return std::string(korvex_core::games::FILE_DIGEST_PREFIX) + korvex_records::hex_text(std::move(digest).finish());
}

files::Confined<std::optional<std::string>> digest_if_file(const files::ConfinedFolder& folder, const fs::path& name,
                                                           std::vector<char>& buffer) {
  auto kind = folder.kind(name);
  if (!kind) return korvex::Err{std::move(kind).error()};
  if (*kind != files::EntryKind::file) return std::optional<std::string>();
  auto digest = confined_digest(folder, name, buffer);
  if (digest) return std::optional<std::string>(std::move(*digest));
  // The file can vanish or be replaced between the kind check and the read, so these two errors
  // mean the same as finding no file at the start. Other errors go to the caller.
  if (digest.error().kind == files::ConfinedError::Kind::missing ||
      digest.error().kind == files::ConfinedError::Kind::not_file) {
    return std::optional<std::string>();
  }
  return korvex::Err{std::move(digest).error()};
}

}  // namespace korvex_content::content
