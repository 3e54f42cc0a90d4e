// The signed feed: the check, the held copy and its replacement by sequence,
// torn pairs (a failure between the two files, a reader in another process
// while a writer replaces the pair, a writer that dies at any point of a
// rewrite), and trust levels with the tests' maker.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "korvex/content/publish/feed_store.hpp"
#include "korvex/content/publish/signed_pair.hpp"
#include "korvex/content/publish/trust.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/faults.hpp"
#include "korvex/testing/folder_tree.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "test_signer.hpp"

namespace {

namespace fs = std::filesystem;
namespace publish = korvex_content::publish;
namespace files = korvex_platform::files;
using korvex_content::testing::TestSigner;
using publish::TrustLevel;

std::string feed_text(std::uint64_t sequence, std::string_view author_key = "", std::string_view author = "Ann") {
  std::string text = "sequence = " + std::to_string(sequence) + "\nissued = \"2026-01-01\"\n";
  if (!author_key.empty()) {
    text += "\n[[verified]]\nkey = \"" + std::string(author_key) + "\"\nname = \"" + std::string(author) + "\"\n";
  }
  return text;
}

std::string read(const fs::path& path) { return files::read_whole(path).value_or(std::string("<unreadable>")); }

class FeedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = korvex_testing::scratch_folder("korvex-feed");
    local_.emplace("LOCALAPPDATA", files::utf8_from_path(root_ / "local"));
    folder_ = publish::feed_dir();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  korvex::Result<publish::StoredFeed, std::string> store(const std::string& text, const TestSigner& by,
                                                         std::string_view suffix = "\n") {
    return publish::store_feed(folder_, text, by.sign(text) + std::string(suffix), keys());
  }
  std::optional<publish::Feed> held() const { return publish::read_feed(folder_, keys()); }
  std::span<const std::string_view> keys() const { return {&maker_key_, 1}; }

  fs::path root_;
  fs::path folder_;
  std::optional<korvex_testing::ScopedVariable> local_;
  TestSigner maker_{7, "Korvex"};
  TestSigner author_{8, "Ann"};
  std::string_view maker_key_ = maker_.key();
};

TEST_F(FeedStore, TheFeedFolderIsInTheUserDataFolder) {
  EXPECT_EQ(folder_, root_ / "local" / "Korvex" / "feed");
  EXPECT_FALSE(held());  // nothing held, nothing made
  EXPECT_FALSE(fs::exists(root_ / "local"));
}

TEST_F(FeedStore, CheckRefusesBeforeItReads) {
  const std::string text = feed_text(3);
  struct Case {
    std::string text, signature, error;  // an empty error: accepted
  };
  const Case cases[] = {
      {text, maker_.sign(text), ""},
      {text, " \t" + maker_.sign(text) + "\r\n", ""},
      {text, "", std::string(publish::FEED_NOT_SIGNED)},
      {text, " \n ", std::string(publish::FEED_NOT_SIGNED)},
      {text, author_.sign(text), std::string(publish::FEED_NOT_SIGNED)},
      {text + "\n", maker_.sign(text), std::string(publish::FEED_NOT_SIGNED)},
      {"sequence = [", maker_.sign("sequence = ["), "the feed: TOML parse error at line 1, column "},
      {"sequence = 1\npackage = []\n", maker_.sign("sequence = 1\npackage = []\n"),
       "the feed: TOML parse error at line 2, column 1"},
  };
  for (const Case& c : cases) {
    auto feed = publish::verify_feed(c.text, c.signature, keys());
    if (c.error.empty()) {
      ASSERT_TRUE(feed) << feed.error();
      EXPECT_EQ(feed->sequence, 3u);
    } else {
      ASSERT_FALSE(feed) << c.text;
      EXPECT_TRUE(feed.error().starts_with(c.error)) << feed.error();
    }
  }
  // The maker's real key is the default: a test signer's feed is refused.
  EXPECT_EQ(publish::verify_feed(text, maker_.sign(text)).error(), publish::FEED_NOT_SIGNED);
}

