// Reading and replacing a signed pair under its folder's lock file, with the
// pair a write replaces kept beside the folder until the next write. The
// folder holding the pair's folder is opened once, and the pair's folder, the
// previous pair's and the lock file are reached from it by name, following no
// link: what another program left at one of those names is refused, never
// read, written or locked through.
#include "korvex/content/publish/signed_pair.hpp"

#include "korvex/base/utf8.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"

#include <system_error>

namespace korvex_content::publish {

namespace files = korvex_platform::files;

namespace {

namespace fs = std::filesystem;
using Kind = files::ConfinedError::Kind;

constexpr std::string_view IN_PATH = "{}: {}";
constexpr std::string_view PREVIOUS_SUFFIX = ".prev";
constexpr std::string_view LOCK_SUFFIX = ".lock";

// The folder as named, without a trailing separator.
fs::path whole_folder(const fs::path& folder) { return folder.has_filename() ? folder : folder.parent_path(); }

// A path beside the folder, not in it (`<folder><suffix>`), so the folder
// holds the pair alone.
fs::path next_to(const fs::path& folder, std::string_view suffix) {
  fs::path next = whole_folder(folder);
  next += files::path_from_utf8(suffix);
  return next;
}

fs::path file_name(std::string_view name, std::string_view suffix) {
  return files::path_from_utf8(std::string(name) + std::string(suffix));
}

// Where a pair lies: the folder holding its folder, opened, and the names of
// the pair's folder, the previous pair's and the lock file in it.
struct Place {
  files::ConfinedFolder holder;
  fs::path folder;
  fs::path previous;
  fs::path lock;
};

files::Confined<Place> open_place(const fs::path& folder) {
  const fs::path whole = whole_folder(folder);
  auto holder = files::ConfinedFolder::open_root(whole.parent_path());
  if (!holder) return korvex::Err{std::move(holder).error()};
  fs::path name = whole.filename();
  fs::path previous = name;
  previous += files::path_from_utf8(PREVIOUS_SUFFIX);
  fs::path lock = name;
  lock += files::path_from_utf8(LOCK_SUFFIX);
  return Place{std::move(*holder), std::move(name), std::move(previous), std::move(lock)};
}

// A kept file: a plain one (no link, device or pipe) of at most `cap` bytes
// holding UTF-8; none otherwise.
std::optional<std::string> read_kept(const files::ConfinedFolder& folder, const fs::path& name, std::uint64_t cap) {
  auto bytes = folder.read(name, cap);
  if (!bytes || !*bytes || !korvex_base::utf8::is_valid(**bytes)) return std::nullopt;
  return std::move(**bytes);
}

// The pair in the folder `folder` of `holder`, when that is a folder (not a
// link) holding both files.
std::optional<SignedPair> passing_in(const files::ConfinedFolder& holder, const fs::path& folder, std::string_view name,
                                     std::uint64_t cap, const PairCheck& passes) {
  auto opened = holder.open(folder);
  if (!opened) return std::nullopt;
  auto text = read_kept(*opened, file_name(name, ""), cap);
  if (!text) return std::nullopt;
  auto signature = read_kept(*opened, file_name(name, ".sig"), cap);
  if (!signature) return std::nullopt;
  SignedPair pair{std::move(*text), std::move(*signature)};
  if (!passes(pair)) return std::nullopt;
  return pair;
}

// The held pair and whether it is the current one.
struct Held {
  std::optional<SignedPair> pair;
  bool current = false;
};

Held read_unlocked(const Place& place, std::string_view name, std::uint64_t cap, const PairCheck& passes) {
  if (auto current = passing_in(place.holder, place.folder, name, cap, passes)) return Held{std::move(current), true};
  return Held{passing_in(place.holder, place.previous, name, cap, passes), false};
}

// What a failed step says: a link as the sentence that names it, anything
// else as "{path}: {why}".
std::string refusal_text(const files::ConfinedError& error) {
  if (error.kind == Kind::link) return files::confined_error_text(error);
  return korvex_records::format(IN_PATH, files::path_text(error.path), error.text);
}

// The folder `name` of `holder`, made when missing; a link there is refused.
korvex::Result<files::ConfinedFolder, PairWriteError> made_folder(const files::ConfinedFolder& holder,
                                                                  const fs::path& name) {
  if (auto made = holder.make_folder(name); !made && made.error().kind != Kind::exists) {
    return korvex::Err{PairWriteError{false, refusal_text(made.error())}};
  }
  auto opened = holder.open(name);
  if (!opened) return korvex::Err{PairWriteError{false, refusal_text(opened.error())}};
  return std::move(*opened);
}

// A file of the pair written whole; a link at its name is refused with the
// sentence naming it, any other failure is the system's text.
korvex::Result<void, PairWriteError> write_file(const files::ConfinedFolder& folder, const fs::path& name,
                                                std::string_view bytes, files::Flush flush) {
  auto written = folder.write_whole(name, bytes, flush);
  if (written) return {};
  const files::ConfinedError& error = written.error();
  if (error.kind == Kind::link) return korvex::Err{PairWriteError{true, files::confined_error_text(error)}};
  return korvex::Err{PairWriteError{true, error.text}};
}

korvex::Result<void, PairWriteError> write_pair(const files::ConfinedFolder& holder, const fs::path& folder,
                                                std::string_view name, const SignedPair& pair) {
  auto opened = made_folder(holder, folder);
  if (!opened) return korvex::Err{std::move(opened).error()};
  // The current pair is replaced on the strength of this copy: it reaches
  // the disk before that.
  if (auto written = write_file(*opened, file_name(name, ""), pair.text, files::Flush::yes); !written) return written;
  return write_file(*opened, file_name(name, ".sig"), pair.signature, files::Flush::yes);
}

}  // namespace

fs::path previous_pair_folder(const fs::path& folder) { return next_to(folder, PREVIOUS_SUFFIX); }

std::optional<SignedPair> read_signed_pair(const fs::path& folder, std::string_view name, std::uint64_t cap,
                                           const PairCheck& passes) {
  if (folder.empty()) return std::nullopt;
  auto place = open_place(folder);
  if (!place) return std::nullopt;
  auto there = place->holder.kind(place->folder);
  if (!there || *there != files::EntryKind::folder) return std::nullopt;
  // A reader makes nothing: it shares the lock file a writer made, and where
  // there is none, no writer has changed the pair yet, since a writer makes
  // the lock file before it touches a pair. A pair that passes its check is
  // whole whatever a writer did meanwhile (each file is replaced whole, and
  // the check binds the text to its signature); a read that finds none while
  // a writer began is made again under the lock, once the writer is done. A
  // lock whose name holds a link (or anything but a file) is never taken, and
  // the folder is read without one, as one where no lock file can be made
  // (another user's, read-only): no writer of ours can replace its files.
  const auto lock_file_there = [&] {
    auto lock = place->holder.kind(place->lock);
    return lock && *lock == files::EntryKind::file;
  };
  if (!lock_file_there()) {
    Held held = read_unlocked(*place, name, cap, passes);
    if (held.pair || !lock_file_there()) return std::move(held.pair);
  }
  auto shared = place->holder.take_lock(place->lock, files::LockMode::shared);
  return read_unlocked(*place, name, cap, passes).pair;
}

korvex::Result<bool, PairWriteError> replace_signed_pair(
    const fs::path& folder, std::string_view name, const SignedPair& next, std::uint64_t cap, const PairCheck& passes,
    const std::function<bool(const std::optional<SignedPair>& held)>& held_stands) {
  const fs::path whole = whole_folder(folder);
  std::error_code error;
  if (whole.has_parent_path()) std::filesystem::create_directories(whole.parent_path(), error);
  if (error) {
    return korvex::Err{
        PairWriteError{false, korvex_records::format(IN_PATH, files::path_text(whole.parent_path()), error.message())}};
  }
  auto place = open_place(folder);
  if (!place) return korvex::Err{PairWriteError{false, refusal_text(place.error())}};
  auto current = made_folder(place->holder, place->folder);
  if (!current) return korvex::Err{std::move(current).error()};
  auto exclusive = place->holder.take_lock(place->lock, files::LockMode::exclusive);
  if (!exclusive) return korvex::Err{PairWriteError{false, refusal_text(exclusive.error())}};
  const Held held = read_unlocked(*place, name, cap, passes);
  if (held_stands(held.pair)) return false;
  // A current pair that fails its check is left to be overwritten; the
  // previous pair, which then holds the floor, is never touched by it.
  if (held.current) {
    if (auto kept = write_pair(place->holder, place->previous, name, *held.pair); !kept) {
      return korvex::Err{std::move(kept).error()};
    }
  }
  const fs::path text_name = file_name(name, "");
  if (auto written = write_file(*current, text_name, next.text, files::Flush::yes); !written) {
    return korvex::Err{std::move(written).error()};
  }
  if (auto written = write_file(*current, file_name(name, ".sig"), next.signature, files::Flush::yes); !written) {
    // The old text goes back beside its signature; otherwise the previous
    // pair stands in for the torn one.
    if (held.current) (void)current->write_whole(text_name, held.pair->text, files::Flush::yes);
    return korvex::Err{std::move(written).error()};
  }
  return true;
}

bool held_sequence_stays(std::uint64_t held, std::uint64_t next, SameSequence same) {
  return same == SameSequence::held_stays ? held >= next : held > next;
}

}  // namespace korvex_content::publish
