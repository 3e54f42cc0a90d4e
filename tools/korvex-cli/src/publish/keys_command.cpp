// `keys new`: a fresh key written once, owner-only, into the keys folder under
// the name its NAME gives (or to the path after --out), then its public half
// printed. The secret is never printed. Also the package commands' choice of
// signing key.
#include "korvex/cli/publish/keys_command.hpp"

#include "korvex/base/utf8.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"
#include "publish/publish_words.hpp"

namespace korvex_cli {

namespace {

namespace files = korvex_platform::files;
namespace publish = korvex_content::publish;
using korvex_records::format;

constexpr std::string_view MADE_KEY = "made {} (keep it private)\npublic key: {}\n";
constexpr std::string_view MADE_OWN_KEY =
    "made your signing key {}: keep it private and back it up (only this key can sign new versions of what you "
    "publish with it)\n";
constexpr std::string_view KEY_SUFFIX = ".key";

bool is_ascii_letter_or_digit(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string key_file_name(std::string_view name) {
  const std::string lower = korvex_records::text::to_lower(name);
  std::string file;
  for (std::size_t at = 0; at < lower.size();) {
    const char32_t c = korvex_base::utf8::next_code_point(lower, at);
    file += is_ascii_letter_or_digit(c) ? static_cast<char>(c) : '-';
  }
  file += KEY_SUFFIX;
  return file;
}

CommandResult run_keys_command(Words args, std::ostream& out) {
  if (args.empty() || args[0] != "new") return failure(publish_words::with_usage(EXPECTED_KEYS_NEW));
  if (args.size() < 2 || args[1].starts_with("-")) return failure(publish_words::with_usage(KEYS_NEW_NEEDS_NAME));
  const std::string& name = args[1];

  std::filesystem::path destination;
  if (args.size() == 2) {
    auto folder = publish::keys_folder();
    if (!folder) return failure(std::move(folder).error());
    // The name's file name holds only letters, digits and "-", but goes
    // through the checked join all the same ("con.key" is a device on Windows).
    auto joined = files::join_name(*folder, key_file_name(name));
    if (!joined) return failure(std::move(joined).error());
    destination = std::move(*joined);
  } else {
    if (args[2] != "--out") return failure(unexpected_argument(args[2]));
    if (args.size() == 3) return failure(std::string(publish_words::OUT_NEEDS_FILE));
    destination = files::path_from_utf8(args[3]);
  }

  auto key = publish::new_key(name);
  if (!key) return failure(std::move(key).error());
  if (auto written = publish::write_key_file(*key, destination); !written) return failure(written.error());
  out << format(MADE_KEY, files::path_text(destination), publish::public_key_text(*key));
  return korvex::ok();
}

korvex::Result<publish::SigningKey, std::string> users_own_key(std::ostream& out) {
  const std::string name = files::environment_value("USERNAME").value_or(std::string(DEFAULT_SIGNER_NAME));
  auto own = publish::own_key(name);
  if (!own) return korvex::Err{std::move(own).error()};
  if (own->made) out << format(MADE_OWN_KEY, files::path_text(own->path));
  return std::move(own->key);
}

korvex::Result<publish::SigningKey, std::string> signing_key_from_args(Words args, std::ostream& out) {
  auto key_file = publish_words::option_value(args, "--key", publish_words::KEY_NEEDS_FILE);
  if (!key_file) return korvex::Err{std::move(key_file).error()};
  if (*key_file) return publish::read_key_file(files::path_from_utf8(**key_file));
  return users_own_key(out);
}

}  // namespace korvex_cli
