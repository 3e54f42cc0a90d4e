// What an install knows of the files it wrote beyond their digests: each
// file's stamp (who it is, its size, when it last changed) as the system gave
// it right after the write, kept beside installed.toml in
// "stamps/{package id}.txt". A removal that finds a file with the same stamp
// and the recorded digest knows it unchanged without reading it; any other
// file is read and hashed as before. The stamps are a cache: a file missing,
// cut or from another install only costs the reading.
//
// A write within the system's clock tick of the stamp taken leaves the
// change time as it was, so a stamp is trusted only when the file last
// changed before the stamps file itself was written (what a later write in
// that tick can't have done unseen, short of one racing the install itself).
//
//   auto stamps = read_stamps(dirs.record, "castle");
//   if (stamps.unchanged(text, digest, now)) ...   // no need to read the file
//
// The file: a first line "korvex stamps 1", then one line per file:
// "{digest} {size} {volume} {file} {modified} {changed} {path}".
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvex/platform/files/confined_folder.hpp"

namespace korvex_content::content {

struct StampedFile {
  std::string digest;
  korvex_platform::files::FileStamp stamp;
  bool operator==(const StampedFile&) const = default;
};

class Stamps {
 public:
  // The stamps of a stamps file's text, written at `taken`; none when the
  // text isn't one (cut, or not ours).
  static Stamps parse(std::string_view text, std::int64_t taken);

  // Whether the file recorded as `path` with `digest` is known unchanged by
  // its stamp `now`.
  bool unchanged(const std::string& path, const std::string& digest,
                 const korvex_platform::files::FileStamp& now) const;

  const std::map<std::string, StampedFile, std::less<>>& files() const { return files_; }

 private:
  std::map<std::string, StampedFile, std::less<>> files_;
  std::int64_t taken_ = 0;  // when the stamps file was written, in the system's ticks
};

// Whether a file's stamp is the one it had, but for the time its name last
// changed (a move changes that, and nothing else).
bool same_but_moved(const korvex_platform::files::FileStamp& now, const korvex_platform::files::FileStamp& then);

// The text of a stamps file.
std::string stamps_text(std::span<const std::pair<std::string, StampedFile>> files);

// The stamps folder and its files are reached from the record's folder
// without following a link (own_folders.hpp): nothing is read, written or
// removed through one.

// The stamps of a package; none when there are none or they don't read.
Stamps read_stamps(const std::filesystem::path& record, std::string_view package_id);
// Writes them, and removes them. A failure is passed over, since they are a
// cache; a link where the stamps folder or the package's file belongs is
// told (own_place_error), so that the player learns why.
std::optional<std::string> write_stamps(const std::filesystem::path& record, std::string_view package_id,
                                        std::span<const std::pair<std::string, StampedFile>> files);
std::optional<std::string> remove_stamps(const std::filesystem::path& record, std::string_view package_id);

// Removes the temporary files that writes of stamps cut off by a kill left in
// the stamps folder (their process gone). The error: the folder couldn't be
// opened or listed (a link where it belongs is left alone, unswept).
korvex_platform::files::Confined<void> remove_stale_stamps(const std::filesystem::path& record);

// The digest text of what stands at `name` below a confined folder when it is
// a plain file, read through `buffer`; none where nothing, or anything but a
// file (a link among them, never followed), stands, or it went while read.
korvex_platform::files::Confined<std::optional<std::string>> digest_if_file(
    const korvex_platform::files::ConfinedFolder& folder, const std::filesystem::path& name, std::vector<char>& buffer);

// The digest text of a regular file below a confined folder, read through
// `buffer`.
korvex_platform::files::Confined<std::string> confined_digest(const korvex_platform::files::ConfinedFolder& folder,
                                                              const std::filesystem::path& name,
                                                              std::vector<char>& buffer);

}  // namespace korvex_content::content
