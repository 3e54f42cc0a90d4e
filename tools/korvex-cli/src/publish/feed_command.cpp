// `feed sign` and `feed fetch`. Signing reads the feed as a feed first (a file
// that isn't one, or one larger than players' fetches take, gets no
// signature) and signs its exact bytes; fetching goes through the hub code
// the host uses, which keeps the feed and its signature as a pair and never
// lets an older or equal sequence replace the kept one.
#include "korvex/cli/publish/feed_command.hpp"

#include <chrono>

#include "korvex/base/utf8.hpp"
#include "korvex/cli/publish/official_key.hpp"
#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/publish/feed.hpp"
#include "korvex/content/publish/feed_store.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/network/http.hpp"
#include "publish/publish_words.hpp"

namespace korvex_cli {

namespace {

namespace hub = korvex_content::hub;
namespace publish = korvex_content::publish;
namespace files = korvex_platform::files;
namespace http = korvex_platform::http;
using korvex_records::format;

constexpr std::string_view SIGNATURE_PATH = "{}.sig";
constexpr std::string_view SIGNED_LINE = "signed feed {} ({} verified authors, {} blocks) -> {}{}\n";
constexpr std::string_view FETCHED_LINE = "feed {} ({} verified authors, {} blocks){}\n";
constexpr std::string_view KEPT = ": kept (newer than this PC's)";
constexpr std::string_view ALREADY_HAD = ": this PC already had it or a newer one";
constexpr std::chrono::seconds FEED_TIME_LIMIT{20};
constexpr std::string_view FEED_OVER_CAP = "{}; players' Korvex won't fetch a feed that large";

CommandResult run_sign(Words args, std::ostream& out) {
  auto feed_word = publish_words::word_at(args, 1);
  if (!feed_word) return failure(std::string(EXPECTED_FEED_FILE));
  auto key_file = publish_words::option_value(args, "--key", publish_words::KEY_NEEDS_FILE);
  if (!key_file) return failure(std::move(key_file).error());
  if (!*key_file) return failure(std::string(FEED_SIGN_NEEDS_KEY));
  auto key = publish::read_key_file(files::path_from_utf8(**key_file));
  if (!key) return failure(std::move(key).error());

  // Read no further than players' fetches do: a feed past their cap reaches nobody.
  auto bytes = files::read_at_most(files::path_from_utf8(*feed_word), publish::FEED_CAP);
  if (!bytes) return failure(format(publish_words::PATH_ERROR, *feed_word, bytes.error()));
  if (!*bytes) return failure(format(FEED_OVER_CAP, http::too_large_text(*feed_word, publish::FEED_CAP)));
  const std::string& text = **bytes;
  if (!korvex_base::utf8::is_valid(text)) {
    return failure(format(publish_words::PATH_ERROR, *feed_word, files::NOT_UTF8));
  }
  auto feed = publish::Feed::from_toml(text);
  if (!feed) return failure(format(publish_words::PATH_ERROR, *feed_word, feed.error().render()));

  const std::string signature_path = format(SIGNATURE_PATH, *feed_word);
  // Written whole: a failed write leaves an earlier signature as it was.
  auto written = files::write_whole(files::path_from_utf8(signature_path), publish::sign_bytes(*key, text));
  if (!written) return failure(format(publish_words::PATH_ERROR, signature_path, written.error()));
  const bool official = publish::is_official_key(publish::public_key_text(*key), official_key());
  out << format(SIGNED_LINE, feed->sequence, feed->verified.size(), feed->block.size(), signature_path,
                official ? std::string() : "\n" + std::string(FEED_KEY_NOT_OFFICIAL));
  return korvex::ok();
}

CommandResult run_fetch(Words args, std::ostream& out) {
  auto location = publish_words::word_at(args, 1);
  if (!location) return failure(std::string(publish_words::EXPECTED_HUB_INDEX_URL));
  auto folder_word = publish_words::option_value(args, "--feed-dir", FEED_DIR_NEEDS_FOLDER);
  if (!folder_word) return failure(std::move(folder_word).error());
  const std::filesystem::path folder = *folder_word ? files::path_from_utf8(**folder_word) : publish::feed_dir();
  auto stored = hub::fetch_feed(hub::web_get(FEED_TIME_LIMIT), *location, folder, official_feed_keys());
  if (!stored) return failure(std::move(stored).error());
  const publish::Feed& feed = stored->feed;
  out << format(FETCHED_LINE, feed.sequence, feed.verified.size(), feed.block.size(),
                stored->changed ? KEPT : ALREADY_HAD);
  return korvex::ok();
}

}  // namespace

CommandResult run_feed_command(Words args, std::ostream& out) {
  if (!args.empty()) {
    if (args[0] == "sign") return run_sign(args, out);
    if (args[0] == "fetch") return run_fetch(args, out);
  }
  return failure(publish_words::with_usage(EXPECTED_FEED_COMMAND));
}

}  // namespace korvex_cli
