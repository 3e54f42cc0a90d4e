// Reading and replacing a signed pair under its folder's lock file, with the
// pair a write replaces kept beside the folder until the next write.
#include "korvex/content/publish/signed_pair.hpp"

#include "korvex/base/utf8.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/text_file.hpp"

#include <system_error>

namespace korvex_content::publish {

namespace files = korvex_platform::files;

namespace {

constexpr std::string_view IN_PATH = "{}: {}";

std::filesystem::path beside(const std::filesystem::path& folder, std::string_view name, std::string_view suffix) {
  return folder / files::path_from_utf8(std::string(name) + std::string(suffix));
}

// A path beside the folder, not in it (`<folder><suffix>`), so the folder
// holds the pair alone.
std::filesystem::path next_to(const std::filesystem::path& folder, std::string_view suffix) {
  std::filesystem::path next = folder;
  if (!next.has_filename()) next = next.parent_path();
  next += files::path_from_utf8(suffix);
  return next;
}

std::filesystem::path lock_file(const std::filesystem::path& folder) { return next_to(folder, ".lock"); }

// A kept file: a plain one (no link, device or pipe) of at most `cap` bytes
// holding UTF-8; none otherwise.
std::optional<std::string> read_kept(const std::filesystem::path& path, std::uint64_t cap) {
  auto text = files::read_kept_text_bare(path, cap);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<SignedPair> read_pair_in(const std::filesystem::path& folder, std::string_view name, std::uint64_t cap) {
  auto text = read_kept(beside(folder, name, ""), cap);
  if (!text) return std::nullopt;
  auto signature = read_kept(beside(folder, name, ".sig"), cap);
  if (!signature) return std::nullopt;
  return SignedPair{std::move(*text), std::move(*signature)};
}

std::optional<SignedPair> passing_in(const std::filesystem::path& folder, std::string_view name, std::uint64_t cap,
                                     const PairCheck& passes) {
  auto pair = read_pair_in(folder, name, cap);
  if (!pair || !passes(*pair)) return std::nullopt;
  return pair;
}

// The held pair and whether it is the current one.
struct Held {
  std::optional<SignedPair> pair;
  bool current = false;
};

Held read_unlocked(const std::filesystem::path& folder, std::string_view name, std::uint64_t cap,
                   const PairCheck& passes) {
  if (auto current = passing_in(folder, name, cap, passes)) return Held{std::move(current), true};
  return Held{passing_in(previous_pair_folder(folder), name, cap, passes), false};
}

korvex::Result<void, PairWriteError> write_pair(const std::filesystem::path& folder, std::string_view name,
                                                const SignedPair& pair) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return korvex::Err{
        PairWriteError{false, korvex_records::format(IN_PATH, files::path_text(folder), error.message())}};
  }
  // The current pair is replaced on the strength of this copy: it reaches
  // the disk before that.
  if (auto written = files::write_whole_durable(beside(folder, name, ""), pair.text); !written) {
    return korvex::Err{PairWriteError{true, std::move(written).error()}};
  }
  if (auto written = files::write_whole_durable(beside(folder, name, ".sig"), pair.signature); !written) {
    return korvex::Err{PairWriteError{true, std::move(written).error()}};
  }
  return {};
}

}  // namespace

std::filesystem::path previous_pair_folder(const std::filesystem::path& folder) { return next_to(folder, ".prev"); }

std::optional<SignedPair> read_signed_pair(const std::filesystem::path& folder, std::string_view name,
                                           std::uint64_t cap, const PairCheck& passes) {
  std::error_code error;
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return std::nullopt;
  // A folder where no lock file can be made (another user's, read-only) is
  // read without one: no writer of ours can replace its files either.
  auto shared = files::FileLock::take(lock_file(folder), files::LockMode::shared);
  return read_unlocked(folder, name, cap, passes).pair;
}

korvex::Result<bool, PairWriteError> replace_signed_pair(
    const std::filesystem::path& folder, std::string_view name, const SignedPair& next, std::uint64_t cap,
    const PairCheck& passes, const std::function<bool(const std::optional<SignedPair>& held)>& held_stands) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return korvex::Err{
        PairWriteError{false, korvex_records::format(IN_PATH, files::path_text(folder), error.message())}};
  }
  const std::filesystem::path lock_path = lock_file(folder);
  auto exclusive = files::FileLock::take(lock_path, files::LockMode::exclusive);
  if (!exclusive) {
    return korvex::Err{
        PairWriteError{false, korvex_records::format(IN_PATH, files::path_text(lock_path), exclusive.error())}};
  }
  const Held held = read_unlocked(folder, name, cap, passes);
  if (held_stands(held.pair)) return false;
  // A current pair that fails its check is left to be overwritten; the
  // previous pair, which then holds the floor, is never touched by it.
  if (held.current) {
    if (auto kept = write_pair(previous_pair_folder(folder), name, *held.pair); !kept) {
      return korvex::Err{std::move(kept).error()};
    }
  }
  const std::filesystem::path text_path = beside(folder, name, "");
  if (auto written = files::write_whole(text_path, next.text); !written) {
    return korvex::Err{PairWriteError{true, std::move(written).error()}};
  }
  if (auto written = files::write_whole(beside(folder, name, ".sig"), next.signature); !written) {
    // The old text goes back beside its signature; otherwise the previous
    // pair stands in for the torn one.
    if (held.current) (void)files::write_whole(text_path, held.pair->text);
    return korvex::Err{PairWriteError{true, std::move(written).error()}};
  }
  return true;
}

bool held_sequence_stays(std::uint64_t held, std::uint64_t next, SameSequence same) {
  return same == SameSequence::held_stays ? held >= next : held > next;
}

}  // namespace korvex_content::publish
