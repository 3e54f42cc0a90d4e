// The journal's form, its lock and its tally: reading and writing the
// journal, taking the record's lock, beginning and finishing an operation.
#include "content/journal.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "content/own_folders.hpp"
#include "korvex/content/content/installed_record.hpp"
#include "korvex/platform/files/regular_file.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/records/record/codec.hpp"
#include "korvex/records/record/toml.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_content::content::PendingFile> {
  using F = korvex_content::content::PendingFile;
  static constexpr std::string_view name = "PendingFile";
  static constexpr auto fields = std::make_tuple(required("path", &F::path), optional("digest", &F::digest),
                                                 optional("temporary", &F::temporary).omit_empty());
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

template <>
struct Record<korvex_content::content::PendingAside> {
  using A = korvex_content::content::PendingAside;
  static constexpr std::string_view name = "PendingAside";
  static constexpr auto fields = std::make_tuple(
      required("path", &A::path), required("aside", &A::aside), optional("digest", &A::digest).omit_empty(),
      optional("keep", &A::keep).as<korvex_content::content::FlagOmittedWhenFalse>().omit_empty());
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

template <>
struct Record<korvex_content::content::Pending> {
  using P = korvex_content::content::Pending;
  static constexpr std::string_view name = "Pending";
  static constexpr auto fields = std::make_tuple(
      required("operation", &P::operation), required("package", &P::package), required("before", &P::before),
      optional("after", &P::after).omit_empty(), optional("record", &P::record),
      optional("items", &P::items).omit_empty(), optional("roots", &P::roots), optional("folders", &P::folders),
      optional("unmade", &P::unmade).omit_empty(), optional("emptied", &P::emptied).omit_empty(),
      optional("file", &P::file), optional("aside", &P::aside), optional("replaces", &P::replaces).omit_empty());
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

}  // namespace korvex_records::record

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
namespace record = korvex_records::record;
using korvex_platform::files::path_error;
using korvex_records::format;

namespace {

constexpr auto LOCK_PATIENCE = std::chrono::seconds(2);

fs::path lock_path(const fs::path& record) {
  fs::path path = record;
  path += ".lock";
  return path;
}

}  // namespace

korvex::Result<Pending, std::string> parse_pending(std::string_view text) {
  auto pending = record::from_toml<Pending>(text, {record::KeyOrder::document});
  if (!pending) return korvex::Err{pending.error().message};
  return std::move(*pending);
}

korvex::Result<std::string, std::string> pending_text(const Pending& pending) { return record::to_toml(pending); }

fs::path journal_path(const fs::path& record) {
  fs::path path = record;
  path += ".journal";
  return path;
}

fs::path tally_path(const fs::path& record) {
  fs::path path = journal_path(record);
  path += ".made";
  return path;
}

korvex::Result<std::string, std::string> record_bytes(const fs::path& record) {
  auto bytes = files::read_regular_file(record, INSTALLED_CAP);
  if (!bytes) return korvex::Err{path_error(record, files::regular_file_failure_text(bytes.error(), INSTALLED_CAP))};
  return std::move(*bytes);
}

korvex::Result<std::string, std::string> record_digest(const fs::path& record) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(record, error))) return std::string();
  auto bytes = record_bytes(record);
  if (!bytes) return korvex::Err{std::move(bytes).error()};
  return file_digest(*bytes);
}

fs::path lock_name(const fs::path& record) { return lock_path(record).filename(); }

korvex::Result<files::FileLock, std::string> lock_record(const fs::path& record) {
  auto folder = own_record_folder(record, true);
  if (!folder) return korvex::Err{own_place_error(folder.error())};
  const fs::path name = lock_path(record).filename();
  // A lock given back a moment ago may still be held for an instant by a
  // process another thread is starting (it holds a copy of the descriptor
  // until it runs its program): a holder is given a little while to be gone.
  const auto deadline = std::chrono::steady_clock::now() + LOCK_PATIENCE;
  for (;;) {
    auto lock = (*folder)->try_lock(name);
    if (lock) return std::move(*lock);
    if (lock.error().kind != files::ConfinedError::Kind::held) return korvex::Err{own_place_error(lock.error())};
    if (std::chrono::steady_clock::now() >= deadline) return korvex::Err{std::string(CONTENT_BUSY)};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

korvex::Result<void, std::string> begin(const fs::path& record, const Pending& pending) {
  auto text = pending_text(pending);
  if (!text) return korvex::Err{std::move(text).error()};
  const fs::path journal = journal_path(record);
  // Never one that settling wouldn't read back.
  if (text->size() > JOURNAL_CAP) return korvex::Err{path_error(journal, files::bigger_than_text("it", JOURNAL_CAP))};
  // Written through the record's folder, never through a link at its name.
  auto folder = own_record_folder(record, true);
  if (!folder) return korvex::Err{own_place_error(folder.error())};
  auto written = (*folder)->write_whole(journal.filename(), *text, files::Flush::yes);
  if (!written) return korvex::Err{own_place_error(written.error())};
  return korvex::ok();
}

korvex::Result<files::AppendedFile, std::string> begin_install(const fs::path& record, const Pending& pending) {
  // Never a tally of another install's counted for this one.
  auto folder = own_record_folder(record, true);
  if (!folder) return korvex::Err{own_place_error(folder.error())};
  const fs::path tally = tally_path(record).filename();
  if (auto removed = (*folder)->remove_file(tally); !removed) return korvex::Err{own_place_error(removed.error())};
  if (auto begun = begin(record, pending); !begun) return korvex::Err{std::move(begun).error()};
  auto made = (*folder)->make_appended(tally);
  if (!made) {
    (void)finish(record);  // nothing changed yet
    return korvex::Err{own_place_error(made.error())};
  }
  return std::move(*made);
}

korvex::Result<void, std::string> finish(const fs::path& record) {
  const fs::path journal = journal_path(record);
  auto folder = own_record_folder(record, false);
  if (!folder) return korvex::Err{own_place_error(folder.error())};
  if (!*folder) return korvex::ok();
  // The tally first: a journal left without it (cut off in between) is
  // settled by what stands, which is the operation's end; a tally left
  // without its journal would be left for good. (The next install removes
  // one left all the same before it writes its own journal.) One the system
  // won't remove keeps the journal for the next settling; a link at its name
  // is no tally of Korvex's, and is left as it is.
  if (auto tally = (*folder)->remove_file(tally_path(record).filename());
      !tally && tally.error().kind != korvex_platform::files::ConfinedError::Kind::link) {
    return korvex::Err{own_place_error(tally.error())};
  }
  auto removed = (*folder)->remove_file(journal.filename());
  if (!removed) return korvex::Err{own_place_error(removed.error())};
  return korvex::ok();
}

}  // namespace korvex_content::content