TEST_F(FeedStore, OnlyAGreaterSequenceReplacesTheHeldFeed) {
  auto first = store(feed_text(5), maker_, "\n");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->changed);
  EXPECT_EQ(read(folder_ / "feed.toml"), feed_text(5));
  EXPECT_EQ(read(folder_ / "feed.toml.sig"), maker_.sign(feed_text(5)));  // without its line feed

  struct Case {
    std::uint64_t sequence;
    bool changed;
    std::uint64_t held;
  };
  const Case cases[] = {{5, false, 5}, {4, false, 5}, {0, false, 5}, {6, true, 6}, {6, false, 6}, {9, true, 9}};
  for (const Case& c : cases) {
    const std::string text = feed_text(c.sequence, author_.key(), "seq " + std::to_string(c.sequence));
    auto stored = store(text, maker_);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->changed, c.changed) << c.sequence;
    EXPECT_EQ(stored->feed.sequence, c.held) << c.sequence;
    ASSERT_TRUE(held());
    EXPECT_EQ(held()->sequence, c.held) << c.sequence;
  }
  // A refused feed writes nothing and says why.
  auto forged = store(feed_text(99), author_);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error(), publish::FEED_NOT_SIGNED);
  EXPECT_EQ(held()->sequence, 9u);
  // The folder holds the pair alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

TEST_F(FeedStore, AHeldPairThatFailsItsCheckCountsAsAbsent) {
  ASSERT_TRUE(store(feed_text(8), maker_));
  ASSERT_TRUE(files::write_whole(folder_ / "feed.toml", feed_text(80)));
  EXPECT_FALSE(held());
  auto lower = store(feed_text(2), maker_);
  ASSERT_TRUE(lower) << lower.error();
  EXPECT_TRUE(lower->changed);
  EXPECT_EQ(held()->sequence, 2u);
}

TEST_F(FeedStore, AHeldFileThatIsALinkCountsAsAbsent) {
  ASSERT_TRUE(store(feed_text(8), maker_));
  const fs::path elsewhere = root_ / "elsewhere.toml";
  fs::rename(folder_ / "feed.toml", elsewhere);
  if (auto made = korvex_testing::file_link(folder_ / "feed.toml", elsewhere); !made) GTEST_SKIP() << made.error();
  EXPECT_FALSE(held());
}

TEST_F(FeedStore, AFolderThatCantBeMadeIsNamed) {
  fs::create_directories(folder_.parent_path());
  ASSERT_TRUE(files::write_whole(folder_, "a file where the folder goes"));
  auto stored = store(feed_text(1), maker_);
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().starts_with(files::path_text(folder_) + ": ")) << stored.error();
}

// The signature file can't be replaced: on Linux past a file size limit, on
// Windows because it is held open without leave to delete it. The feed text
// was written by then.
TEST_F(FeedStore, AFailureBetweenTheTwoFilesLeavesTheOldPairInUse) {
  ASSERT_TRUE(store(feed_text(5), maker_));
  std::optional<korvex::Result<korvex_testing::FileSizeLimit, std::string>> limit;
  std::optional<std::ifstream> held_open;
  if (fs::path::preferred_separator == '/') {
    limit.emplace(korvex_testing::FileSizeLimit::start(100));  // the feed text fits, its signature doesn't
    if (!*limit) GTEST_SKIP() << limit->error();
  } else {
    held_open.emplace(folder_ / "feed.toml.sig");
  }

  auto newer = store(feed_text(6), maker_);
  held_open.reset();
  ASSERT_FALSE(newer) << "nothing failed: the fault could not be injected here";
  auto kept = held();
  ASSERT_TRUE(kept) << "the failed write left no feed";
  EXPECT_EQ(kept->sequence, 5u);
  EXPECT_EQ(read(folder_ / "feed.toml"), feed_text(5));

  // An older feed offered next is still refused.
  auto older = store(feed_text(4), maker_);
  ASSERT_TRUE(older) << older.error();
  EXPECT_FALSE(older->changed);
  EXPECT_EQ(older->feed.sequence, 5u);
}

