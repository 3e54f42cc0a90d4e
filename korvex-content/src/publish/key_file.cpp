// Reading key files: the record, then the secret's 64 hex digits, then the
// public key made from them by Ed25519.
#include "korvex/content/publish/key_file.hpp"

#include <sodium.h>

#include "korvex/content/digest.hpp"
#include "korvex/content/publish/key_file_record.hpp"
#include "korvex/records/record/toml.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/win/files.hpp"

namespace korvex_content::publish {

namespace record = korvex_records::record;
namespace files = korvex_win::files;

namespace {
constexpr std::string_view IN_FILE = "{}: {}";
}  // namespace

korvex::Result<SigningKey, std::string> parse_key_file(std::string_view text) {
  auto file = record::from_toml<File>(text, {record::KeyOrder::document});
  if (!file) return korvex::Err{korvex_records::format(NOT_A_KEY_FILE, file.error().render_without_line())};
  const auto secret = bytes_from_hex<32>(korvex_records::text::trim_white_space(file->secret));
  if (!secret) return korvex::Err{std::string(SECRET_NOT_HEX)};

  static_assert(crypto_sign_SEEDBYTES == 32 && crypto_sign_PUBLICKEYBYTES == 32);
  sodium_ready();
  SigningKey key{.name = std::move(file->name), .secret_key = *secret};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> expanded{};
  crypto_sign_seed_keypair(key.public_key.data(), expanded.data(), key.secret_key.data());
  sodium_memzero(expanded.data(), expanded.size());
  return key;
}

korvex::Result<SigningKey, std::string> read_key_file(const std::filesystem::path& path) {
  const std::string shown = files::utf8_from_path(path);
  auto text = files::read_text(path);
  if (!text) return korvex::Err{korvex_records::format(IN_FILE, shown, text.error())};
  auto key = parse_key_file(*text);
  if (!key) return korvex::Err{korvex_records::format(IN_FILE, shown, key.error())};
  return key;
}

}  // namespace korvex_content::publish
