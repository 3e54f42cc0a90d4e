// feed.toml: every record refuses keys it doesn't know, `sequence` takes the
// whole u64 range, texts only strings; and the search for the key that signed
// a text.
#include <gtest/gtest.h>

#include <array>

#include "korvex/content/publish/feed.hpp"
#include "support/record_checks.hpp"
#include "test_signer.hpp"

namespace {

namespace publish = korvex_content::publish;
using korvex_content::testing::Failure;
using publish::Block;
using publish::Feed;
using publish::Verified;

// The reader lists the known keys of a record in a fixed order, so a key added to the feed or
// moved in it changes this text. `Verified` has only two keys and gets another wording, "expected
// `key` or `name`", written out in its row below.
constexpr std::string_view FEED_KEYS = "expected one of `sequence`, `issued`, `verified`, `block`";
constexpr std::string_view BLOCK_KEYS = "expected one of `router`, `package`, `versions`, `reason`";

TEST(FeedToml, ReadsEveryRecord) {
  auto only_sequence = Feed::from_toml("sequence = 0\n");
  // ASSERT_TRUE leaves the test on failure, which keeps the dereference on the next line from
  // touching a result that holds an error.
  ASSERT_TRUE(only_sequence) << only_sequence.error().render();
  // Equality with a default Feed shows that `sequence` alone is enough, that its default is 0 and
  // that each key left out reads as empty.
  EXPECT_EQ(*only_sequence, Feed{});

  // Key order inside a record is free: `issued` comes before `sequence`, and the second verified
  // entry has its two keys swapped. The sequence is 2^64 - 1, above what a signed 64-bit integer
  // holds, so a reader that goes through int64 would fail here.
  auto feed = Feed::from_toml(R"(
issued = "2026-12-01"
sequence = 18446744073709551615

[[verified]]
name = "Mo"
key = "ABcd "

[[verified]]
key = "ABcd "
name = "Jo"

[[block]]
router = "yard"
versions = ["1.2"]
reason = "it crashes"

[[block]]
reason = "fits nothing"

[[block]]
package = "shed"
router = "shed.a"
reason = "both"
)");
  ASSERT_TRUE(feed) << feed.error().render();
  // The two verified entries share one key and both must stay, neither merged nor refused. In a
  // block only `reason` is required; the fields not named here compare against their defaults.
  const Feed expected{
      .sequence = UINT64_MAX,
      .issued = "2026-12-01",
      .verified = {{.key = "ABcd ", .name = "Mo"}, {.key = "ABcd ", .name = "Jo"}},  // taken byte for byte, in order
      .block = {{.router = "yard", .versions = {"1.2"}, .reason = "it crashes"},
                {.reason = "fits nothing"},
                {.router = "shed.a", .package = "shed", .reason = "both"}},
  };
  EXPECT_EQ(*feed, expected);

  // Inline tables as elements read the same.
  auto inline_tables = Feed::from_toml(
      "sequence = 1\nverified = [{ key = \"k\", name = \"n\" }]\nblock = [{ reason = \"r\", versions = [] }]\n");
  ASSERT_TRUE(inline_tables) << inline_tables.error().render();
  // The text gives `versions = []` while the expected block doesn't name versions: an empty list
  // and a missing one read alike.
  EXPECT_EQ(*inline_tables, (Feed{.sequence = 1, .verified = {{"k", "n"}}, .block = {{.reason = "r"}}}));
}

// An array fills a record by position, key then name, or router, package, versions, reason. Keys
// that a table may leave out must be present here: the failure table below refuses a block of
// three values and a verified entry of one.
TEST(FeedToml, ArrayFormNeedsEveryValue) {
  auto read =
      Feed::from_toml("sequence = 2\nverified = [[\"k\", \"n\"]]\nblock = [[\"r\", \"p\", [\"1\"], \"why\"]]\n");
  ASSERT_TRUE(read) << read.error().render();
  EXPECT_EQ(*read, (Feed{.sequence = 2,
                         .verified = {{"k", "n"}},
                         .block = {{.router = "r", .package = "p", .versions = {"1"}, .reason = "why"}}}));
}

TEST(FeedToml, FailuresNameTheirKeyAndPlace) {
  const Failure cases[] = {
      {"", "missing field `sequence`", {}, "TOML parse error at line 1, column 1"},
      {"issued = \"x\"\n[[block]]\nreason = \"r\"\n",
       "missing field `sequence`",
       {},
       "TOML parse error at line 1, column 1"},
      {"sequence = -1\n",
       "invalid value: integer `-1`, expected u64",
       {"sequence"},
       "TOML parse error at line 1, column 12"},
      {"sequence = 18446744073709551616\n",
       "invalid value: integer `18446744073709551616` as i128, expected u64",
       {"sequence"},
       "TOML parse error at line 1, column 12"},
      {"sequence = 1.5\n",
       "invalid type: floating point `1.5`, expected u64",
       {"sequence"},
       "TOML parse error at line 1, column 12"},
      {"sequence = \"1\"\n",
       "invalid type: string \"1\", expected u64",
       {"sequence"},
       "TOML parse error at line 1, column 12"},
      {"sequence = 1\nissued = 2026-12-01\n",
       "invalid type: map, expected a string",
       {"issued"},
       "TOML parse error at line 2, column 10"},
      {"sequence = 1\nnote = \"x\"\n",
       "unknown field `note`, " + std::string(FEED_KEYS),
       {},
       "TOML parse error at line 2, column 1"},
      {"Sequence = 1\n",
       "unknown field `Sequence`, " + std::string(FEED_KEYS),
       {},
       "TOML parse error at line 1, column 1"},
      {"sequence = 1\n[[verified]]\nkey = \"k\"\nname = \"n\"\nsince = \"2026\"\n",
       "unknown field `since`, expected `key` or `name`",
       {"verified"},
       "TOML parse error at line 5, column 1"},
      {"sequence = 1\n[[verified]]\nname = \"n\"\n",
       "missing field `key`",
       {"verified"},
       "TOML parse error at line 2, column 1"},
      {"sequence = 1\n[[verified]]\nkey = \"k\"\n",
       "missing field `name`",
       {"verified"},
       "TOML parse error at line 2, column 1"},
      {"sequence = 1\n[[block]]\nrouter = \"r\"\nversion = [\"1\"]\nreason = \"x\"\n",
       "unknown field `version`, " + std::string(BLOCK_KEYS),
       {"block"},
       "TOML parse error at line 4, column 1"},
      {"sequence = 1\n[[block]]\nrouter = \"r\"\n",
       "missing field `reason`",
       {"block"},
       "TOML parse error at line 2, column 1"},
      {"sequence = 1\n[[block]]\nreason = \"r\"\nversions = \"1.2\"\n",
       "invalid type: string \"1.2\", expected a sequence",
       {"block", "versions"},
       "TOML parse error at line 4, column 12"},
      {"sequence = 1\n[[block]]\nreason = \"r\"\nrouter = 5\n",
       "invalid type: integer `5`, expected a string",
       {"block", "router"},
       "TOML parse error at line 4, column 10"},
      {"sequence = 1\nverified = \"k\"\n",
       "invalid type: string \"k\", expected a sequence",
       {"verified"},
       "TOML parse error at line 2, column 12"},
      {"sequence = 1\nverified = [\"k\"]\n",
       "invalid type: string \"k\", expected struct Verified",
       {"verified"},
       "TOML parse error at line 2, column 13"},
      {"sequence = 1\nblock = [5]\n",
       "invalid type: integer `5`, expected struct Block",
       {"block"},
       "TOML parse error at line 2, column 10"},
      {"sequence = 1\nverified = [[\"k\"]]\n",
       "invalid length 1, expected struct Verified with 2 elements",
       {"verified"},
       "TOML parse error at line 2, column 13"},
      {"sequence = 1\nblock = [[\"r\", \"p\", []]]\n",
       "invalid length 3, expected struct Block with 4 elements",
       {"block"},
       "TOML parse error at line 2, column 10"},
      {"sequence = 1\nsequence = 2\n", "duplicate key", {}, "TOML parse error at line 2, column 1"},
  };
  korvex_content::testing::expect_failures([](std::string_view text) { return Feed::from_toml(text); }, cases);
  // A date reaches the reader as a map, as the `issued` row shows, and a record is read from a map
  // too, so a date in a record's place must still be refused. Only the refusal is checked, not its
  // wording.
  EXPECT_FALSE(Feed::from_toml("sequence = 1\nblock = [2026-12-01]\n"));
  EXPECT_FALSE(Feed::from_toml("sequence = 1\nverified = [1979-05-27T07:32:00Z]\n"));
}

TEST(FeedToml, RenderedErrorShowsTheLine) {
  auto read = Feed::from_toml("sequence = 3\n[[block]]\nrouter = \"yard\"\nversion = [\"1.2\"]\nreason = \"x\"\n");
  ASSERT_FALSE(read);
  // The whole rendering is compared, final line feed included. The line number counts from the
  // start of the text, not of the block, and the seven carets cover the key `version` alone, not
  // its value.
  EXPECT_EQ(read.error().render(),
            "TOML parse error at line 4, column 1\n"
            "  |\n"
            "4 | version = [\"1.2\"]\n"
            "  | ^^^^^^^\n"
            "unknown field `version`, " +
                std::string(BLOCK_KEYS) + "\n");
}

TEST(FindVerifyingKey, TakesTheFirstKeyThatVerifies) {
  const korvex_content::testing::TestSigner signer(7), other(8);
  const std::string message = "sequence = 4\n";
  const std::string signature = signer.sign(message);
  // A key added to this list makes the expectation fail, so the test has to change with it.
  // Searching the empty list finds nothing, even for a valid signature.
  EXPECT_TRUE(publish::FURTHER_FEED_KEYS.empty());
  EXPECT_FALSE(publish::find_verifying_key(publish::FURTHER_FEED_KEYS, message, signature));

  const std::string padded = " " + signer.key() + "\n";
  const std::string upper = [&] {
    std::string s = signer.key();
    // std::toupper is undefined for negative values other than EOF, hence the step through
    // unsigned char.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  // `keys` and `found` are views, so the strings they point into must live until the loop ends.
  // `signature` and `message` own their text because some rows build it on the spot.
  struct Case {
    std::vector<std::string_view> keys;
    std::string signature;
    std::string message;
    std::optional<std::string_view> found;
  };
  // Neither of these may end the search: the first row puts both ahead of the key that verifies.
  const std::string malformed = "not a key";
  const std::string off_curve(64, 'f');
  // White space around a key or signature and capitals in a key are tolerated, but the message
  // counts byte for byte: one added space or a CRLF ending finds no key. A signature cut to 127
  // characters finds none either.
  const Case cases[] = {
      {{malformed, off_curve, other.key(), signer.key()}, signature, message, signer.key()},
      {{padded, upper, signer.key()}, signature, message, padded},  // the first, as it stood
      {{upper}, "\t" + signature + "\r\n", message, upper},
      {{signer.key()}, signature.substr(0, 127), message, std::nullopt},
      {{signer.key()}, signature, message + " ", std::nullopt},
      {{signer.key()}, signature, "sequence = 4\r\n", std::nullopt},
      {{other.key(), malformed}, signature, message, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = publish::find_verifying_key(c.keys, c.message, c.signature);
    EXPECT_EQ(found, c.found);
    // EXPECT_EQ doesn't stop the test, so both sides are checked before they are dereferenced.
    if (found && c.found) {
      // Comparing the views above only compares characters; comparing the pointers shows that the
      // result refers to the entry in the list and not to a trimmed or lowercased copy.
      EXPECT_EQ(found->data(), c.found->data());  // the list's own text
    }
  }
}

}  // namespace
