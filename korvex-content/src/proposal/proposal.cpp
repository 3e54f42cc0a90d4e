// Making and applying proposals. Applying works on the installed folder step
// after step with no staging, as an author applying by hand would: what was
// written before a failure stays. Only the MODLOG.md check runs ahead of the
// first write, so a log that isn't text stops the command before any change.
#include "korvex/content/proposal/proposal.hpp"

#include <system_error>

#include "korvex/base/utf8.hpp"
#include "korvex/content/proposal/work_copy.hpp"
#include "korvex/content/publish/short_texts.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/content/publish/trust.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/records/record/error.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/records/toml/document.hpp"
#include "korvex/records/toml/write.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_content::proposal {

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
namespace toml = korvex_records::toml;
using korvex_records::format;

constexpr std::string_view ROUTER_TOML = "router.toml";
constexpr std::string_view MODLOG = "MODLOG.md";

// The MODLOG.md that step 14 will append to: the proposal's own when it
// carries one, else the folder's. Nothing when there is none yet; the
// system's text when it can't be had as text.
korvex::Result<std::optional<std::string>, std::string> modlog_text(const ProposalBundle& bundle,
                                                                    const fs::path& path) {
  const auto carried = bundle.files.find(std::string(MODLOG));
  if (carried != bundle.files.end()) {
    if (!korvex_base::utf8::is_valid(carried->second)) return korvex::Err{std::string(files::NOT_UTF8)};
    return std::optional<std::string>(carried->second);
  }
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return std::optional<std::string>();
  auto text = files::read_text(path);
  if (!text) return korvex::Err{std::move(text).error()};
  return std::optional<std::string>(std::move(*text));
}

// The contributors after the signer joins them: the array's elements as they
// are (values of other types kept), the signer appended unless a string equal
// to it is there.
toml::Value contributors_with(const toml::Table& router, std::string_view signer) {
  toml::Array array;
  bool present = false;
  const toml::Value* old = router.find("contributors");
  if (old != nullptr && old->is_array()) {
    for (const toml::Value& item : old->as_array()->items()) {
      const std::string* text = item.as_string();
      if (text != nullptr && *text == signer) present = true;
      if (text != nullptr) {
        array.push_back(toml::Value(*text));
      } else if (const auto* integer = item.as_integer()) {
        array.push_back(toml::Value(*integer));
      } else if (const auto* number = item.as_float()) {
        array.push_back(toml::Value(*number));
      } else if (const bool* flag = item.as_boolean()) {
        array.push_back(toml::Value(*flag));
      } else if (const auto* moment = item.as_date_time()) {
        array.push_back(toml::Value(*moment, item.type()));
      }
    }
  }
  if (!present) array.push_back(toml::Value(std::string(signer)));
  return toml::Value(std::move(array));
}

// The text with one key of its [router] table set to the value `make` gives
// (from the table as it is): an existing value is replaced where it stands,
// so the comments around it, the keys and the spacing all stay; a missing key
// is added after the table's other keys. The parser's error text alone when
// the text isn't TOML.
template <class Make>
korvex::Result<std::string, std::string> with_router_value(std::string text, std::string_view key, Make make) {
  auto doc = toml::Document::parse(text);
  if (!doc) {
    const toml::Span span = doc.error().span;
    return korvex::Err{korvex_records::record::render_toml(
        doc.error().message, korvex_records::text::Span{span.start, span.end}, {}, &text)};
  }
  const toml::Table* router = doc->table({{"router"}});
  if (router == nullptr || toml::item_kind(doc->root(), "router") != toml::ItemKind::table) {
    return korvex::Err{std::string(NO_ROUTER_TABLE)};
  }
  const toml::Value value = make(*router);
  const toml::Value* old = router->find(key);
  if (old != nullptr && !old->is_table() && !(old->is_array() && old->as_array()->of_tables())) {
    const toml::Span span = old->span();
    text.replace(span.start, span.size(), toml::format_inline(value));
    return text;
  }
  auto set = doc->set({{"router"}}, key, value);
  if (!set) return korvex::Err{std::move(set).error()};
  return doc->text();
}

