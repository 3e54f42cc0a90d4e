// The publish scan. A text is read twice: one pass over its words finds the
// first decompiled name and the first raw address, one pass over its bytes
// finds the secret markers and token prefixes, stopping at the first byte
// that can start none of them. Tokens are counted only up to the length their
// kind needs, so no text makes the scan quadratic.
#include "korvex/content/publish/scan.hpp"

#include <cstdint>
#include <optional>

#include "korvex/base/file_names.hpp"
#include "korvex/base/utf16.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/base/text.hpp"

namespace korvex_content::publish {

namespace file_names = korvex_base::file_names;

namespace {

// Byte classes: word characters (letters, digits, "_") and token characters
// (those and "-").
struct Classes {
  bool word[256] = {};
  bool token[256] = {};
  constexpr Classes() {
    for (int c = 0; c < 256; ++c) {
      word[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      token[c] = word[c] || c == '-';
    }
  }
};
constexpr Classes CLASSES;

constexpr bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_decompiled_name(std::string_view word) {
  if (word.size() < 10) return false;  // the shortest prefix and six digits
  for (std::string_view prefix : DECOMPILER_PREFIXES) {
    if (!word.starts_with(prefix)) continue;
    const std::string_view rest = word.substr(prefix.size());
    if (rest.size() < 6) continue;
    bool decimal = false;
    bool all_hex = true;
    for (char c : rest) {
      if (!is_hex(c)) {
        all_hex = false;
        break;
      }
      decimal = decimal || (c >= '0' && c <= '9');
    }
    if (all_hex && decimal) return true;
  }
  return false;
}

bool is_raw_address(std::string_view word) {
  if (word.size() < 3 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X')) return false;
  const std::string_view digits = word.substr(2);
  for (char c : digits) {
    if (!is_hex(c)) return false;
  }
  auto lower = [&](std::size_t at) { return static_cast<char>(digits[at] | 0x20); };  // digits keep their value
  if (digits.size() == 9) return digits[0] == '1' && (digits[1] == '4' || digits[1] == '8');
  return digits.size() >= 11 && digits[0] == '7' && lower(1) == 'f' && lower(2) == 'f';
}

// A kind of secret found by a prefix and the token characters after it.
struct TokenKind {
  std::string_view prefix;
  std::size_t least;  // token characters needed after the prefix
  std::string_view kind;
};

constexpr std::string_view AI_KEY = "an AI service API key";
constexpr std::string_view GITHUB_TOKEN = "a GitHub token";
constexpr std::string_view PRIVATE_KEY = "a private key";
constexpr std::string_view KORVEX_KEY = "a Korvex signing key";

// The secret kinds after the two marker kinds, in the order they are tried.
constexpr std::array<TokenKind, 12> TOKEN_KINDS = {{
    {"sk-ant-", 20, AI_KEY},
    {"sk-proj-", 20, AI_KEY},
    {"sk-", 40, AI_KEY},
    {"ghp_", 30, GITHUB_TOKEN},
    {"gho_", 30, GITHUB_TOKEN},
    {"ghs_", 30, GITHUB_TOKEN},
    {"github_pat_", 20, GITHUB_TOKEN},
    {"AKIA", 16, "an AWS access key"},
    {"AIza", 30, "a Google API key"},
    {"xoxb-", 10, "a Slack token"},
    {"xoxp-", 10, "a Slack token"},
    {"hf_", 30, "a Hugging Face token"},
}};

// The two marker kinds: both markers anywhere in the text.
constexpr std::string_view PEM_OPENING = "-----BEGIN";
constexpr std::string_view PEM_PRIVATE_END = "PRIVATE KEY-----";
constexpr std::string_view KEY_FILE_SECRET = "secret = \"";
constexpr std::string_view KEY_FILE_COMMENT = "A Korvex signing key";
constexpr std::array<std::string_view, 4> MARKERS = {PEM_OPENING, PEM_PRIVATE_END, KEY_FILE_SECRET, KEY_FILE_COMMENT};

// For each byte, the markers and token kinds that start with it (markers
// first, then kinds, each in table order; a kind's number is its index plus
// the number of markers), so that a byte is compared only with those.
struct Starts {
  std::uint8_t count[256] = {};
  std::uint8_t which[256][MARKERS.size() + TOKEN_KINDS.size()] = {};
  constexpr Starts() {
    for (std::size_t m = 0; m < MARKERS.size(); ++m) {
      const auto c = static_cast<unsigned char>(MARKERS[m][0]);
      which[c][count[c]++] = static_cast<std::uint8_t>(m);
    }
    for (std::size_t k = 0; k < TOKEN_KINDS.size(); ++k) {
      const auto c = static_cast<unsigned char>(TOKEN_KINDS[k].prefix[0]);
      which[c][count[c]++] = static_cast<std::uint8_t>(MARKERS.size() + k);
    }
  }
};
constexpr Starts STARTS;

// Whether two bytes can open a marker or a token prefix (all are at least
// three bytes long): almost every position of a text fails this one test.
struct Pairs {
  bool opens[1 << 16] = {};
  constexpr Pairs() {
    for (std::string_view marker : MARKERS) opens[index(marker[0], marker[1])] = true;
    for (const TokenKind& kind : TOKEN_KINDS) opens[index(kind.prefix[0], kind.prefix[1])] = true;
  }
  static constexpr std::size_t index(char first, char second) {
    return static_cast<unsigned char>(first) | static_cast<std::size_t>(static_cast<unsigned char>(second)) << 8;
  }
};
constexpr Pairs PAIRS;

std::optional<std::string_view> find_secret(std::string_view text) {
  std::array<bool, MARKERS.size()> marked{};
  std::array<bool, TOKEN_KINDS.size()> tokens{};
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t at = 0; at + 1 < size; ++at) {
    const unsigned char first = bytes[at];
    if (!PAIRS.opens[first | static_cast<std::size_t>(bytes[at + 1]) << 8]) continue;
    const std::string_view here = text.substr(at);
    for (std::uint8_t n = 0; n < STARTS.count[first]; ++n) {
      const std::size_t which = STARTS.which[first][n];
      if (which < MARKERS.size()) {
        if (!marked[which] && here.starts_with(MARKERS[which])) marked[which] = true;
        continue;
      }
      const std::size_t k = which - MARKERS.size();
      const TokenKind& kind = TOKEN_KINDS[k];
      if (tokens[k] || !here.starts_with(kind.prefix)) continue;
      std::size_t count = 0;
      for (std::size_t i = kind.prefix.size(); i < here.size() && count < kind.least; ++i, ++count) {
        if (!CLASSES.token[static_cast<unsigned char>(here[i])]) break;
      }
      tokens[k] = count >= kind.least;
    }
    if (marked[0] && marked[1]) return PRIVATE_KEY;  // nothing is tried before it
  }
  if (marked[2] && marked[3]) return KORVEX_KEY;
  for (std::size_t k = 0; k < TOKEN_KINDS.size(); ++k) {
    if (tokens[k]) return TOKEN_KINDS[k].kind;
  }
  return std::nullopt;
}

// The extension of a package path: what follows its last ".", in lower case.
std::optional<std::string> extension_of(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return korvex_records::text::to_lower(path.substr(dot + 1));
}

// A dotenv file by its name, compared as Windows compares names (blanks and
// dots at the end dropped, letters in any case): ".env", ".env.<anything>"
// (".env.local"), "<anything>.env" ("app.env") and direnv's ".envrc".
bool is_dotenv_name(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string name = korvex_base::text::ascii_lower(korvex_base::text::trim_end(last, " ."));
  return name.ends_with(".env") || name.starts_with(".env.") || name == ".envrc";
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";
constexpr std::string_view UTF16_LITTLE_MARK = "\xFF\xFE";
constexpr std::string_view UTF16_BIG_MARK = "\xFE\xFF";

// A dotenv file's text as the tools that load it read it: a UTF-8 byte order
// mark dropped, UTF-16 with its mark (either byte order) made UTF-8. Only the
// UTF-16 form is copied; `converted` holds it.
std::string_view dotenv_text(std::string_view bytes, std::string& converted) {
  if (bytes.starts_with(UTF8_MARK)) return bytes.substr(UTF8_MARK.size());
  const bool little = bytes.starts_with(UTF16_LITTLE_MARK);
  if (!little && !bytes.starts_with(UTF16_BIG_MARK)) return bytes;
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    units.push_back(static_cast<char16_t>(little ? first | second << 8 : first << 8 | second));
  }
  converted = korvex_base::utf16::to_utf8(units);
  return converted;
}

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// Whether the value after a name's "=" or ":" sets something: a quoted value
// with something between its quotes (or one that goes on past its line), or
// an unquoted one that isn't empty and isn't a comment.
bool sets_something(std::string_view value) {
  value = korvex_base::text::trim_start(value, " \t");
  if (value.empty() || value.front() == '#') return false;
  if (!is_quote(value.front())) return true;
  const char quote = value.front();
  for (std::size_t at = 1; at < value.size(); ++at) {
    if (value[at] == '\\' && quote == '"') {
      ++at;
      continue;
    }
    if (value[at] == quote) return at > 1;
  }
  return true;  // the quote closes on a later line: a value of several lines
}

// Whether a line sets a variable: NAME=value or NAME: value, with an optional
// "export " before it and blanks around the "=" or ":".
bool line_sets_variable(std::string_view line) {
  line = korvex_base::text::trim(line, " \t");
  if (line.starts_with("export") && line.size() > 6 && is_blank(line[6])) {
    line = korvex_base::text::trim_start(line.substr(6), " \t");
  }
  const auto is_name_start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (line.empty() || !is_name_start(line[0])) return false;
  std::size_t at = 0;
  while (at < line.size() && (CLASSES.word[static_cast<unsigned char>(line[at])] || line[at] == '.')) ++at;
  while (at < line.size() && is_blank(line[at])) ++at;
  if (at >= line.size() || (line[at] != '=' && line[at] != ':')) return false;
  return sets_something(line.substr(at + 1));
}

// Whether the file sets any variable to something. Lines end at CR, LF or
// CRLF; comments and blank lines set nothing.
bool holds_assignment(std::string_view bytes) {
  std::string converted;
  std::string_view text = dotenv_text(bytes, converted);
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    if (line_sets_variable(text.substr(0, end))) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1));
  }
  return false;
}

