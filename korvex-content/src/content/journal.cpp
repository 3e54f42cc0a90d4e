// The journal's form, its lock and its tally: reading and writing the
// journal, taking the record's lock, beginning and finishing an operation.
#include "content/journal.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>
#include <thread>

#include "content/local_files.hpp"
#include "content/own_folders.hpp"
#include "korvex/content/content/install.hpp"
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

fs::path undone_path(const fs::path& record) {
  fs::path path = journal_path(record);
  path += ".undone";
  return path;
}

fs::path room_path(const fs::path& record) {
  fs::path path = journal_path(record);
  path += ".room";
  return path;
}

std::vector<fs::path> side_names(const fs::path& record) {
  return {tally_path(record).filename(), undone_path(record).filename(), room_path(record).filename()};
}

std::uint64_t undone_room(std::size_t files_count) {
  // Every index once ("{index}\n"), written once by the settling that
  // rewrites the note and once by the note it replaces, and a line cut off;
  // with a block of the disk's to spare for each.
  std::uint64_t most = 0;
  for (std::uint64_t digits = 1, from = 0, to = 10; from < files_count; ++digits, from = to, to *= 10) {
    most += (std::min<std::uint64_t>(to, files_count) - from) * (digits + 1);
  }
  return 2 * most + 21 + 2 * 4096;
}

korvex::Result<std::string, std::string> record_bytes(const fs::path& record) {
  auto bytes = files::read_regular_file(record, INSTALLED_CAP);
  if (!bytes) return korvex::Err{path_error(record, files::regular_file_failure_text(bytes.error(), INSTALLED_CAP))};
  return std::move(*bytes);
}

korvex::Result<std::string, std::string> record_digest(const fs::path& record) {
  // (A look that fails isn't taken for no record: reading it says why.)
  if (!something_at(record)) return std::string();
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
  if (!written) {
    // (A write that failed once its journal was moved in, putting it on
    // disk, may leave it standing: nothing changed yet, so it goes; where it
    // won't, the next settling sees to it, and the failure says so.)
    std::string why = own_place_error(written.error());
    if (!finish(record)) why = format(JOURNAL_LEFT_TO_SETTLE, why);
    return korvex::Err{std::move(why)};
  }
  return korvex::ok();
}

korvex::Result<files::AppendedFile, std::string> begin_install(const fs::path& record, const Pending& pending) {
  // Never a tally of another install's counted for this one.
  auto folder = own_record_folder(record, true);
  if (!folder) return korvex::Err{own_place_error(folder.error())};
  const fs::path tally = tally_path(record).filename();
  for (const fs::path& left : side_names(record)) {
    if (auto removed = (*folder)->remove_file(left); !removed) return korvex::Err{own_place_error(removed.error())};
  }
  if (auto begun = begin(record, pending); !begun) return korvex::Err{std::move(begun).error()};
  // The room settling's note takes, kept before the install takes any (and
  // never without its journal): an install that fills the disk can still be
  // taken back, its note written where the room was.
  // (On disk, so that a power cut keeps it.)
  auto reserved = (*folder)->make_appended(room_path(record).filename());
  if (reserved) {
    const std::string bytes(undone_room(pending.file.size()), '\0');
    auto written = reserved->append(bytes);
    if (written) written = reserved->flush();
    if (!written) reserved = korvex::Err{std::move(written).error()};
  }
  if (!reserved) {
    (void)finish(record);  // nothing changed yet
    return korvex::Err{own_place_error(reserved.error())};
  }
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
  // The tally, then settling's note, first: a journal left without them
  // (cut off in between) is settled by what stands, which is the operation's
  // end; either left without its journal would be left for good. (The next
  // install removes those left all the same before it writes its own
  // journal.) The tally goes before the note: a note left without its tally
  // says what settling took back of an install that counts nothing moved,
  // while a tally left without its note would count a move where settling
  // took the file back. One the system won't remove keeps the journal for
  // the next settling; a link, a folder or anything else but a file at its
  // name is no file of Korvex's, and is left as it is (the next install
  // refuses it, naming it). The note's room goes last.
  for (const fs::path& side : side_names(record)) {
    auto removed = (*folder)->remove_file(side);
    if (removed) continue;
    auto there = (*folder)->kind(side);
    if (there && *there != files::EntryKind::file && *there != files::EntryKind::none) continue;
    return korvex::Err{own_place_error(removed.error())};
  }
  auto removed = (*folder)->remove_file(journal.filename());
  if (!removed) return korvex::Err{own_place_error(removed.error())};
  return korvex::ok();
}

UndoneNote::UndoneNote(fs::path record, std::vector<bool> noted)
    : record_(std::move(record)), noted_(std::move(noted)) {}

bool UndoneNote::noted(std::size_t index) const { return index < noted_.size() && noted_[index]; }

