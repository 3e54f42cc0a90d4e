#include "korvex/content/hub/fetch.hpp"

#include "korvex/base/utf8.hpp"
#include "korvex/content/digest.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/win/files.hpp"
#include "korvex/win/http.hpp"

#include <system_error>

namespace korvex_content::hub {

using korvex_records::format;
namespace files = korvex_win::files;
namespace http = korvex_win::http;

namespace {

constexpr std::string_view INDEX_READING = "the hub's index: {}";
constexpr std::string_view SHOWING_CACHED = "couldn't reach the hub ({}); showing what it had last time";
constexpr std::string_view UNREACHABLE = "couldn't reach the hub: {}";
constexpr std::string_view SIGNATURE_ADDRESS = "{}.sig";
constexpr std::size_t CACHE_NAME_DIGITS = 16;

// A kept file, read only when it is UTF-8 and no bigger than anything a fetch
// can have written.
std::optional<std::string> read_kept(const std::filesystem::path& folder, std::string_view name) {
  auto path = files::join_name(folder, name);
  if (!path) return std::nullopt;
  auto bytes = files::read_at_most(*path, http::BODY_CAP);
  if (!bytes || !*bytes || !korvex_base::utf8::is_valid(**bytes)) return std::nullopt;
  return std::move(**bytes);
}

// Keeps the fetched pair; every failure is ignored, the next fetch then finds
// no usable copy.
void keep(const std::filesystem::path& folder, std::string_view index_text, std::string_view signature_text) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  for (auto [name, bytes] : {std::pair{INDEX_FILE, index_text}, std::pair{INDEX_SIGNATURE_FILE, signature_text}}) {
    if (auto path = files::join_name(folder, name)) (void)files::write_whole(*path, bytes);
  }
}

struct Fetched {
  std::string index_text;
  std::string signature_text;
  HubIndex index;
};

// A body as text, ill-formed UTF-8 replaced. The body is taken, so that a large
// download is never held twice: as it came and as text.
std::string body_text(std::string body) {
  if (korvex_base::utf8::is_valid(body)) return body;
  return korvex_base::utf8::lossy(body);
}

korvex::Result<Fetched, std::string> fetch_checked(std::string_view location,
                                                   std::span<const publish::OfficialSigner> signers) {
  auto index_body = http::get(location, FETCH_TIME_LIMIT);
  if (!index_body) return korvex::Err{std::move(index_body).error()};
  Fetched fetched{body_text(std::move(*index_body)), {}, {}};
  auto signature_body = http::get(format(SIGNATURE_ADDRESS, location), FETCH_TIME_LIMIT);
  if (!signature_body) return korvex::Err{std::move(signature_body).error()};
  fetched.signature_text = body_text(std::move(*signature_body));
  auto index = check_index(fetched.index_text, fetched.signature_text, signers);
  if (!index) return korvex::Err{std::move(index).error()};
  fetched.index = std::move(*index);
  return fetched;
}

}  // namespace

std::string index_reading_text(std::string_view reader_error) { return format(INDEX_READING, reader_error); }
std::string showing_cached_text(std::string_view error) { return format(SHOWING_CACHED, error); }
std::string unreachable_text(std::string_view error) { return format(UNREACHABLE, error); }

std::filesystem::path cache_dir(std::string_view location) {
  auto data = files::user_data_folder();
  if (!data) return {};
  const std::string name = sha256_hex(korvex_records::text::trim_white_space(location)).substr(0, CACHE_NAME_DIGITS);
  auto folder = files::join_name(*data / "cache" / "hubs", name);
  return folder ? std::move(*folder) : std::filesystem::path();
}

korvex::Result<HubIndex, std::string> check_index(std::string_view index_text, std::string_view signature_text,
                                                  std::span<const publish::OfficialSigner> signers) {
  if (!publish::signed_by_any(signers, index_text, korvex_records::text::trim_white_space(signature_text))) {
    return korvex::Err{std::string(INDEX_NOT_SIGNED)};
  }
  auto index = HubIndex::from_toml(index_text);
  if (!index) return korvex::Err{index_reading_text(index.error().render())};
  return std::move(*index);
}

std::optional<HubIndex> read_cached_index(const std::filesystem::path& folder,
                                          std::span<const publish::OfficialSigner> signers) {
  if (folder.empty()) return std::nullopt;
  auto index_text = read_kept(folder, INDEX_FILE);
  if (!index_text) return std::nullopt;
  auto signature_text = read_kept(folder, INDEX_SIGNATURE_FILE);
  if (!signature_text) return std::nullopt;
  auto index = check_index(*index_text, *signature_text, signers);
  if (!index) return std::nullopt;
  return std::move(*index);
}

korvex::Result<FetchedIndex, std::string> fetch_index(const HubSource& source,
                                                      std::span<const publish::OfficialSigner> signers) {
  auto fetched = fetch_checked(source.location, signers);
  if (!fetched) {
    if (auto kept = read_cached_index(source.cache, signers)) {
      return FetchedIndex{std::move(*kept), showing_cached_text(fetched.error())};
    }
    return korvex::Err{unreachable_text(fetched.error())};
  }
  auto kept = read_cached_index(source.cache, signers);
  if (kept && kept->sequence > fetched->index.sequence) {
    return FetchedIndex{std::move(*kept), std::string(OLDER_INDEX_KEPT)};
  }
  if (!source.cache.empty()) keep(source.cache, fetched->index_text, fetched->signature_text);
  return FetchedIndex{std::move(fetched->index), std::nullopt};
}

}  // namespace korvex_content::hub
