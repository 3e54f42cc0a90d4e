// `feed sign` and `feed fetch`: the signature of a feed's exact bytes, the
// note for a key that isn't official, feeds that aren't feeds, and a hub's
// feed kept on this PC only when the official key signed it and it is newer.
#include <gtest/gtest.h>

#include "korvex/cli/frame.hpp"
#include "korvex/content/publish/feed_store.hpp"
#include "publish_support.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

using namespace publish_test;
using test_support::run;

// Runs feed sign and feed fetch as whole commands inside a scratch Place, where files go by
// relative paths. The signing tests write a feed and a key, then check the signature file against
// the feed's text or make sure that none was left. The fetching tests serve a hub folder over a
// local FolderServer and compare the feed that ends up kept. Feeds from feed_text differ only in
// their sequence number, so that number alone decides which is newer.
constexpr std::string_view NOT_OFFICIAL =
    "note: this key isn't one of Korvex's official keys, so players' Korvex won't take this feed";

// The two verified entries and the one block entry are what the commands count in "(2 verified
// authors, 1 blocks)"; a change here must be carried over to those expected lines.
std::string feed_text(std::uint64_t sequence) {
  return "sequence = " + std::to_string(sequence) +
         "\nissued = \"2026-12-01\"\n\n[[verified]]\nkey = \"aa\"\nname = \"A\"\n\n[[verified]]\nkey = \"bb\"\n"
         "name = \"B\"\n\n[[block]]\npackage = \"bad\"\nreason = \"it breaks saves\"\n";
}