// Adds one to a run of decimal digits, exactly, without leading zeros.
std::string plus_one(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  std::string number(first == std::string_view::npos ? std::string_view("0") : digits.substr(first));
  std::size_t at = number.size();
  while (at > 0) {
    --at;
    if (number[at] != '9') {
      ++number[at];
      return number;
    }
    number[at] = '0';
  }
  return "1" + number;
}

// The digits of a part that counts as a number, or nothing.
std::optional<std::string_view> number_digits(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const std::size_t first = part.find_first_not_of('0');
  const std::string_view significant = first == std::string_view::npos ? std::string_view() : part.substr(first);
  static constexpr std::string_view U64_MAX = "18446744073709551615";
  const bool fits =
      significant.size() < U64_MAX.size() || (significant.size() == U64_MAX.size() && significant <= U64_MAX);
  if (!fits) return std::nullopt;
  return part;
}

}  // namespace

korvex::Result<ProposalBundle, std::string> make_proposal(const fs::path& installed_folder, const fs::path& work_folder,
                                                          std::string_view message, std::string_view check,
                                                          const publish::SigningKey& key) {
  auto installed = read_folder_files(installed_folder);
  if (!installed) return korvex::Err{std::move(installed).error()};
  auto work = read_folder_files(work_folder);
  if (!work) return korvex::Err{std::move(work).error()};
  auto manifest = korvex_core::manifest::load_router_manifest(installed_folder / ROUTER_TOML);
  if (!manifest) return korvex::Err{std::move(manifest).error()};

  ProposalBundle bundle;
  Proposal& proposal = bundle.proposal;
  proposal.router = manifest->router.id;
  proposal.base_version = manifest->router.version;
  proposal.message = std::string(korvex_records::text::trim_white_space(message));
  if (proposal.message.empty()) return korvex::Err{std::string(NO_MESSAGE)};
  proposal.check = std::string(check);

  for (auto& [path, bytes] : *work) {
    const auto before = installed->find(path);
    if (before != installed->end() && before->second == bytes) continue;
    (before == installed->end() ? proposal.added : proposal.changed).push_back(path);
    bundle.files.emplace(path, std::move(bytes));
  }
  for (const auto& [path, bytes] : *installed) {
    if (!work->contains(path)) proposal.removed.push_back(path);
  }
  if (proposal.changed.empty() && proposal.added.empty() && proposal.removed.empty()) {
    return korvex::Err{std::string(NOTHING_TO_PROPOSE)};
  }
  // Nothing is signed that the proposal reader would refuse.
  if (auto fits = check_proposal_limits(bundle); !fits) return korvex::Err{std::move(fits).error()};

  const auto entries = proposal_entries(bundle);
  std::vector<publish::FileEntry> signed_entries;
  signed_entries.reserve(entries.size());
  for (const auto& [name, bytes] : entries) signed_entries.push_back({name, bytes});
  bundle.signature = publish::sign_entries(signed_entries, key);
  return bundle;
}

std::string contributor_name(const std::optional<publish::PackageSignature>& signature,
                             const std::optional<publish::Feed>& feed, std::string_view maker_key) {
  if (!signature) return std::string(UNSIGNED_SIGNER);
  const publish::Trust trust = publish::trust_of(signature, feed, maker_key);
  if (trust.level != publish::TrustLevel::community) return trust.name;
  if (trust.name.empty()) return format(publish::SIGNER_NAMELESS, trust.key);
  return format(UNVERIFIED_SIGNER, publish::unverified_name_text(trust.name), trust.key);
}