// Reading makes nothing beside the feed folder: not the lock file, whether
// the folder holds a pair, a torn one or none, current or previous; the first
// store makes the lock, and a read after it uses it without making more.
TEST_F(FeedStore, ReadingLeavesNoLockFile) {
  const fs::path lock = folder_.parent_path() / "feed.lock";
  const fs::path previous = publish::previous_pair_folder(folder_);
  const std::string five = feed_text(5), six = feed_text(6);
  struct Case {
    const char* held;
    std::string text, signature, previous_text, previous_signature;
    std::optional<std::uint64_t> found;
  };
  const Case cases[] = {
      {"a pair", five, maker_.sign(five), "", "", 5},
      {"a torn pair over a previous one", six, maker_.sign(five), five, maker_.sign(five), 5},
      {"a torn pair alone", six, maker_.sign(five), "", "", std::nullopt},
      {"nothing", "", "", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    std::error_code ignored;
    fs::remove_all(folder_.parent_path(), ignored);
    fs::create_directories(folder_);
    const auto put = [](const fs::path& path, const std::string& bytes) {
      if (bytes.empty()) return;
      fs::create_directories(path.parent_path());
      ASSERT_TRUE(files::write_whole(path, bytes));
    };
    put(folder_ / "feed.toml", c.text);
    put(folder_ / "feed.toml.sig", c.signature);
    put(previous / "feed.toml", c.previous_text);
    put(previous / "feed.toml.sig", c.previous_signature);
    const auto before = korvex_testing::folder_tree(folder_.parent_path());
    auto kept = held();
    EXPECT_EQ(kept ? std::optional(kept->sequence) : std::nullopt, c.found);
    EXPECT_EQ(korvex_testing::folder_tree(folder_.parent_path()), before);
    EXPECT_FALSE(fs::exists(lock));
  }
  ASSERT_TRUE(store(feed_text(7), maker_));
  ASSERT_TRUE(fs::is_regular_file(lock));
  const auto stored = korvex_testing::folder_tree(folder_.parent_path());
  EXPECT_EQ(held()->sequence, 7u);
  EXPECT_EQ(korvex_testing::folder_tree(folder_.parent_path()), stored);
}

// A writer that begins while a reader without a lock file reads: the reader
// meets a torn pair, and reads again under the lock the writer made, finding
// the writer's whole pair rather than none.
TEST_F(FeedStore, AReadThatMeetsAWriterWithoutALockFileReadsAgainUnderIt) {
  fs::create_directories(folder_);
  ASSERT_TRUE(files::write_whole(folder_ / "pair", "new"));
  ASSERT_TRUE(files::write_whole(folder_ / "pair.sig", "signed old"));
  const fs::path lock = folder_.parent_path() / "feed.lock";
  int checks = 0;
  const publish::PairCheck passes = [&](const publish::SignedPair& pair) {
    if (++checks == 1) {
      // The writer: it makes the lock file and holds it while it writes
      // (it doesn't wait: the reader holds no lock).
      EXPECT_FALSE(fs::exists(lock));
      auto held = files::FileLock::try_take(lock);
      EXPECT_TRUE(held) << held.error().text;
      EXPECT_TRUE(files::write_whole(folder_ / "pair.sig", "signed new"));
    }
    return pair.signature == "signed " + pair.text;
  };
  auto pair = publish::read_signed_pair(folder_, "pair", 100, passes);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->text, "new");
  EXPECT_EQ(checks, 2);
}

