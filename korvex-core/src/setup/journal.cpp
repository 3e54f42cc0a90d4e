// Reading and writing journal.toml. Reading goes through the platform's
// reader of kept records (a plain file of a size) and the record framework;
// writing makes the TOML from the record, writes it whole beside the journal
// in the folder opened for it and moves it over the journal, flushed, so a
// crash leaves either the journal before or after a record, never a cut one.
#include "korvex/core/setup/journal.hpp"

#include <system_error>

#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/core/setup/journal_record.hpp"
#include "korvex/records/record/toml.hpp"
#include "korvex/platform/files/files.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::setup {

namespace record = korvex_records::record;

// Turns a Journal into TOML text and back, and brings each recorded change to the disk. The
// functions that record append to the caller's journal in memory and then rewrite the whole file;
// both `write_journal` overloads end in `write_in`, which works through an opened folder. The same
// `JOURNAL_CAP` bounds reading and writing.
korvex::Result<Journal, record::Error> Journal::from_toml(std::string_view text) {
  return record::from_toml<Journal>(text, {record::KeyOrder::document});
}

korvex::Result<Journal, std::string> read_journal(const std::filesystem::path& path) {
  auto text = files::read_kept_text(path, JOURNAL_CAP);
  if (!text) return korvex::Err{std::move(text).error()};
  auto journal = Journal::from_toml(*text);
  if (!journal) return korvex::Err{files::path_error(path, journal.error().render())};
  return std::move(journal).value();
}

namespace {

// Writes the journal as `name` of `folder`: whole beside it, then moved over it.
korvex::Result<void, std::string> write_in(const files::ConfinedFolder& folder, const std::filesystem::path& name,
                                           const Journal& journal) {
  const std::filesystem::path path = folder.path() / name;
  auto text = record::to_toml(journal);
  if (!text) return korvex::Err{std::move(text).error()};
  // Refused before anything in the folder is touched, so the journal already there stays. Without
  // this test a journal could grow past the cap that `read_journal` gives its reader.
  if (text->size() > JOURNAL_CAP) return korvex::Err{files::path_error(path, JOURNAL_TOO_BIG)};
  const auto failed = [&](const files::ConfinedError& error) {
    // A link gets its own sentence. Other failures are reported under the journal's path, even
    // when it was the temporary file that couldn't be written.
    if (error.kind == files::ConfinedError::Kind::link) return korvex::Err{files::confined_error_text(error)};
    return korvex::Err{files::path_error(path, error.text)};
  };
  auto there = folder.kind(name);
  if (!there) return failed(there.error());
  if (*there == files::EntryKind::other) return korvex::Err{files::path_error(path, files::NOT_WRITTEN_OVER)};
  // Leftovers of a cut-off write go before this call makes its own temporary file; in the other
  // order it could remove the file it is about to move.
  folder.remove_stale_temporaries(name);
  const std::filesystem::path temporary = files::temporary_name(name);
  // The bytes are flushed before the move, so the journal's name never comes to stand for content
  // that hasn't reached the disk.
  if (auto written = folder.write_new(temporary, *text, files::Flush::yes); !written) return failed(written.error());
  if (auto moved = folder.move_over(temporary, name, files::Flush::yes); !moved) {
    (void)folder.remove_file(temporary);
    return failed(moved.error());
  }
  return korvex::ok();
}

}  // namespace

korvex::Result<void, std::string> write_journal(const std::filesystem::path& path, const Journal& journal) {
  // A bare name such as `journal.toml` has an empty parent, so the current folder is opened
  // instead, and no folders are made for it.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return korvex::Err{error.message()};
  }
  auto opened = files::ConfinedFolder::open_root(folder);
  if (!opened) return korvex::Err{files::path_error(path, opened.error().text)};
  return write_in(*opened, path.filename(), journal);
}

korvex::Result<void, std::string> write_journal(const files::ConfinedFolder& folder, const Journal& journal) {
  return write_in(folder, std::filesystem::path(JOURNAL_FILE), journal);
}

korvex::Result<void, std::string> record_change(const std::filesystem::path& path, Journal& journal, Change change) {
  // The change is added in memory first and stays there when the write fails, so a caller may take
  // it as recorded only after an ok result.
  journal.change.push_back(std::move(change));
  return write_journal(path, journal);
}

korvex::Result<void, std::string> record_changes(const std::filesystem::path& path, Journal& journal,
                                                 std::span<const Change> changes) {
  // The whole batch costs one rewrite: three changes added here reach the disk together, where
  // three calls of `record_change` would write the file three times.
  journal.change.insert(journal.change.end(), changes.begin(), changes.end());
  return write_journal(path, journal);
}

korvex::Result<void, std::string> record_changes(const files::ConfinedFolder& folder, Journal& journal,
                                                 std::span<const Change> changes) {
  journal.change.insert(journal.change.end(), changes.begin(), changes.end());
  return write_journal(folder, journal);
}

namespace {

void quoted(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": \"";
  for (char c : value) {
    // Backslashes and quotes get a backslash before them, so the value's end stays clear: `C:\a`
    // comes out as `C:\\a`.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string debug_text(const Change& change) {
  std::string out;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        out += record::Record<C>::name;
        out += " { ";
        quoted(out, "path", korvex_platform::files::path_text(c.path));
        // The branches are chosen at compile time because only ReplacedFile is read for `backup`
        // and only AddedLine for `line`; a plain `if` wouldn't compile for the other types. Any
        // type in the variant needs a `path` and a record name.
        if constexpr (std::is_same_v<C, ReplacedFile>) {
          out += ", ";
          quoted(out, "backup", korvex_platform::files::path_text(c.backup));
        } else if constexpr (std::is_same_v<C, AddedLine>) {
          out += ", ";
          quoted(out, "line", c.line);
        }
        out += " }";
      },
      change);
  return out;
}

}  // namespace korvex_core::setup