std::string proposer_text(const std::optional<publish::PackageSignature>& signature,
                          const std::optional<publish::Feed>& feed, std::string_view maker_key) {
  if (!signature) return std::string(UNSIGNED_PROPOSER);
  const publish::Trust trust = publish::trust_of(signature, feed, maker_key);
  if (trust.level == publish::TrustLevel::community) return contributor_name(signature, feed, maker_key);
  return format(publish::SIGNER_TRUSTED, trust.name, publish::short_key_text(signature->key));
}

korvex::Result<std::vector<std::string>, std::string> apply_proposal(
    const ProposalBundle& bundle, const fs::path& router_folder, const std::optional<std::string>& version,
    std::string_view today, const std::optional<publish::Feed>& feed, std::string_view maker_key) {
  const Proposal& proposal = bundle.proposal;
  const fs::path manifest_path = router_folder / ROUTER_TOML;
  auto manifest = korvex_core::manifest::load_router_manifest(manifest_path);
  if (!manifest) return korvex::Err{std::move(manifest).error()};
  const auto& installed = manifest->router;
  if (installed.id != proposal.router) return korvex::Err{format(OTHER_ROUTER, proposal.router, installed.id)};
  const std::string signer = contributor_name(bundle.signature, feed, maker_key);

  std::vector<std::string> lines;
  if (installed.version != proposal.base_version) {
    lines.push_back(format(OLDER_BASE, proposal.router, proposal.base_version, installed.version));
  }
  const fs::path modlog_path = router_folder / MODLOG;
  auto modlog_checked = modlog_text(bundle, modlog_path);
  if (!modlog_checked) return korvex::Err{std::move(modlog_checked).error()};

  auto written = write_router_files(router_folder, bundle.files);
  if (!written) return korvex::Err{std::move(written).error()};
  for (const std::string& path : proposal.removed) {
    auto target = router_file_path(router_folder, path);
    if (target) (void)files::remove(*target);
  }

  auto text = files::read_text(manifest_path);
  if (!text) return korvex::Err{std::move(text).error()};
  const std::string new_version = version ? *version : bump_version(installed.version);
  auto versioned =
      with_router_value(std::move(*text), "version", [&](const toml::Table&) { return toml::Value(new_version); });
  if (!versioned) return korvex::Err{std::move(versioned).error()};
  auto edited = with_router_value(std::move(*versioned), "contributors",
                                  [&](const toml::Table& router) { return contributors_with(router, signer); });
  if (!edited) return korvex::Err{std::move(edited).error()};
  auto saved = files::write_whole(manifest_path, *edited);
  if (!saved) return korvex::Err{std::move(saved).error()};
  auto reloaded = korvex_core::manifest::load_router_manifest(manifest_path);
  if (!reloaded) return korvex::Err{std::move(reloaded).error()};

  auto modlog = modlog_text(bundle, modlog_path);
  if (!modlog) return korvex::Err{std::move(modlog).error()};
  std::string log = modlog->has_value() ? std::move(**modlog) : format(MODLOG_HEADER, installed.name);
  if (!log.empty() && !log.ends_with('\n')) log += '\n';
  // One line each: the contributor's texts keep no line break of their own.
  log += format(MODLOG_LINE, today, new_version, publish::unverified_name_text(proposal.message), signer,
                publish::unverified_name_text(proposal.check));
  auto logged = files::write_whole(modlog_path, log);
  if (!logged) return korvex::Err{std::move(logged).error()};

  lines.push_back(
      format(APPLIED, proposal.changed.size(), proposal.added.size(), proposal.removed.size(), new_version, signer));
  return lines;
}

std::string bump_version(std::string_view version) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t point = version.find('.');
    parts.push_back(version.substr(0, point));
    if (point == std::string_view::npos) break;
    version.remove_prefix(point + 1);
  }
  std::string last;
  const auto digits = number_digits(parts.back());
  if (digits && parts.size() >= 2) {
    last = plus_one(*digits);
    parts.back() = last;
  } else {
    parts.push_back("1");
  }
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += '.';
    joined += parts[i];
  }
  return joined;
}

}  // namespace korvex_content::proposal
