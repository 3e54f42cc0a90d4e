// The finders and version readers of reconnaissance. Folder listings keep the
// file system's order; only the Unreal candidates are reordered, stably. The
// executable scan reads in 1 MiB pieces with a reused buffer and carries 64
// bytes between pieces, so a marker split across two pieces is still found.
#include "korvex/tooling/recon/executables.hpp"

#include "korvex/platform/files/folder_entries.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "korvex/records/text/unicode.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/folder_listing.hpp"
#include "korvex/base/text.hpp"

namespace korvex_tooling::recon {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

namespace {

// The trailing space belongs to the marker, so the text taken begins right after it.
constexpr std::string_view ENGINE_VERSION = "Using engine version: ";
// Must stay at least 7, one less than the 8 bytes of the wide marker: a marker not yet found can
// leave at most 7 bytes at the end of a piece.
constexpr std::size_t CARRY = 64;
// Counted in characters, not bytes: a wide text of 40 characters spans 80 bytes. runs_past and
// marker_text must share this limit, or one would ask for bytes the other never takes.
constexpr std::size_t MOST_TAKEN = 40;

// A space (0x20) is outside the range, so it ends a version text and parts the words in
// unity_version.
bool printable(unsigned char c) { return c >= 0x21 && c <= 0x7E; }

// The first line holding the marker decides, wherever in the line it stands: `[x] Using engine
// version: 5.3` gives `5.3`. An unreadable log and one without the marker both give nullopt, which
// sends unreal_version on to its next source.
std::optional<std::string> version_in_log(const fs::path& log) {
  auto text = files::read_text(log);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline must empty `rest` explicitly: npos + 1 wraps to 0, and the
    // same text would be read forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t at = line.find(ENGINE_VERSION);
    if (at == std::string_view::npos) continue;
    return std::string(korvex_records::text::trim_white_space(line.substr(at + ENGINE_VERSION.size())));
  }
  return std::nullopt;
}

// Whether the marker's text at `hit` runs on past the end of `buffer`.
bool runs_past(std::string_view buffer, std::size_t hit, std::size_t step) {
  std::size_t taken = 0;
  // With a hit at 10, step 1 and a buffer of 30 bytes, positions 10 to 29 are checked; if all are
  // printable, position 30 is past the end and the answer is true.
  for (std::size_t at = hit; taken < MOST_TAKEN; at += step, ++taken) {
    if (at >= buffer.size()) return true;
    if (!printable(static_cast<unsigned char>(buffer[at]))) return false;
  }
  // All 40 characters lie in the buffer, and marker_text takes no more than that, so further
  // reading can't change the text.
  return false;
}

// The version text at a marker `hit` taken every `step` bytes.
std::string marker_text(std::string_view buffer, std::size_t hit, std::size_t step) {
  std::string taken;
  // With step 2 only the low byte of each wide character is looked at; the byte between is skipped
  // unread.
  for (std::size_t at = hit; at < buffer.size() && taken.size() < MOST_TAKEN; at += step) {
    auto c = static_cast<unsigned char>(buffer[at]);
    if (!printable(c)) break;
    taken.push_back(static_cast<char>(c));
  }
  // `++UE5+Release-5.3` has its last `Release-` at 6, so the text from 14 on, `5.3`, is returned.
  // Without that word the whole text comes back, marker included.
  std::size_t release = taken.rfind("Release-");
  if (release != std::string::npos) return taken.substr(release + 8);
  return taken;
}

}  // namespace

bool is_game_executable(std::string_view file_name) {
  // Lower-casing first lets one spelling of each word catch them all: `UnityCrashHandler64.exe`
  // and `unins000.exe` are both refused.
  const std::string lower = korvex_records::text::to_lower(file_name);
  return lower.ends_with(".exe") && lower.find("crash") == std::string::npos &&
         lower.find("unins") == std::string::npos;
}

std::vector<std::string> folder_entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  (void)files::list_folder(folder,
                           [&](const files::FolderEntry& entry) { names.push_back(files::path_text(entry.name)); });
  // The listing's own result is dropped, so a caller can't tell a failed listing from a folder
  // with no entries.
  return names;
}

// A project is an entry of the game folder with an .exe directly in its Binaries/Win64. The
// entry's name is returned with the program's, because unreal_row rebuilds the path from the two.
std::optional<UnrealProjectExe> unreal_project_exe(const fs::path& game_folder) {
  std::vector<std::pair<bool, UnrealProjectExe>> candidates;
  for (const fs::path& entry : korvex_platform::files::folder_entries(game_folder)) {
    std::string project = files::path_text(entry.filename());
    for (const fs::path& file : korvex_platform::files::folder_entries(entry / "Binaries" / "Win64")) {
      std::string exe = files::path_text(file.filename());
      if (!korvex_base::text::to_lower(exe).ends_with(".exe") || project == "Engine") continue;
      bool preferred = exe.find("Shipping") != std::string::npos || exe.find("Win64") != std::string::npos;
      candidates.push_back({preferred, UnrealProjectExe{project, exe}});
    }
  }
  // Preferred names move to the front and ties keep listing order: `Tool.exe`,
  // `Game-Win64-Shipping.exe` becomes `Game-Win64-Shipping.exe`, `Tool.exe`. With no preferred
  // name, the first one listed wins.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first && !b.first; });
  if (candidates.empty()) return std::nullopt;
  return candidates.front().second;
}

