// The setup journal, journal.toml in a router's setup folder: every change a
// setup made to the player's files, oldest first, so that undo can walk it
// back from the newest. The file is rewritten whole (and durably) after each
// recorded change, so it always lists every change recorded so far. It is
// read only as a plain file of at most JOURNAL_CAP bytes (a link, a device or
// a pipe in its place is refused, never followed or read), and never written
// bigger than that.
//
//   Journal journal{"alpha", {}};
//   auto recorded = record_change(folder / "journal.toml", journal, CreatedFile{game / "kit.dll"});
//   auto again = read_journal(folder / "journal.toml");   // "{path}: {why}" when it doesn't read
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex/records/record/error.hpp"
#include "korvex/result.hpp"

namespace korvex_platform::files {
class ConfinedFolder;
}

namespace korvex_core::setup {

struct CreatedDir {
  std::filesystem::path path;
  bool operator==(const CreatedDir&) const = default;
};
struct CreatedFile {
  std::filesystem::path path;
  bool operator==(const CreatedFile&) const = default;
};
struct ReplacedFile {
  std::filesystem::path path;
  std::filesystem::path backup;  // the file that keeps the former content
  bool operator==(const ReplacedFile&) const = default;
};
struct AddedLine {
  std::filesystem::path path;
  std::string line;  // the recipe's add_line text, never expanded
  bool operator==(const AddedLine&) const = default;
};

// One change, told apart in the file by its `kind`.
using Change = std::variant<CreatedDir, CreatedFile, ReplacedFile, AddedLine>;

struct Journal {
  std::string router;
  std::vector<Change> change;
  // The game's folder the run found (by its real path when the router found
  // it), kept for the record; empty in journals written before it was kept.
  // Undo never takes it from here: it acts in the folder the router's
  // detection gives, by its real path.
  std::filesystem::path game;
  bool operator==(const Journal&) const = default;

  // The journal of a TOML text; the error carries the text for rendering.
  static korvex::Result<Journal, korvex_records::record::Error> from_toml(std::string_view text);
};

inline constexpr std::string_view JOURNAL_FILE = "journal.toml";
// The largest journal read or written: some 60000 changes with long paths,
// far more than any recipe makes.
inline constexpr std::uint64_t JOURNAL_CAP = std::uint64_t{16} << 20;
// A journal that would grow past the cap: "{path}: {JOURNAL_TOO_BIG}".
inline constexpr std::string_view JOURNAL_TOO_BIG =
    "it would be bigger than 16 MB, more than Korvex reads back, so nothing more is recorded in it";

// The journal in the file, or "{path}: {why}" (why the file isn't read: a
// link, not a plain file, bigger than JOURNAL_CAP, the system's error, not
// UTF-8; or the rendered reading error of its text).
korvex::Result<Journal, std::string> read_journal(const std::filesystem::path& path);

// Writes the whole file durably, creating its folder first. Errors: the
// system's reason alone when the folder can't be made, "path contains invalid
// UTF-8 characters" for a path that isn't Unicode, "{path}: {why}" when the
// file can't be written or would pass JOURNAL_CAP (the file is then as it
// was).
korvex::Result<void, std::string> write_journal(const std::filesystem::path& path, const Journal& journal);

// The same as JOURNAL_FILE of the opened folder `folder` (a run's setup
// folder), never through a link and never over a device or a pipe; the
// errors name the file by the folder's path.
korvex::Result<void, std::string> write_journal(const korvex_platform::files::ConfinedFolder& folder,
                                                const Journal& journal);

// Appends `change` and rewrites the file. The change stays in `journal` even
// when the rewrite fails.
korvex::Result<void, std::string> record_change(const std::filesystem::path& path, Journal& journal, Change change);
// Appends several changes at once and rewrites the file once.
korvex::Result<void, std::string> record_changes(const std::filesystem::path& path, Journal& journal,
                                                 std::span<const Change> changes);
korvex::Result<void, std::string> record_changes(const korvex_platform::files::ConfinedFolder& folder, Journal& journal,
                                                 std::span<const Change> changes);

// The change as undo names it in a problem: `ReplacedFile { path: "a", backup: "b" }`
// (backslashes and quotes inside a value escaped with a backslash).
std::string debug_text(const Change& change);

}  // namespace korvex_core::setup