// One process stores rising feeds while another reads the held one, 10,000
// times or for 60 s, whichever ends first: a reader never finds none. The
// reads start once the writer has stored, and a busy machine makes fewer of
// them in the time (a handful at the least), never a failed one.
TEST_F(FeedStore, AReaderInAnotherProcessNeverMeetsAHalfWrittenPair) {
  constexpr int LEAST_READS = 5;
  constexpr int MOST_READS = 10000;
  constexpr int READING_SECONDS = 60;
  ASSERT_TRUE(store(feed_text(1), maker_));
  const std::string child = korvex_testing::sibling_program("feed_child");
  const std::string stop = files::utf8_from_path(root_ / "stop");
  auto writer = korvex_testing::ChildProcess::start(child, {"write", files::utf8_from_path(folder_), "2", stop});
  ASSERT_TRUE(writer) << writer.error();
  const bool stored = korvex_testing::eventually(
      [&] {
        auto feed = held();
        return feed && feed->sequence > 1;
      },
      std::chrono::seconds(120));
  std::optional<int> read_exit;
  if (stored) {
    auto reader =
        korvex_testing::ChildProcess::start(child, {"read", files::utf8_from_path(folder_), std::to_string(LEAST_READS),
                                                    std::to_string(MOST_READS), std::to_string(READING_SECONDS)});
    ASSERT_TRUE(reader) << reader.error();
    // The reader ends itself after its time; this is the last resort for one
    // that hangs.
    read_exit = reader->wait_for(std::chrono::seconds(READING_SECONDS + 120));
  }
  ASSERT_TRUE(files::write_whole(root_ / "stop", ""));
  const auto write_exit = writer->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(stored) << "the writer stored no feed";
  ASSERT_TRUE(read_exit) << "the reader did not finish";
  EXPECT_EQ(*read_exit, 0) << "a read found no feed";
  ASSERT_TRUE(write_exit);
  EXPECT_EQ(*write_exit, 0) << "a store failed";
  auto last = held();
  ASSERT_TRUE(last);
  EXPECT_GT(last->sequence, 1u);
}