bool is_game_data_extension(std::string_view extension) {
  for (std::string_view known : GAME_DATA_EXTENSIONS) {
    if (extension == known) return true;
  }
  return false;
}

}  // namespace

std::string PublishProblem::text() const { return file + ": " + problem; }

std::string decompiled_name_problem(std::string_view word) {
  return "`" + std::string(word) +
         "` looks like decompiled code (a decompiler's name for a function or data); share what you learned, not the "
         "decompiled code";
}

std::string raw_address_problem(std::string_view word) {
  return "`" + std::string(word) +
         "` looks like a raw memory address in a game build; it breaks on the next patch and points at "
         "reverse-engineered code: find things by name through the kit instead";
}

std::string secret_problem(std::string_view kind) {
  return "it contains " + std::string(kind) + "; remove it (anyone who gets the package could use it)";
}

std::string game_data_problem(std::string_view extension) {
  return "a game data file (." + std::string(extension) +
         "): packages never carry a game's own files; the router reads the running game instead";
}

std::string file_name_problem(std::string_view part) {
  return korvex_platform::files::bad_name_text(part) + ": " +
         std::string(file_names::name_fault_reason(file_names::name_fault(part))) +
         ", so no player could install the package; rename it";
}

std::string device_name_problem(std::string_view part) { return file_name_problem(part); }

