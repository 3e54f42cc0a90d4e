// Checking, reading and keeping the signed feed.
#include "korvex/content/publish/feed_store.hpp"

#include "korvex/content/publish/signed_pair.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_content::publish {

namespace files = korvex_platform::files;

namespace {

constexpr std::string_view FEED_READING = "the feed: {}";
constexpr std::string_view FEED_FOLDER = "feed";

// The check of a kept pair: the feed's own, the feed it read left in `feed`.
PairCheck passing_feed(std::span<const std::string_view> keys, std::optional<Feed>& feed) {
  // `feed` is captured by reference and has to outlive the returned check. A pair that fails
  // leaves it untouched, whether the signature or the parsing failed.
  return [keys, &feed](const SignedPair& pair) {
    auto checked = verify_feed(pair.text, pair.signature, keys);
    if (!checked) return false;
    feed = std::move(*checked);
    return true;
  };
}

}  // namespace

std::string feed_reading_text(std::string_view reader_error) {
  return korvex_records::format(FEED_READING, reader_error);
}

// An empty path stands for having no user data folder.
std::filesystem::path feed_dir() {
  auto data = files::user_data_folder();
  if (!data) return {};
  return *data / FEED_FOLDER;
}

korvex::Result<Feed, std::string> verify_feed(std::string_view text, std::string_view signature,
                                              std::span<const std::string_view> keys) {
  // The signature is checked against the text exactly as given and before any parsing, so text
  // that none of the keys signed never reaches the reader. Only the signature is trimmed, since
  // trimming the text would change the signed bytes.
  if (!find_verifying_key(keys, text, korvex_records::text::trim_white_space(signature))) {
    return korvex::Err{std::string(FEED_NOT_SIGNED)};
  }
  auto feed = Feed::from_toml(text);
  if (!feed) return korvex::Err{feed_reading_text(feed.error().render())};
  return std::move(*feed);
}

std::optional<Feed> read_feed(const std::filesystem::path& folder, std::span<const std::string_view> keys) {
  std::optional<Feed> feed;
  // The check leaves the parsed feed in `feed`, so the pair returned here only tells whether one
  // passed. The reason for a failure is dropped.
  const auto pair = read_signed_pair(folder, FEED_FILE, FEED_CAP, passing_feed(keys, feed));
  if (!pair) return std::nullopt;
  return feed;
}

korvex::Result<StoredFeed, std::string> store_feed(const std::filesystem::path& folder, std::string_view text,
                                                   std::string_view signature, std::span<const std::string_view> keys) {
  // Checked before the folder is touched, so a refused feed leaves the kept one as it was.
  auto feed = verify_feed(text, signature, keys);
  if (!feed) return korvex::Err{std::move(feed).error()};
  std::optional<Feed> held_feed;
  const SignedPair next{std::string(text), std::string(korvex_records::text::trim_white_space(signature))};
  auto written = replace_signed_pair(
      folder, FEED_FILE, next, FEED_CAP, passing_feed(keys, held_feed), [&](const std::optional<SignedPair>& held) {
        // True keeps the held pair. held_feed is set only by a passing check, so a held pair that
        // fails it can't hold back the new one.
        return held && held_feed && held_sequence_stays(held_feed->sequence, feed->sequence, SameSequence::held_stays);
      });
  if (!written) return korvex::Err{std::move(written).error().text};
  // This relies on false coming back only when the lambda above answered true, which needs
  // held_feed to be set.
  if (!*written) return StoredFeed{std::move(*held_feed), false};
  return StoredFeed{std::move(*feed), true};
}

}  // namespace korvex_content::publish