// Where a store of feed 6 over feed 5 (feed 4 kept before it) may die, the
// files as it leaves them: the current pair, then the previous pair beside
// the folder ("" for a file not there). A reader gets the old feed or the
// new one, an older feed offered next is refused, and a newer one is taken
// with the held feed kept as its previous pair.
TEST_F(FeedStore, EveryTornStateOfARewriteReadsAsTheOldFeedOrTheNew) {
  const std::string four = feed_text(4), five = feed_text(5), six = feed_text(6);
  const std::string sig4 = maker_.sign(four), sig5 = maker_.sign(five), sig6 = maker_.sign(six);
  const fs::path previous = publish::previous_pair_folder(folder_);
  EXPECT_EQ(previous, folder_.parent_path() / "feed.prev");
  struct Case {
    const char* moment;
    std::string text, signature, previous_text, previous_signature;
    std::optional<std::uint64_t> held;
  };
  const Case cases[] = {
      {"before the store", five, sig5, four, sig4, 5},
      {"the previous text copied", five, sig5, five, sig4, 5},
      {"the previous pair copied", five, sig5, five, sig5, 5},
      {"the new text written", six, sig5, five, sig5, 5},
      {"the new pair written", six, sig6, five, sig5, 6},
      {"a torn pair rewritten, its text", six, "", five, sig5, 5},
      {"no previous pair yet, the previous text copied", five, sig5, five, "", 5},
      {"the first store, its text alone", six, "", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    fs::remove_all(previous, ignored);
    fs::create_directories(folder_);
    const auto put = [](const fs::path& path, const std::string& bytes) {
      if (bytes.empty()) return;
      ASSERT_TRUE(files::write_whole(path, bytes));
    };
    put(folder_ / "feed.toml", c.text);
    put(folder_ / "feed.toml.sig", c.signature);
    if (!c.previous_text.empty() || !c.previous_signature.empty()) fs::create_directories(previous);
    put(previous / "feed.toml", c.previous_text);
    put(previous / "feed.toml.sig", c.previous_signature);

    auto kept = held();
    ASSERT_EQ(kept.has_value(), c.held.has_value());
    if (!c.held) continue;  // nothing was held before the store, nor after
    EXPECT_EQ(kept->sequence, *c.held);
    for (std::uint64_t offered : {*c.held - 1, *c.held}) {
      auto older = store(feed_text(offered), maker_);
      ASSERT_TRUE(older) << older.error();
      EXPECT_FALSE(older->changed) << offered;
      EXPECT_EQ(older->feed.sequence, *c.held) << offered;
    }
    auto newer = store(feed_text(7), maker_);
    ASSERT_TRUE(newer) << newer.error();
    EXPECT_TRUE(newer->changed);
    EXPECT_EQ(held()->sequence, 7u);
    EXPECT_EQ(read(folder_ / "feed.toml"), feed_text(7));
    EXPECT_EQ(read(folder_ / "feed.toml.sig"), maker_.sign(feed_text(7)));
    auto floor = publish::read_feed(previous, keys());
    ASSERT_TRUE(floor) << "the previous pair holds no feed";
    EXPECT_EQ(floor->sequence, *c.held);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
  }
}

// The copy of the held pair can't be made (its folder's place is taken by a
// file): nothing else is written, and the held pair stays in use.
TEST_F(FeedStore, AHeldPairThatCantBeKeptIsNotReplaced) {
  ASSERT_TRUE(store(feed_text(5), maker_));
  const fs::path previous = publish::previous_pair_folder(folder_);
  ASSERT_TRUE(files::write_whole(previous, "a file where the folder goes"));
  auto newer = store(feed_text(6), maker_);
  ASSERT_FALSE(newer);
  EXPECT_TRUE(newer.error().starts_with(files::path_text(previous) + ": ")) << newer.error();
  EXPECT_EQ(held()->sequence, 5u);
  EXPECT_EQ(read(folder_ / "feed.toml"), feed_text(5));
}

// Links another program left beside the feed or in it: the feed folder, the
// previous pair's folder, the lock file and a file of either pair, each
// leading outside. Storing a newer feed is refused with the sentence naming
// the link, reading never makes or changes anything outside, and nothing
// outside is read as the feed, written or locked.
TEST_F(FeedStore, LinksBesideTheFeedAreNeverFollowed) {
  const fs::path base = folder_.parent_path();
  const fs::path outside = root_ / "outside";
  const fs::path previous = publish::previous_pair_folder(folder_);
  const auto refused = [](const fs::path& path) {
    return files::path_text(path) + " is a link or a junction, and Korvex neither follows nor replaces links there";
  };
  struct Case {
    std::string name;
    fs::path at;      // replaced by the link
    fs::path target;  // what it leads to, outside
    bool folder;
    std::optional<std::uint64_t> held;  // what reading finds with the link in place
  };
  const Case cases[] = {
      {"the previous pair's folder", previous, outside / "old", true, 5},
      {"a file of the previous pair", previous / "feed.toml", outside / "old" / "feed.toml", false, 5},
      {"the lock file", base / "feed.lock", outside / "feed.lock", false, 5},
      {"a file of the current pair", folder_ / "feed.toml", outside / "old" / "feed.toml", false, 4},
      {"the feed folder", folder_, outside / "old", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(base, ignored);
    fs::remove_all(outside, ignored);
    // Feed 4, then 5 over it: 5 is current, 4 the previous pair.
    ASSERT_TRUE(store(feed_text(4), maker_));
    ASSERT_TRUE(store(feed_text(5), maker_));
    // Outside: a feed 9 signed by the maker, which a link would make the held one.
    fs::create_directories(outside / "old");
    ASSERT_TRUE(files::write_whole(outside / "old" / "feed.toml", feed_text(9)));
    ASSERT_TRUE(files::write_whole(outside / "old" / "feed.toml.sig", maker_.sign(feed_text(9))));
    fs::remove_all(c.at, ignored);
    auto made = c.folder ? korvex_testing::folder_link(c.at, c.target) : korvex_testing::file_link(c.at, c.target);
    if (!made) GTEST_SKIP() << made.error();
    const auto before = korvex_testing::folder_tree(outside);

    auto kept = held();
    EXPECT_EQ(kept ? std::optional(kept->sequence) : std::nullopt, c.held);
    EXPECT_EQ(korvex_testing::folder_tree(outside), before);

    auto newer = store(feed_text(6), maker_);
    EXPECT_EQ(newer ? std::string("stored") : newer.error(), refused(c.at));
    EXPECT_EQ(korvex_testing::folder_tree(outside), before);
  }
}

// Another process stores rising feeds without a pause and is killed at a
// different moment each round: what it leaves reads as a feed at least as new
// as the last one seen, and an older feed offered next is still refused.
TEST_F(FeedStore, AWriterKilledMidRewriteLeavesTheOldFeedOrTheNew) {
  ASSERT_TRUE(store(feed_text(1), maker_));
  const std::string child = korvex_testing::sibling_program("feed_child");
  std::uint64_t seen = 1;
  int torn = 0;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    auto writer =
        korvex_testing::ChildProcess::start(child, {"churn", files::utf8_from_path(folder_), std::to_string(seen + 1)});
    ASSERT_TRUE(writer) << writer.error();
    // A couple of stores in, the kill falls wherever the writer happens to be.
    ASSERT_TRUE(korvex_testing::eventually(
        [&] {
          auto feed = held();
          return feed && feed->sequence >= seen + 2;
        },
        std::chrono::seconds(60)));
    // Reading takes the lock, which the writer then waits for: the kill is
    // put off by a spin that leaves the writer be, longer each round.
    const auto until = std::chrono::steady_clock::now() + round * std::chrono::microseconds(300);
    while (std::chrono::steady_clock::now() < until) {
    }
    writer->kill();
    ASSERT_TRUE(writer->wait_for(std::chrono::seconds(30)));

    auto left = held();
    ASSERT_TRUE(left) << "the killed rewrite left no feed";
    EXPECT_GE(left->sequence, seen + 2);
    if (!publish::verify_feed(read(folder_ / "feed.toml"), read(folder_ / "feed.toml.sig"), keys())) ++torn;
    auto older = store(feed_text(left->sequence - 1), maker_);
    ASSERT_TRUE(older) << older.error();
    EXPECT_FALSE(older->changed);
    EXPECT_EQ(older->feed.sequence, left->sequence);
    seen = left->sequence;
  }
  // How often a kill tore the current pair: the previous one stood in then.
  RecordProperty("torn", torn);
}

TEST(Trust, LevelsWordsAndSentences) {
  const TestSigner maker(7, "Korvex");
  const std::string maker_key = maker.key();
  std::string upper_maker = maker_key;
  for (char& c : upper_maker) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string other(64, 'c');
  publish::Feed feed;
  feed.verified = {{maker_key, "Also listed"}, {other, "Cy"}, {other, "Second Cy"}, {upper_maker, "Loud"}};
  auto signed_by = [](std::string key, std::string name = "Sig") {
    return std::optional<publish::PackageSignature>(
        publish::PackageSignature{.key = std::move(key), .name = std::move(name)});
  };
  struct Case {
    const char* what;
    std::optional<publish::PackageSignature> signature;
    std::optional<publish::Feed> feed;
    TrustLevel level;
    std::string word, text;
  };
  const Case cases[] = {
      {"no signature", std::nullopt, feed, TrustLevel::unsigned_package, "unsigned", "Unsigned: nobody vouches for it"},
      {"the built-in key, listed too", signed_by(maker_key), feed, TrustLevel::official, "official",
       "Official (signed by Korvex)"},
      {"the built-in key in capitals", signed_by(upper_maker), std::nullopt, TrustLevel::community, "community",
       "Community: signed by key " + upper_maker.substr(0, 16) + " (unverified name: Sig)"},
      {"the first verified entry", signed_by(other), feed, TrustLevel::verified, "verified", "Verified author: Cy"},
      {"no feed held", signed_by(other, "Cy's key"), std::nullopt, TrustLevel::community, "community",
       "Community: signed by key cccccccccccccccc (unverified name: Cy's key)"},
      {"sixteen characters whole", signed_by(std::string(16, 'd')), feed, TrustLevel::community, "community",
       "Community: signed by key dddddddddddddddd (unverified name: Sig)"},
  };
  for (const Case& c : cases) {
    const publish::Trust trust = publish::trust_of(c.signature, c.feed, maker_key);
    EXPECT_EQ(trust.level, c.level) << c.what;
    EXPECT_EQ(publish::trust_word(trust.level), c.word) << c.what;
    EXPECT_EQ(publish::trust_text(trust), c.text) << c.what;
  }
  // The default is the maker's real key.
  EXPECT_EQ(publish::trust_of(signed_by(maker_key), std::nullopt).level, TrustLevel::community);
  EXPECT_EQ(publish::trust_of(signed_by(std::string(publish::MAKER_KEY)), std::nullopt).level, TrustLevel::official);
}

}  // namespace
