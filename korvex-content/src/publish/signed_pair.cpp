// Reading and replacing a signed pair under its folder's lock file.
#include "korvex/content/publish/signed_pair.hpp"

#include "korvex/base/utf8.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/win/files.hpp"

#include <system_error>

namespace korvex_content::publish {

namespace files = korvex_win::files;

namespace {

constexpr std::string_view IN_PATH = "{}: {}";

std::filesystem::path beside(const std::filesystem::path& folder, std::string_view name, std::string_view suffix) {
  return folder / files::path_from_utf8(std::string(name) + std::string(suffix));
}

// The lock file lies beside the folder, not in it, so the folder holds the
// pair alone.
std::filesystem::path lock_file(const std::filesystem::path& folder) {
  std::filesystem::path lock = folder;
  if (!lock.has_filename()) lock = lock.parent_path();
  lock += ".lock";
  return lock;
}

std::optional<std::string> read_kept(const std::filesystem::path& path, std::uint64_t cap) {
  auto bytes = files::read_at_most(path, cap);
  if (!bytes || !*bytes || !korvex_base::utf8::is_valid(**bytes)) return std::nullopt;
  return std::move(**bytes);
}

std::optional<SignedPair> read_unlocked(const std::filesystem::path& folder, std::string_view name, std::uint64_t cap) {
  auto text = read_kept(beside(folder, name, ""), cap);
  if (!text) return std::nullopt;
  auto signature = read_kept(beside(folder, name, ".sig"), cap);
  if (!signature) return std::nullopt;
  return SignedPair{std::move(*text), std::move(*signature)};
}

}  // namespace

std::optional<SignedPair> read_signed_pair(const std::filesystem::path& folder, std::string_view name,
                                           std::uint64_t cap) {
  std::error_code error;
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return std::nullopt;
  // A folder where no lock file can be made (another user's, read-only) is
  // read without one: no writer of ours can replace its files either.
  auto shared = files::FileLock::take(lock_file(folder), files::LockMode::shared);
  return read_unlocked(folder, name, cap);
}

korvex::Result<bool, PairWriteError> replace_signed_pair(
    const std::filesystem::path& folder, std::string_view name, const SignedPair& next, std::uint64_t cap,
    const std::function<bool(const std::optional<SignedPair>& held)>& held_stands) {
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
  const std::optional<SignedPair> held = read_unlocked(folder, name, cap);
  if (held_stands(held)) return false;
  const std::filesystem::path text_path = beside(folder, name, "");
  if (auto written = files::write_whole(text_path, next.text); !written) {
    return korvex::Err{PairWriteError{true, std::move(written).error()}};
  }
  if (auto written = files::write_whole(beside(folder, name, ".sig"), next.signature); !written) {
    // The old text goes back beside its signature; with no old pair the lone
    // new text fails every check, as the folder did before.
    if (held) (void)files::write_whole(text_path, held->text);
    return korvex::Err{PairWriteError{true, std::move(written).error()}};
  }
  return true;
}

}  // namespace korvex_content::publish