korvex::Result<void, std::string> UndoneNote::open() {
  if (file_) return korvex::ok();
  auto folder = own_record_folder(record_, false);
  if (!folder) return korvex::Err{own_place_error(folder.error())};
  if (!*folder) return korvex::Err{path_error(record_.parent_path(), "the folder of the record is gone")};
  // The room the install kept for the note given back first: on a disk the
  // install filled, the note goes there.
  (void)(*folder)->remove_file(room_path(record_).filename());
  // Made anew under a temporary name with what earlier settlings noted, put
  // on disk, and moved over the note they left, the move on disk too before
  // anything it notes changes: a kill or a power cut in between leaves
  // theirs whole.
  std::string earlier;
  for (std::size_t index = 0; index < noted_.size(); ++index) {
    if (noted_[index]) earlier += std::to_string(index) + "\n";
  }
  const fs::path name = undone_path(record_).filename();
  const fs::path temporary = files::temporary_name(name);
  // What the system refuses of the note's making is told at the note's own
  // name, as a failed write to it is: the temporary name it is made under
  // never stands for long. (Something else standing at that name is told
  // there.)
  const auto told = [&](files::ConfinedError error) {
    if (error.path == (*folder)->path() / temporary && error.kind != files::ConfinedError::Kind::link &&
        error.kind != files::ConfinedError::Kind::exists) {
      error.path = undone_path(record_);
    }
    return korvex::Err{own_place_error(error)};
  };
  auto made = (*folder)->make_appended(temporary);
  if (!made) return told(std::move(made).error());
  auto written = made->append(earlier);
  if (written) written = made->flush();
  if (written) written = (*folder)->move_over(temporary, name, files::Flush::yes);
  if (!written) {
    (void)(*folder)->remove_file(temporary);
    return told(std::move(written).error());
  }
  file_.emplace(std::move(*made));
  return korvex::ok();
}

korvex::Result<void, std::string> UndoneNote::note(std::span<const std::size_t> indices) {
  std::string lines;
  for (std::size_t index : indices) {
    if (noted(index)) continue;
    lines += std::to_string(index) + "\n";
  }
  if (lines.empty()) return korvex::ok();
  if (auto opened = open(); !opened) return opened;
  auto written = file_->append(lines);
  if (written) written = file_->flush();
  if (!written) {
    // Told at the note's own name: the file was made under a temporary one,
    // gone since it was moved over the note.
    files::ConfinedError error = std::move(written).error();
    error.path = undone_path(record_);
    return korvex::Err{own_place_error(error)};
  }
  for (std::size_t index : indices) {
    if (index >= noted_.size()) noted_.resize(index + 1, false);
    noted_[index] = true;
  }
  return korvex::ok();
}

korvex::Result<SideFile, std::string> read_side_file(const files::ConfinedFolder& folder, const fs::path& path,
                                                     std::uint64_t most, std::string_view too_big) {
  const auto refuse = [](std::string_view why) { return SideFile(Untrusted{std::string(why)}); };
  auto bytes = files::read_regular_file(folder, path.filename(), most);
  if (bytes) return SideFile(std::optional<std::string>(std::move(*bytes)));
  switch (bytes.error().refusal) {
    case files::Refusal::link: return refuse(files::LINK_NOT_FOLLOWED);
    case files::Refusal::not_plain: return refuse(files::NOT_PLAIN_FILE);
    case files::Refusal::too_big: return refuse(too_big);
    case files::Refusal::failed: break;
  }
  auto there = folder.kind(path.filename());
  if (there && *there == files::EntryKind::none) return SideFile(std::optional<std::string>());
  return korvex::Err{path_error(path, bytes.error().text)};
}

korvex::Result<std::variant<std::vector<bool>, std::string>, std::string> read_undone(
    const files::ConfinedFolder& folder, const fs::path& record, std::size_t files_count) {
  using Read = std::variant<std::vector<bool>, std::string>;
  // At most every index once, each of at most 20 digits and its line end.
  const fs::path note = undone_path(record);
  auto read = read_side_file(folder, note, std::uint64_t{files_count} * 21, UNDONE_TOO_MUCH);
  if (!read) return korvex::Err{std::move(read).error()};
  if (const auto* refused = std::get_if<Untrusted>(&*read)) {
    return Read(format(UNDONE_REFUSED, files::path_text(note), refused->why));
  }
  const auto& bytes = std::get<std::optional<std::string>>(*read);
  if (!bytes) return Read(std::vector<bool>(files_count, false));
  auto noted = parse_undone(*bytes, files_count);
  if (const auto* why = std::get_if<std::string_view>(&noted)) {
    return Read(format(UNDONE_REFUSED, files::path_text(note), *why));
  }
  return Read(std::move(std::get<std::vector<bool>>(noted)));
}

std::variant<std::vector<bool>, std::string_view> parse_undone(std::string_view text, std::size_t files_count) {
  std::vector<bool> noted(files_count, false);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // A line cut off by a kill is what was being written: no index yet.
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    std::size_t index = 0;
    const auto [past, error] = std::from_chars(line.data(), line.data() + line.size(), index);
    if (line.empty() || error != std::errc() || past != line.data() + line.size() || index >= files_count) {
      return UNDONE_NOT_AN_INDEX;
    }
    noted[index] = true;
  }
  return noted;
}

}  // namespace korvex_content::content
