// Key files: reading goes record -> the secret's 64 hex digits -> the public
// key made from them by Ed25519; a new key takes its secret from the system's
// random source and is written once, whole and owner-only, never over anything.
#include "korvex/content/publish/key_file.hpp"

#include "korvex/content/digest.hpp"
#include "korvex/content/publish/key_file_record.hpp"
#include "korvex/records/record/toml.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/records/toml/write.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/platform/system/random.hpp"

namespace korvex_content::publish {

namespace record = korvex_records::record;
namespace files = korvex_platform::files;

namespace {
constexpr std::string_view IN_FILE = "{}: {}";
constexpr std::string_view KEY_FILE_COMMENT =
    "# A Korvex signing key. Keep this file private: anyone with it can sign as you.\n";
constexpr std::string_view KEYS_FOLDER = "keys";
// A key file is a few hundred bytes; nothing near this is one.
constexpr std::uint64_t KEY_FILE_CAP = std::uint64_t{1} << 20;
}  // namespace

korvex::Result<SigningKey, std::string> parse_key_file(std::string_view text) {
  auto file = record::from_toml<File>(text, {record::KeyOrder::document});
  if (!file) return korvex::Err{korvex_records::format(NOT_A_KEY_FILE, file.error().render_without_line())};
  const auto secret = bytes_from_hex<32>(korvex_records::text::trim_white_space(file->secret));
  if (!secret) return korvex::Err{std::string(SECRET_NOT_HEX)};

  return SigningKey{.name = std::move(file->name), .public_key = ed25519_public_key(*secret), .secret_key = *secret};
}

namespace {

// The key in the plain file `file` (never a link), named `path` in errors.
korvex::Result<SigningKey, std::string> key_in(const std::filesystem::path& file, const std::filesystem::path& path) {
  const std::string shown = files::utf8_from_path(path);
  auto text = files::read_kept_text_bare(file, KEY_FILE_CAP);
  if (!text) return korvex::Err{korvex_records::format(IN_FILE, shown, text.error())};
  auto key = parse_key_file(*text);
  if (!key) return korvex::Err{korvex_records::format(IN_FILE, shown, key.error())};
  return key;
}

}  // namespace

korvex::Result<SigningKey, std::string> read_key_file(const std::filesystem::path& path) {
  // A link to a key file the caller names is their own choice: it is followed
  // to the file it leads to, which is read as a plain file.
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(path, error);
  return key_in(error ? path : resolved, path);
}

korvex::Result<SigningKey, std::string> new_key(std::string_view name) {
  std::array<std::uint8_t, 32> secret{};
  if (auto drawn = korvex_platform::random_bytes(secret); !drawn) {
    return korvex::Err{korvex_records::format(NO_RANDOM, drawn.error().text())};
  }
  return SigningKey{.name = std::string(name), .public_key = ed25519_public_key(secret), .secret_key = secret};
}

std::string key_file_text(const SigningKey& key) {
  std::string text(KEY_FILE_COMMENT);
  text += "name = " + korvex_records::toml::format_string(key.name) + "\n";
  text += "public = \"" + hex_text(key.public_key) + "\"\n";
  text += "secret = \"" + hex_text(key.secret_key) + "\"\n";
  return text;
}

korvex::Result<void, std::string> write_key_file(const SigningKey& key, const std::filesystem::path& path) {
  const std::string shown = files::utf8_from_path(path);
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
    return korvex::Err{korvex_records::format(KEY_EXISTS, shown)};
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, error);
    if (error) return korvex::Err{korvex_records::format(IN_FILE, files::utf8_from_path(folder), error.message())};
  }
  if (auto written = files::write_new_private(path, key_file_text(key)); !written) {
    return korvex::Err{korvex_records::format(IN_FILE, shown, written.error())};
  }
  return korvex::ok();
}

korvex::Result<std::filesystem::path, std::string> keys_folder() {
  const auto data = files::user_data_folder();
  if (!data) return korvex::Err{std::string(NO_KEYS_FOLDER)};
  return *data / KEYS_FOLDER;
}

korvex::Result<OwnKey, std::string> own_key_in(const std::filesystem::path& folder, std::string_view name) {
  const std::filesystem::path path = folder / MY_KEY_FILE;
  std::error_code error;
  // me.key itself is read only as a plain file: a link there is refused, never
  // followed; anything else standing there is never written over.
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status)) {
    auto key = key_in(path, path);
    if (!key) return korvex::Err{std::move(key).error()};
    return OwnKey{std::move(*key), path, false};
  }
  auto key = new_key(name);
  if (!key) return korvex::Err{std::move(key).error()};
  if (auto written = write_key_file(*key, path); !written) return korvex::Err{written.error()};
  return OwnKey{std::move(*key), path, true};
}

korvex::Result<OwnKey, std::string> own_key(std::string_view name) {
  auto folder = keys_folder();
  if (!folder) return korvex::Err{folder.error()};
  return own_key_in(*folder, name);
}

korvex::Result<SigningKey, std::string> my_key_in(const std::filesystem::path& folder, std::string_view name) {
  auto own = own_key_in(folder, name);
  if (!own) return korvex::Err{std::move(own).error()};
  return std::move(own->key);
}

korvex::Result<SigningKey, std::string> my_key(std::string_view name) {
  auto own = own_key(name);
  if (!own) return korvex::Err{std::move(own).error()};
  return std::move(own->key);
}

}  // namespace korvex_content::publish