std::optional<std::string> unreal_version_in_file(const fs::path& executable) {
  std::ifstream in(executable, std::ios::binary);
  if (!in) return std::nullopt;
  // Character arrays carry no closing zero, so sizeof is exactly the marker's length. The length
  // must be passed to string_view, since the zeros inside WIDE would otherwise end it after one
  // character.
  static constexpr char ASCII[] = {'+', '+', 'U', 'E'};
  static constexpr char WIDE[] = {'+', 0, '+', 0, 'U', 0, 'E', 0};
  std::string buffer;
  std::vector<char> piece(UNREAL_SCAN_PIECE);
  std::uint64_t count = 0;
  while (count < UNREAL_SCAN_LIMIT) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    auto got = static_cast<std::size_t>(in.gcount());
    // A short read sets the stream's failure state but still reports its bytes, so the last
    // partial piece is searched before the check at the loop's end stops the scan.
    if (got == 0) return std::nullopt;
    buffer.append(piece.data(), got);
    std::size_t step = 1;
    std::size_t hit = buffer.find(std::string_view(ASCII, sizeof ASCII));
    if (hit == std::string::npos && buffer.size() >= 8) {
      step = 2;
      hit = buffer.find(std::string_view(WIDE, sizeof WIDE));
    }
    if (hit != std::string::npos) {
      // A text cut by the piece's end would be a wrong version: read on (a
      // few bytes at most are needed; the piece bounds it).
      if (runs_past(buffer, hit, step) && in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        buffer.append(piece.data(), static_cast<std::size_t>(in.gcount()));
      }
      return marker_text(buffer, hit, step);
    }
    // No whole marker can be in the kept tail, as the search above would have returned it. The
    // erase also holds the buffer to one piece plus the carry.
    if (buffer.size() > CARRY) buffer.erase(0, buffer.size() - CARRY);
    // Only newly read bytes count towards the limit, not the carried ones.
    count += got;
    if (!in) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> unreal_version(const fs::path& program_folder, const fs::path& executable) {
  // The logs come first, and a hit in either spares the scan of the program; the one in the ue4ss
  // subfolder wins over the one beside the program.
  for (const fs::path& log : {program_folder / "ue4ss" / "UE4SS.log", program_folder / "UE4SS.log"}) {
    if (auto version = version_in_log(log)) return version;
  }
  return unreal_version_in_file(executable);
}

std::optional<std::string> unity_version(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  // Blanking every unprintable byte turns the binary head into words parted by spaces, which the
  // loop below can split.
  for (char& c : head) {
    if (!printable(static_cast<unsigned char>(c))) c = ' ';
  }
  std::size_t at = 0;
  while (at < head.size()) {
    std::size_t start = head.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    std::size_t end = head.find(' ', start);
    if (end == std::string::npos) end = head.size();
    std::string_view word = std::string_view(head).substr(start, end - start);
    // Advanced before the checks, so that each `continue` moves on to the next word.
    at = end;
    std::size_t first_dot = word.find('.');
    if (first_dot == std::string_view::npos) continue;
    std::size_t second_dot = word.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos || word.find('.', second_dot + 1) != std::string_view::npos) continue;
    std::string_view major = word.substr(0, first_dot);
    std::string_view third = word.substr(second_dot + 1);
    bool digits =
        major.size() >= 4 && std::all_of(major.begin(), major.end(), [](char c) { return c >= '0' && c <= '9'; });
    bool letter = std::any_of(third.begin(), third.end(),
                              [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    // A version has exactly two dots, a first part of at least four digits and a letter in the
    // third: `2021.3.5f1` passes with `2021` and `5f1`, while `5.6.1f1` fails on its one-digit
    // first part.
    if (digits && letter) return std::string(word);
  }
  return std::nullopt;
}

std::optional<fs::path> unity_exe(const fs::path& game_folder, const fs::path& data_folder) {
  std::string name = files::path_text(data_folder.filename());
  while (name.ends_with("_Data")) name.resize(name.size() - 5);
  // `Game_Data` leads to `Game.exe`. A folder without the suffix keeps its whole name, and the
  // check below then decides whether such a program exists.
  fs::path exe = game_folder / files::path_from_utf8(name + ".exe");
  std::error_code error;
  if (!fs::is_regular_file(exe, error)) return std::nullopt;
  return exe;
}

std::optional<fs::path> first_launch_exe(const fs::path& game_folder) {
  // Looks only at the game folder's own entries and goes by the name alone; the first match in
  // listing order wins.
  for (const std::string& name : folder_entry_names(game_folder)) {
    if (is_game_executable(name)) return game_folder / files::path_from_utf8(name);
  }
  return std::nullopt;
}

}  // namespace korvex_tooling::recon