// An Ed25519 signature is 64 bytes, so 128 hex digits, in lower case only. A line break at the end
// would fail too.
bool is_signature_text(std::string_view text) {
  return text.size() == 128 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(PublishFeed, SignWritesTheSignatureOfTheExactBytes) {
  Place place("feed-sign");
  write("feed.toml", feed_text(7));
  write_key("official.key", official_test_key());
  auto official = run({"feed", "sign", "feed.toml", "--key", "official.key"});
  ASSERT_EQ(official.code, 0) << official.err;
  EXPECT_EQ(official.out, "signed feed 7 (2 verified authors, 1 blocks) -> feed.toml.sig\n");
  const std::string signature = read("feed.toml.sig");
  EXPECT_TRUE(is_signature_text(signature)) << signature;
  EXPECT_TRUE(publish::verify_signature(publish::public_key_text(official_test_key()), feed_text(7), signature));

  write_key("other.key", korvex_content::testing::test_key(7, "Other"));
  // A key that isn't official still signs with exit code 0 and replaces the earlier feed.toml.sig;
  // only the added note tells the two apart.
  auto other = run({"feed", "sign", "feed.toml", "--key", "other.key"});
  ASSERT_EQ(other.code, 0) << other.err;
  EXPECT_EQ(other.out,
            "signed feed 7 (2 verified authors, 1 blocks) -> feed.toml.sig\n" + std::string(NOT_OFFICIAL) + "\n");
  EXPECT_TRUE(publish::verify_signature(publish::public_key_text(korvex_content::testing::test_key(7, "Other")),
                                        feed_text(7), read("feed.toml.sig")));
}

TEST(PublishFeed, SignRefusesWhatIsntAFeed) {
  Place place("feed-sign-errors");
  write_key("official.key", official_test_key());
  write("notfeed.toml", "sequence = 1\nsomething = 2\n");
  auto refused = run({"feed", "sign", "notfeed.toml", "--key", "official.key"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(refused.err.starts_with("error: notfeed.toml: TOML parse error at line 2, column 1\n")) << refused.err;
  EXPECT_NE(refused.err.find("unknown field `something`"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists("notfeed.toml.sig"));

  // The byte E9 opens a three-byte sequence in UTF-8, but a plain t follows, so the text can't be
  // decoded.
  write("latin1.toml", "sequence = 1\nissued = \"\xe9t\xe9\"\n");
  auto latin = run({"feed", "sign", "latin1.toml", "--key", "official.key"});
  EXPECT_EQ(latin.err, "error: latin1.toml: stream did not contain valid UTF-8\n");

  // A good feed, so that the sign cases below fail because of their words and not because of the
  // file.
  write("feed.toml", feed_text(1));
  // The subcommand is matched by exact case, so Sign gets the same answer as no subcommand at all.
  // Where several things are missing, the feed's name is asked for before the key.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"feed"}, "error: expected `feed sign`\n" + std::string(publish_usage_text()) + "\n"},
      {{"feed", "Sign", "feed.toml"}, "error: expected `feed sign`\n" + std::string(publish_usage_text()) + "\n"},
      {{"feed", "sign"}, "error: expected FEED.toml\n"},
      {{"feed", "sign", "feed.toml"}, "error: feed sign needs --key OFFICIAL.key\n"},
      {{"feed", "sign", "feed.toml", "--key"}, "error: --key needs a file\n"},
      {{"feed", "fetch"}, "error: expected HUB_INDEX_URL\n"},
      {{"feed", "fetch", "http://127.0.0.1:1/index.toml", "--feed-dir"}, "error: --feed-dir needs a folder\n"},
  };
  for (const auto& [words, err] : cases) {
    auto ran = run(words);
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.err, err) << ::testing::PrintToString(words);
  }
  EXPECT_FALSE(fs::exists("feed.toml.sig"));
}

// A feed of `size` bytes: feed_text(sequence) and a comment that fills it up.
std::string feed_of_size(std::uint64_t sequence, std::size_t size) {
  std::string text = feed_text(sequence) + "# ";
  // Leaves one byte for the closing line break: with 200 bytes of text and a size of 1000, 799 are
  // filled in and the break makes 1000. The size must be larger than the text, or the unsigned
  // subtraction wraps around.
  text.append(size - text.size() - 1, 'x');
  return text + "\n";
}

// What is signed is what players read: a feed past the cap of players'
// fetches gets no signature, with the sentence the fetch gives; one at the
// cap is signed, and fetched.
TEST(PublishFeed, SignRefusesAFeedPlayersWouldntFetch) {
  Place place("feed-sign-cap");
  write_key("official.key", official_test_key());
  // signed_feed tells whether both the signing and the fetch are to succeed; the two must agree
  // for each size.
  struct Case {
    const char* what;
    std::size_t size;
    bool signed_feed;
  };
  const Case cases[] = {
      {"at the cap", publish::FEED_CAP, true},
      {"one byte over", publish::FEED_CAP + 1, false},
      {"twice the cap", 2 * publish::FEED_CAP, false},
  };
  for (const Case& c : cases) {
    // Clears the last round's signature; the one made at the cap would otherwise still lie there
    // when the next case checks that none was written.
    fs::remove_all("hub");
    write("hub/feed.toml", feed_of_size(3, c.size));
    auto signed_feed = run({"feed", "sign", "hub/feed.toml", "--key", "official.key"});
    FolderServer server(place.root() / "hub");
    const std::string index = server.address("/index.toml");
    // Runs even when signing was refused. The hub then has no signature, yet the expected error is
    // about the size, so the cap has to be noticed first.
    auto fetched = run({"feed", "fetch", index, "--feed-dir", "kept"});
    if (c.signed_feed) {
      EXPECT_EQ(signed_feed.code, 0) << c.what << ": " << signed_feed.err;
      EXPECT_EQ(fetched.code, 0) << c.what << ": " << fetched.err;
      EXPECT_EQ(read("kept/feed.toml"), feed_of_size(3, c.size)) << c.what;
      continue;
    }
    EXPECT_EQ(signed_feed.code, 1) << c.what;
    EXPECT_EQ(signed_feed.err, "error: hub/feed.toml: more than 4 MB; players' Korvex won't fetch a feed that large\n")
        << c.what;
    EXPECT_FALSE(fs::exists("hub/feed.toml.sig")) << c.what;
    // The fetch refuses it in the same words, its address in the path's place.
    EXPECT_EQ(fetched.err, "error: " + server.address("/feed.toml") + ": more than 4 MB\n") << c.what;
  }
}

TEST(PublishFeed, FetchKeepsOnlyANewerOfficialFeed) {
  Place place("feed-fetch");
  write("hub/feed.toml", feed_text(5));
  // Signed through the library and not by feed sign, so this test of the fetch doesn't lean on the
  // other command.
  write("hub/feed.toml.sig", publish::sign_bytes(official_test_key(), feed_text(5)));
  FolderServer server(place.root() / "hub");
  // No index.toml is ever written to the hub: the fetch only needs its address, to find feed.toml
  // and its signature beside it.
  const std::string index = server.address("/index.toml");

  auto first = run({"feed", "fetch", index});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "feed 5 (2 verified authors, 1 blocks): kept (newer than this PC's)\n");
  const fs::path kept = place.data() / "feed";
  EXPECT_EQ(read(kept / "feed.toml"), feed_text(5));

  // Fetching the same number again is no error: the exit code stays 0 and only the message
  // differs.
  auto same = run({"feed", "fetch", index});
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(same.out, "feed 5 (2 verified authors, 1 blocks): this PC already had it or a newer one\n");

  // A feed the official key didn't sign changes nothing.
  write("hub/feed.toml", feed_text(9));
  // Feed 9 is newer than the kept feed 5, so its signature is the only ground for refusing it.
  write("hub/feed.toml.sig", publish::sign_bytes(korvex_content::testing::test_key(7), feed_text(9)));
  auto foreign = run({"feed", "fetch", index});
  EXPECT_EQ(foreign.code, 1);
  EXPECT_EQ(foreign.err, "error: the feed isn't signed by Korvex\n");
  EXPECT_EQ(read(kept / "feed.toml"), feed_text(5));

  // Feed 6 must still count as newer: the refused feed 9 may not have left its number behind as
  // the one to beat.
  write("hub/feed.toml", feed_text(6));
  write("hub/feed.toml.sig", publish::sign_bytes(official_test_key(), feed_text(6)));
  auto newer = run({"feed", "fetch", index});
  ASSERT_EQ(newer.code, 0) << newer.err;
  EXPECT_EQ(newer.out, "feed 6 (2 verified authors, 1 blocks): kept (newer than this PC's)\n");
  EXPECT_EQ(read(kept / "feed.toml"), feed_text(6));

  // Newer is judged against the folder in use: feed 6 is already kept in the usual place, yet the
  // empty folder named here still gets it, together with its signature.
  auto elsewhere = run({"feed", "fetch", index, "--feed-dir", "mine"});
  ASSERT_EQ(elsewhere.code, 0) << elsewhere.err;
  EXPECT_EQ(read("mine/feed.toml"), feed_text(6));
  EXPECT_EQ(read("mine/feed.toml.sig"), publish::sign_bytes(official_test_key(), feed_text(6)));
}

}  // namespace
}  // namespace korvex_cli