std::string game_copy_problem(std::string_view game_file) {
  return "it's a copy of " + std::string(game_file) +
         ", a file of a game on this PC: game files are never shared (VISION.md §11)";
}

std::vector<std::string> scan_text(std::string_view text) {
  std::optional<std::string_view> decompiled;
  std::optional<std::string_view> address;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size && !(decompiled && address)) {
    while (at < size && !CLASSES.word[bytes[at]]) ++at;
    const std::size_t start = at;
    while (at < size && CLASSES.word[bytes[at]]) ++at;
    if (at == start) break;
    const std::string_view word = text.substr(start, at - start);
    if (!decompiled && is_decompiled_name(word)) decompiled = word;
    if (!address && is_raw_address(word)) address = word;
  }
  std::vector<std::string> problems;
  if (decompiled) problems.push_back(decompiled_name_problem(*decompiled));
  if (address) problems.push_back(raw_address_problem(*address));
  if (auto secret = find_secret(text)) problems.push_back(secret_problem(*secret));
  return problems;
}

namespace {

// The first "/"-separated part of a member's path that no file can have.
std::optional<std::string_view> refused_part(std::string_view path) {
  while (true) {
    const std::size_t end = path.find('/');
    const std::string_view part = path.substr(0, end);
    if (file_names::name_fault(part) != file_names::NameFault::none) return part;
    if (end == std::string_view::npos) return std::nullopt;
    path.remove_prefix(end + 1);
  }
}

}  // namespace

std::vector<PublishProblem> scan_package_files(std::span<const FileEntry> files, const GameFileIndex& index) {
  std::vector<PublishProblem> problems;
  GameFileIndex::Digests digests;
  for (const FileEntry& file : files) {
    // A name the installer refuses (the one name rule, the installer's own)
    // is a problem of its own; what the file holds is still checked.
    if (auto part = refused_part(file.path)) problems.push_back({std::string(file.path), file_name_problem(*part)});
    if (auto extension = extension_of(file.path); extension && is_game_data_extension(*extension)) {
      problems.push_back({std::string(file.path), game_data_problem(*extension)});
      continue;
    }
    if (auto copy = index.contains(file.bytes, digests)) {
      problems.push_back({std::string(file.path), game_copy_problem(korvex_platform::files::path_text(*copy))});
      continue;
    }
    // A dotenv file is where a program's passwords and keys are kept, in any
    // form: one that sets anything is kept out whole, whatever the values look like.
    if (is_dotenv_name(file.path) && holds_assignment(file.bytes)) {
      problems.push_back({std::string(file.path), secret_problem(DOTENV_KIND)});
      continue;
    }
    if (!korvex_base::utf8::is_valid(file.bytes)) continue;
    for (std::string& problem : scan_text(file.bytes)) problems.push_back({std::string(file.path), std::move(problem)});
  }
  return problems;
}

}  // namespace korvex_content::publish
