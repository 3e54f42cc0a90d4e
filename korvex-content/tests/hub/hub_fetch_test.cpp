// Hub indexes: signatures, the cache folder, and fetching from files and from a
// loopback HTTP server with the kept copy standing in.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "korvex/content/digest.hpp"
#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/publish/signed_pair.hpp"
#include "korvex/content/publish/feed_store.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/network/http.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/loopback_server.hpp"
#include "korvex/testing/scratch.hpp"
#include "test_signer.hpp"

namespace {

namespace fs = std::filesystem;
namespace hub = korvex_content::hub;
namespace publish = korvex_content::publish;
namespace files = korvex_platform::files;
using korvex_content::testing::TestSigner;
using korvex_testing::Connection;
using korvex_testing::HttpRequest;
using korvex_testing::LoopbackServer;

std::string index_text(std::uint64_t sequence, std::string_view name = "Main") {
  return "name = \"" + std::string(name) + "\"\nsequence = " + std::to_string(sequence) +
         "\n\n[[package]]\nid = \"yard\"\nname = \"Yard\"\nversion = \"1.0\"\nkey = \"k\"\n"
         "file = \"packages/yard-1.0.korvex\"\nsha256 = \"00\"\nsize = 1\n";
}

std::string read(const fs::path& path) { return files::read_whole(path).value_or(std::string("<unreadable>")); }

// A private user data folder for each test.
class HubFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = korvex_testing::scratch_folder("korvex-hub");
    local_.emplace("LOCALAPPDATA", (root_ / "local").string());
    fs::create_directories(root_ / "hub");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Publishes an index in the local hub folder, signed by `by`.
  std::string publish_local(const std::string& text, const TestSigner& by, std::string_view signature_suffix = "\n") {
    EXPECT_TRUE(files::write_whole(root_ / "hub" / "index.toml", text));
    EXPECT_TRUE(files::write_whole(root_ / "hub" / "index.toml.sig", by.sign(text) + std::string(signature_suffix)));
    return location();
  }
  std::string location() const { return files::utf8_from_path(root_ / "hub" / "index.toml"); }
  hub::HubSource source() const { return {location(), hub::cache_dir(location())}; }

  fs::path root_;
  std::optional<korvex_testing::ScopedVariable> local_;
  TestSigner maker_{7, "Korvex"};
  TestSigner stranger_{9, "Someone"};
  TestSigner author_{8, "Ann"};
};

TEST(Digest, Sha256HexAndHexForms) {
  EXPECT_EQ(korvex_content::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(korvex_content::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(korvex_content::bytes_from_hex<2>("0aFf"), (std::array<std::uint8_t, 2>{0x0A, 0xFF}));
  for (std::string_view bad : {"0a", "0aFf00", "0g00", "+0a0", " 0a0"}) {
    EXPECT_FALSE(korvex_content::bytes_from_hex<2>(bad)) << bad;
  }
}

TEST(Signatures, VerifyTakesOnlyAValidSignatureOfTheMessage) {
  const TestSigner signer(1);
  const TestSigner other(2);
  const std::string message = "sequence = 1\n";
  const std::string good = signer.sign(message);
  std::string high_scalar = good;  // the scalar half pushed above the group order
  high_scalar.replace(126, 2, "ff");
  std::string upper_key = signer.key();
  for (char& c : upper_key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string upper_signature = good;
  for (char& c : upper_signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string key, message, signature;
    bool valid;
  };
  const Case cases[] = {
      {signer.key(), message, good, true},
      {upper_key, message, upper_signature, true},
      {" \t" + signer.key() + "\n", message, "\n" + good + " \n", true},
      {signer.key(), message + " ", good, false},
      {signer.key(), "", good, false},
      {other.key(), message, good, false},
      {signer.key(), message, other.sign(message), false},
      {signer.key(), message, high_scalar, false},
      {signer.key().substr(1), message, good, false},
      {signer.key() + "0", message, good, false},
      {"g" + signer.key().substr(1), message, good, false},
      {std::string(64, '0'), message, good, false},  // a point of small order, no key
      {signer.key(), message, good.substr(2), false},
      {signer.key(), message, "", false},
      {"", message, good, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(publish::verify_signature(c.key, c.message, c.signature), c.valid) << c.key << " / " << c.signature;
  }
}

TEST(Signatures, TheMakerKeyIsAWellFormedKey) {
  EXPECT_EQ(publish::MAKER_KEY.size(), 64u);
  const auto maker_key = korvex_content::bytes_from_hex<32>(publish::MAKER_KEY);
  ASSERT_TRUE(maker_key);
  EXPECT_EQ(korvex_content::hex_text(*maker_key), publish::MAKER_KEY);
  // A key that isn't a point of the curve would refuse every index and feed.
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(maker_key->data()), 1);
  ASSERT_EQ(publish::OFFICIAL_SIGNERS.size(), 1u);
  EXPECT_EQ(publish::OFFICIAL_SIGNERS[0].key, publish::MAKER_KEY);
  // A test signer is not the maker: what it signs is refused by default.
  const TestSigner signer(1);
  auto index = hub::check_index(index_text(1), signer.sign(index_text(1)));
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error(), hub::INDEX_NOT_SIGNED);
}

TEST_F(HubFetch, CacheFolderIsNamedByTheTrimmedLocation) {
  const std::string location = "https://korvex.example/korvex/hub/index.toml";
  const fs::path folder = hub::cache_dir(location);
  EXPECT_EQ(folder, root_ / "local" / "Korvex" / "cache" / "hubs" / korvex_content::sha256_hex(location).substr(0, 16));
  EXPECT_EQ(hub::cache_dir(" " + location + " \n"), folder);
  EXPECT_NE(hub::cache_dir("https://Korvex.example/korvex/hub/index.toml"), folder);
  EXPECT_NE(hub::cache_dir(location + "?"), folder);
  EXPECT_FALSE(fs::exists(root_ / "local"));  // it creates nothing
}

TEST_F(HubFetch, CheckRefusesBeforeItReads) {
  const auto signers = maker_.as_official();
  const std::string text = index_text(4);
  struct Case {
    std::string index, signature, error;  // an empty error: accepted
  };
  const Case cases[] = {
      {text, maker_.sign(text), ""},
      {text, "  " + maker_.sign(text) + "\r\n", ""},
      {text, stranger_.sign(text), std::string(hub::INDEX_NOT_SIGNED)},
      {text + "\n", maker_.sign(text), std::string(hub::INDEX_NOT_SIGNED)},
      {text, "", std::string(hub::INDEX_NOT_SIGNED)},
      {"sequence = [", stranger_.sign("sequence = ["), std::string(hub::INDEX_NOT_SIGNED)},
      {"sequence = [", maker_.sign("sequence = ["), "the hub's index: TOML parse error at line 1, column "},
      {"name = \"x\"", maker_.sign("name = \"x\""), "the hub's index: TOML parse error at line 1, column 1"},
  };
  for (const Case& c : cases) {
    auto index = hub::check_index(c.index, c.signature, signers);
    if (c.error.empty()) {
      ASSERT_TRUE(index) << index.error();
      EXPECT_EQ(index->sequence, 4u);
    } else {
      ASSERT_FALSE(index) << c.index;
      EXPECT_TRUE(index.error().starts_with(c.error)) << index.error();
    }
  }
  auto missing = hub::check_index("name = \"x\"", maker_.sign("name = \"x\""), signers);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `sequence`"), std::string::npos) << missing.error();

  // Any signer of the list will do.
  const std::array<publish::OfficialSigner, 2> both = {stranger_.as_official()[0], signers[0]};
  EXPECT_TRUE(hub::check_index(text, maker_.sign(text), both));
}

// An index of some hundreds of KiB has its signature checked while it is
// parsed: the answers are those of a small one, a parse error never shows
// through a signature that fails, and the index is the one its text reads as.
TEST_F(HubFetch, LargeIndexGivesTheAnswersOfASmallOne) {
  const auto signers = maker_.as_official();
  const std::string padding = "\n# " + std::string(600 << 10, 'x') + "\n";
  const std::string text = index_text(4) + padding;
  const std::string broken = "sequence = ]" + padding;
  const std::string short_of_a_key = "name = \"x\"" + padding;
  struct Case {
    std::string index, signature, error;  // an empty error: accepted
  };
  const Case cases[] = {
      {text, "  " + maker_.sign(text) + "\r\n", ""},
      {text, stranger_.sign(text), std::string(hub::INDEX_NOT_SIGNED)},
      {text + "\n", maker_.sign(text), std::string(hub::INDEX_NOT_SIGNED)},
      {broken, stranger_.sign(broken), std::string(hub::INDEX_NOT_SIGNED)},
      {broken, maker_.sign(broken), "the hub's index: TOML parse error at line 1, column "},
      {short_of_a_key, maker_.sign(short_of_a_key), "the hub's index: TOML parse error at line 1, column 1"},
  };
  for (const Case& c : cases) {
    auto index = hub::check_index(c.index, c.signature, signers);
    if (c.error.empty()) {
      ASSERT_TRUE(index) << index.error();
      auto read = hub::HubIndex::from_toml(c.index);
      ASSERT_TRUE(read) << read.error().render();
      EXPECT_EQ(*index, *read);
      ASSERT_EQ(index->package.size(), 1u);
      EXPECT_EQ(index->package[0].file, "packages/yard-1.0.korvex");
    } else {
      ASSERT_FALSE(index) << c.error;
      EXPECT_TRUE(index.error().starts_with(c.error)) << index.error().substr(0, 200);
    }
  }
}

TEST_F(HubFetch, FirstFetchKeepsBothFilesByteForByte) {
  const std::string text = index_text(3);
  publish_local(text, maker_, "  \r\n");
  auto fetched = hub::fetch_index(source(), maker_.as_official());
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->index.sequence, 3u);
  EXPECT_EQ(fetched->index.name, "Main");
  EXPECT_FALSE(fetched->notice);
  EXPECT_EQ(read(source().cache / "index.toml"), text);
  EXPECT_EQ(read(source().cache / "index.toml.sig"), maker_.sign(text) + "  \r\n");
  // The kept copy reads back on its own.
  auto kept = hub::read_cached_index(source().cache, maker_.as_official());
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, fetched->index);
  // Only the official signers' copies count.
  EXPECT_FALSE(hub::read_cached_index(source().cache));
  // No temporary file is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(source().cache), fs::directory_iterator()), 2);
}

TEST_F(HubFetch, SequenceDecidesBetweenTheHubAndTheKeptCopy) {
  const auto signers = maker_.as_official();
  publish_local(index_text(5, "Five"), maker_);
  ASSERT_TRUE(hub::fetch_index(source(), signers));

  // The same sequence: the hub's index is taken and kept.
  publish_local(index_text(5, "Five again"), maker_);
  auto same = hub::fetch_index(source(), signers);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->index.name, "Five again");
  EXPECT_FALSE(same->notice);
  EXPECT_EQ(read(source().cache / "index.toml"), index_text(5, "Five again"));

  // An older one: the kept copy wins and stays as it was.
  publish_local(index_text(4, "Four"), maker_);
  const auto kept_time = fs::last_write_time(source().cache / "index.toml");
  auto older = hub::fetch_index(source(), signers);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->index.name, "Five again");
  EXPECT_EQ(older->notice, std::string(hub::OLDER_INDEX_KEPT));
  EXPECT_EQ(read(source().cache / "index.toml"), index_text(5, "Five again"));
  EXPECT_EQ(fs::last_write_time(source().cache / "index.toml"), kept_time);

  // A newer one replaces it.
  publish_local(index_text(6, "Six"), maker_);
  auto newer = hub::fetch_index(source(), signers);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->index.name, "Six");
  EXPECT_FALSE(newer->notice);
}

TEST_F(HubFetch, UnreachableOrRefusedHubFallsBackToTheKeptCopy) {
  const auto signers = maker_.as_official();
  const std::string missing_error = files::read_whole(root_ / "hub" / "index.toml").error();

  // Nothing kept: the failure names the hub's error.
  auto nothing = hub::fetch_index(source(), signers);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), hub::unreachable_text(location() + ": " + missing_error));
  EXPECT_TRUE(nothing.error().starts_with("couldn't reach the hub: "));
  EXPECT_FALSE(fs::exists(source().cache));

  publish_local(index_text(2), maker_);
  ASSERT_TRUE(hub::fetch_index(source(), signers));

  // The hub is gone: the kept copy with a notice.
  fs::remove(root_ / "hub" / "index.toml");
  auto gone = hub::fetch_index(source(), signers);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->index.sequence, 2u);
  EXPECT_EQ(gone->notice, hub::showing_cached_text(location() + ": " + missing_error));

  // A newer index with a bad signature is refused, said as such, and changes nothing.
  const std::string forged = index_text(9);
  publish_local(forged, stranger_);
  auto refused = hub::fetch_index(source(), signers);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->index.sequence, 2u);
  EXPECT_EQ(refused->notice,
            "the hub's index was refused (the hub's index isn't signed by Korvex); showing what it had last time");
  EXPECT_EQ(read(source().cache / "index.toml"), index_text(2));

  // So does a signed index that doesn't read.
  publish_local("sequence = \"ten\"\n", maker_);
  auto broken = hub::fetch_index(source(), signers);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->index.sequence, 2u);
  ASSERT_TRUE(broken->notice);
  EXPECT_TRUE(broken->notice->starts_with("the hub's index was refused (the hub's index: TOML parse error at line 1"))
      << *broken->notice;

  // And a signature that can't be fetched, though the index came.
  publish_local(index_text(10), maker_);
  fs::remove(root_ / "hub" / "index.toml.sig");
  auto unsigned_index = hub::fetch_index(source(), signers);
  ASSERT_TRUE(unsigned_index);
  EXPECT_EQ(unsigned_index->index.sequence, 2u);
  EXPECT_TRUE(unsigned_index->notice->starts_with("couldn't reach the hub (" + location() + ".sig: "))
      << *unsigned_index->notice;
}

TEST_F(HubFetch, AKeptCopyThatNoLongerChecksCountsAsAbsent) {
  const auto signers = maker_.as_official();
  publish_local(index_text(8), maker_);
  ASSERT_TRUE(hub::fetch_index(source(), signers));
  // Changed by hand: any good index replaces it, whatever its sequence.
  ASSERT_TRUE(files::write_whole(source().cache / "index.toml", index_text(80)));
  EXPECT_FALSE(hub::read_cached_index(source().cache, signers));
  // Without the hub it doesn't stand in either.
  fs::remove(root_ / "hub" / "index.toml");
  auto unreachable = hub::fetch_index(source(), signers);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("couldn't reach the hub: ")) << unreachable.error();
  publish_local(index_text(1), maker_);
  auto fetched = hub::fetch_index(source(), signers);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->index.sequence, 1u);
  EXPECT_FALSE(fetched->notice);
  EXPECT_EQ(read(source().cache / "index.toml"), index_text(1));

  // A kept file that isn't UTF-8 doesn't read either.
  const std::string latin = "name = \"Caf\xE9\"\nsequence = 1\n";
  ASSERT_TRUE(files::write_whole(source().cache / "index.toml", latin));
  ASSERT_TRUE(files::write_whole(source().cache / "index.toml.sig", maker_.sign(latin)));
  EXPECT_FALSE(hub::read_cached_index(source().cache, signers));
}

// A fetch that died after writing the new index text, its signature not yet:
// the kept copy it replaced stands in from beside the cache folder, as the
// floor of what the hub may send.
TEST_F(HubFetch, AKeptCopyTornMidRewriteFallsBackToTheOneBeforeIt) {
  const auto signers = maker_.as_official();
  publish_local(index_text(5, "Five"), maker_);
  ASSERT_TRUE(hub::fetch_index(source(), signers));
  publish_local(index_text(6, "Six"), maker_);
  ASSERT_TRUE(hub::fetch_index(source(), signers));
  const fs::path previous = publish::previous_pair_folder(source().cache);
  EXPECT_EQ(read(previous / "index.toml"), index_text(5, "Five"));
  // The dying fetch had copied six beside the folder and written nine's text.
  ASSERT_TRUE(files::write_whole(previous / "index.toml", index_text(6, "Six")));
  ASSERT_TRUE(files::write_whole(previous / "index.toml.sig", maker_.sign(index_text(6, "Six"))));
  ASSERT_TRUE(files::write_whole(source().cache / "index.toml", index_text(9, "Nine")));
  auto kept = hub::read_cached_index(source().cache, signers);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->name, "Six");

  // Unreachable: the copy before stands in.
  fs::remove(root_ / "hub" / "index.toml");
  auto offline = hub::fetch_index(source(), signers);
  ASSERT_TRUE(offline) << offline.error();
  EXPECT_EQ(offline->index.name, "Six");
  ASSERT_TRUE(offline->notice);
  // An older index is still refused, the same sequence taken.
  publish_local(index_text(5, "Five again"), maker_);
  auto older = hub::fetch_index(source(), signers);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->index.name, "Six");
  EXPECT_EQ(older->notice, std::string(hub::OLDER_INDEX_KEPT));
  publish_local(index_text(6, "Six again"), maker_);
  auto same = hub::fetch_index(source(), signers);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->index.name, "Six again");
  EXPECT_FALSE(same->notice);
  EXPECT_EQ(read(source().cache / "index.toml"), index_text(6, "Six again"));
  // The torn pair was overwritten, not kept: the copy before is still six.
  EXPECT_EQ(read(previous / "index.toml"), index_text(6, "Six"));
}

TEST_F(HubFetch, FailingToKeepTheCopyStillGivesTheIndex) {
  const auto signers = maker_.as_official();
  publish_local(index_text(3), maker_);
  // The cache folder's place is taken by a file.
  fs::create_directories(source().cache.parent_path());
  ASSERT_TRUE(files::write_whole(source().cache, "not a folder"));
  auto fetched = hub::fetch_index(source(), signers);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->index.sequence, 3u);
  EXPECT_EQ(read(source().cache), "not a folder");

  // Without a cache folder nothing is read or kept.
  auto uncached = hub::fetch_index({location(), {}}, signers);
  ASSERT_TRUE(uncached);
  EXPECT_FALSE(uncached->notice);
  EXPECT_FALSE(hub::read_cached_index({}, signers));
}

TEST_F(HubFetch, BodiesThatAreNotUtf8AreCheckedAsReplacedText) {
  const std::string raw = "name = \"Caf\xE9\"\nsequence = 1\n";
  const std::string replaced = "name = \"Caf\xEF\xBF\xBD\"\nsequence = 1\n";
  ASSERT_TRUE(files::write_whole(root_ / "hub" / "index.toml", raw));
  ASSERT_TRUE(files::write_whole(root_ / "hub" / "index.toml.sig", maker_.sign(replaced)));
  auto fetched = hub::fetch_index(source(), maker_.as_official());
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->index.name, "Caf\xEF\xBF\xBD");
  EXPECT_EQ(read(source().cache / "index.toml"), replaced);
}

// A hub on a loopback HTTP server: the paths it serves, each with a status.
class LoopbackHub {
 public:
  LoopbackHub()
      : server_([this](const HttpRequest& request, Connection& connection) {
          std::lock_guard guard(lock_);
          auto found = pages_.find(request.path);
          connection.send(found == pages_.end() ? korvex_testing::response(404, "no such page")
                                                : korvex_testing::response(found->second.first, found->second.second));
        }) {}
  void put(const std::string& path, std::string body, int status = 200) {
    std::lock_guard guard(lock_);
    pages_[path] = {status, std::move(body)};
  }
  void drop(const std::string& path) {
    std::lock_guard guard(lock_);
    pages_.erase(path);
  }
  std::string address(std::string_view path) const { return server_.address(path); }

 private:
  std::mutex lock_;
  std::map<std::string, std::pair<int, std::string>> pages_;
  LoopbackServer server_;
};

TEST_F(HubFetch, OverHttp) {
  const auto signers = maker_.as_official();
  LoopbackHub web;
  const std::string location = web.address("/korvex/hub/index.toml");
  const hub::HubSource source{location, hub::cache_dir(location)};

  web.put("/korvex/hub/index.toml", index_text(11));
  web.put("/korvex/hub/index.toml.sig", maker_.sign(index_text(11)) + "\n");
  auto fetched = hub::fetch_index(source, signers);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->index.sequence, 11u);
  EXPECT_FALSE(fetched->notice);
  EXPECT_EQ(read(source.cache / "index.toml.sig"), maker_.sign(index_text(11)) + "\n");

  // A signature answering 404 counts as an unreachable hub.
  web.drop("/korvex/hub/index.toml.sig");
  auto no_signature = hub::fetch_index(source, signers);
  ASSERT_TRUE(no_signature);
  EXPECT_EQ(no_signature->notice,
            hub::showing_cached_text(korvex_platform::http::server_answered_text(location + ".sig", 404)));

  // So does a server error on the index.
  web.put("/korvex/hub/index.toml", "busy", 503);
  auto busy = hub::fetch_index(source, signers);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->notice, hub::showing_cached_text(korvex_platform::http::server_answered_text(location, 503)));
  EXPECT_EQ(busy->index.sequence, 11u);
}

TEST_F(HubFetch, ClosedPortWithoutCopyFails) {
  std::string location;
  {
    LoopbackHub web;  // a port that was just in use and is now closed
    location = web.address("/index.toml");
  }
  auto fetched = hub::fetch_index({location, hub::cache_dir(location)}, maker_.as_official());
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().starts_with("couldn't reach the hub: ")) << fetched.error();
}

// ---- attacks: a hub that holds the caller, rolls back, or swaps files ----

std::string feed_text(std::uint64_t sequence, std::string_view author_key = std::string(64, 'a')) {
  return "sequence = " + std::to_string(sequence) + "\nissued = \"2026-01-01\"\n\n[[verified]]\nkey = \"" +
         std::string(author_key) + "\"\nname = \"Ann\"\n";
}

// A hub whose index (or its signature) never finishes: the fetch ends by its
// deadline in "couldn't reach the hub: {}", or the kept copy with its notice.
TEST_F(HubFetch, ServersThatHoldTheCallerEndAtTheDeadline) {
  const auto signers = maker_.as_official();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* what;
    const char* slow_path;  // the page that misbehaves
    std::function<void(Connection&)> serve;
  };
  const Case cases[] = {
      {"an index trickling a byte every 100 ms", "/index.toml",
       [&](Connection& c) { c.trickle(head, std::chrono::milliseconds(100)); }},
      {"an endless index", "/index.toml",
       [](Connection& c) { c.stream_endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"); }},
      {"a silent index", "/index.toml", [](Connection& c) { c.wait_closed(); }},
      {"a trickling signature", "/index.toml.sig",
       [&](Connection& c) { c.trickle(head, std::chrono::milliseconds(100)); }},
  };
  for (const Case& c : cases) {
    for (bool with_copy : {false, true}) {
      LoopbackServer server([&](const HttpRequest& request, Connection& connection) {
        if (request.path == c.slow_path) return c.serve(connection);
        if (request.path == "/index.toml") return (void)connection.send(korvex_testing::response(200, index_text(3)));
        connection.send(korvex_testing::response(200, maker_.sign(index_text(3))));
      });
      const std::string location = server.address("/index.toml");
      const hub::HubSource source{location, hub::cache_dir(location)};
      std::error_code ignored;
      fs::remove_all(source.cache, ignored);
      if (with_copy) {
        fs::create_directories(source.cache);
        ASSERT_TRUE(files::write_whole(source.cache / "index.toml", index_text(2)));
        ASSERT_TRUE(files::write_whole(source.cache / "index.toml.sig", maker_.sign(index_text(2))));
      }
      const auto started = std::chrono::steady_clock::now();
      auto fetched = hub::fetch_index(source, signers, hub::web_get(std::chrono::milliseconds(1000)));
      const auto waited = std::chrono::steady_clock::now() - started;
      EXPECT_LT(waited, std::chrono::milliseconds(3500)) << c.what;
      if (with_copy) {
        ASSERT_TRUE(fetched) << c.what << ": " << fetched.error();
        EXPECT_EQ(fetched->index.sequence, 2u) << c.what;
        ASSERT_TRUE(fetched->notice) << c.what;
        EXPECT_TRUE(fetched->notice->starts_with("couldn't reach the hub (http://127.0.0.1:")) << *fetched->notice;
      } else {
        ASSERT_FALSE(fetched) << c.what;
        EXPECT_TRUE(fetched.error().starts_with("couldn't reach the hub: http://127.0.0.1:")) << fetched.error();
      }
    }
  }
}

TEST_F(HubFetch, ASignatureOverFourKibibytesIsRefused) {
  const auto signers = maker_.as_official();
  LoopbackHub web;
  const std::string location = web.address("/index.toml");
  web.put("/index.toml", index_text(3));
  for (std::size_t size : {std::size_t{4097}, std::size_t{1} << 20}) {
    web.put("/index.toml.sig", maker_.sign(index_text(3)) + std::string(size - 128, ' '));
    auto fetched =
        hub::fetch_index({location, hub::cache_dir(location)}, signers, hub::web_get(std::chrono::seconds(5)));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), hub::unreachable_text(hub::signature_too_large_text(location + ".sig")));
  }
  // 4 KiB of white space around the digits is still a signature.
  web.put("/index.toml.sig", maker_.sign(index_text(3)) + std::string(4096 - 128, '\n'));
  EXPECT_TRUE(hub::fetch_index({location, hub::cache_dir(location)}, signers, hub::web_get(std::chrono::seconds(5))));
  // A GET function that ignores the cap is held to it all the same.
  const hub::GetFunction careless = [&](std::string_view at,
                                        std::uint64_t) -> korvex::Result<std::string, std::string> {
    if (at.ends_with(".sig")) return maker_.sign(index_text(3)) + std::string(5000, ' ');
    return index_text(3);
  };
  auto careless_fetch = hub::fetch_index({location, {}}, signers, careless);
  ASSERT_FALSE(careless_fetch);
  EXPECT_EQ(careless_fetch.error(), hub::unreachable_text(hub::signature_too_large_text(location + ".sig")));
}

// The maker signs indexes and feeds with one key, so a hijacked hub can swap
// them: a feed served as the index, another index's signature, or a file
// signed by an author the feed verified.
TEST_F(HubFetch, MixAndMatchIsRefused) {
  const auto signers = maker_.as_official();
  const std::string feed = feed_text(1000, author_.key());
  const std::string feed_error = "the hub's index: `issued` is a key of the feed, which no index holds";
  struct Case {
    const char* what;
    std::string index, signature, error;
  };
  const Case cases[] = {
      {"a feed as the index", feed, maker_.sign(feed), feed_error},
      {"a feed without `issued`", "sequence = 9\n[[block]]\nrouter = \"x\"\nreason = \"r\"\n",
       maker_.sign("sequence = 9\n[[block]]\nrouter = \"x\"\nreason = \"r\"\n"),
       "the hub's index: `block` is a key of the feed, which no index holds"},
      {"verified at the top", "sequence = 9\nverified = []\n", maker_.sign("sequence = 9\nverified = []\n"),
       "the hub's index: `verified` is a key of the feed, which no index holds"},
      {"another index's signature", index_text(9), maker_.sign(index_text(8)), std::string(hub::INDEX_NOT_SIGNED)},
      {"signed by a verified author", index_text(9), author_.sign(index_text(9)), std::string(hub::INDEX_NOT_SIGNED)},
  };
  for (const Case& c : cases) {
    auto checked = hub::check_index(c.index, c.signature, signers);
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error(), c.error) << c.what;
  }
  // Served by a hub with a kept copy: the copy stands, and stays as it was.
  publish_local(index_text(5), maker_);
  ASSERT_TRUE(hub::fetch_index(source(), signers));
  ASSERT_TRUE(files::write_whole(root_ / "hub" / "index.toml", feed));
  ASSERT_TRUE(files::write_whole(root_ / "hub" / "index.toml.sig", maker_.sign(feed)));
  auto swapped = hub::fetch_index(source(), signers);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->index.sequence, 5u);
  EXPECT_EQ(swapped->notice, hub::refused_cached_text(feed_error));
  EXPECT_EQ(read(source().cache / "index.toml"), index_text(5));
  // A feed signed by a verified author never passes as the maker's feed.
  const std::string_view maker_key = maker_.key();
  auto forged = korvex_content::publish::verify_feed(feed, author_.sign(feed), {&maker_key, 1});
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error(), korvex_content::publish::FEED_NOT_SIGNED);
  // An index offered as the feed doesn't read as one.
  auto index_as_feed = korvex_content::publish::verify_feed(index_text(9), maker_.sign(index_text(9)), {&maker_key, 1});
  ASSERT_FALSE(index_as_feed);
  EXPECT_TRUE(index_as_feed.error().starts_with("the feed: TOML parse error")) << index_as_feed.error();
}

// The same attacks from a hub on the network: a rolled-back index and a
// feed swapped in for the index fall back to the kept copy, which stays.
TEST_F(HubFetch, RollbackAndSwapsOverHttpKeepTheCopy) {
  const auto signers = maker_.as_official();
  LoopbackHub web;
  const std::string location = web.address("/korvex/hub/index.toml");
  const hub::HubSource source{location, hub::cache_dir(location)};
  const hub::GetFunction get = hub::web_get(std::chrono::seconds(5));
  web.put("/korvex/hub/index.toml", index_text(5, "Five"));
  web.put("/korvex/hub/index.toml.sig", maker_.sign(index_text(5, "Five")));
  ASSERT_TRUE(hub::fetch_index(source, signers, get));

  const std::string feed = feed_text(1000, author_.key());
  struct Case {
    const char* what;
    std::string index, signature, notice;
  };
  const Case cases[] = {
      {"an older index", index_text(4), maker_.sign(index_text(4)), std::string(hub::OLDER_INDEX_KEPT)},
      {"the feed as the index", feed, maker_.sign(feed),
       hub::refused_cached_text("the hub's index: `issued` is a key of the feed, which no index holds")},
      {"another index's signature", index_text(9), maker_.sign(index_text(8)),
       hub::refused_cached_text(hub::INDEX_NOT_SIGNED)},
      {"signed by a verified author", index_text(9), author_.sign(index_text(9)),
       hub::refused_cached_text(hub::INDEX_NOT_SIGNED)},
  };
  for (const Case& c : cases) {
    web.put("/korvex/hub/index.toml", c.index);
    web.put("/korvex/hub/index.toml.sig", c.signature);
    auto fetched = hub::fetch_index(source, signers, get);
    ASSERT_TRUE(fetched) << c.what << ": " << fetched.error();
    EXPECT_EQ(fetched->index.name, "Five") << c.what;
    EXPECT_EQ(fetched->notice, c.notice) << c.what;
    EXPECT_EQ(read(source.cache / "index.toml"), index_text(5, "Five")) << c.what;
  }
}

TEST_F(HubFetch, FeedBesideTheIndexOverHttp) {
  const std::string_view maker_key = maker_.key();
  const std::span<const std::string_view> keys{&maker_key, 1};
  LoopbackHub web;
  const std::string location = web.address("/korvex/hub/index.toml");
  const fs::path folder = korvex_content::publish::feed_dir();
  const hub::GetFunction get = hub::web_get(std::chrono::seconds(5));

  // No signature: the GET's own error, nothing stored.
  web.put("/korvex/hub/feed.toml", feed_text(4));
  auto unsigned_feed = hub::fetch_feed(get, location, folder, keys);
  ASSERT_FALSE(unsigned_feed);
  EXPECT_EQ(unsigned_feed.error(),
            korvex_platform::http::server_answered_text(web.address("/korvex/hub/feed.toml.sig"), 404));
  EXPECT_FALSE(fs::exists(folder));

  web.put("/korvex/hub/feed.toml.sig", maker_.sign(feed_text(4)) + "\r\n");
  auto first = hub::fetch_feed(get, location, folder, keys);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->changed);
  EXPECT_EQ(first->feed.sequence, 4u);
  EXPECT_EQ(read(folder / "feed.toml.sig"), maker_.sign(feed_text(4)));

  // Rollback: an equal or lower sequence never replaces the held feed.
  for (std::uint64_t sequence : {4, 3}) {
    const std::string older = feed_text(sequence, std::string(64, 'e'));
    web.put("/korvex/hub/feed.toml", older);
    web.put("/korvex/hub/feed.toml.sig", maker_.sign(older));
    auto refused = hub::fetch_feed(get, location, folder, keys);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_FALSE(refused->changed);
    EXPECT_EQ(refused->feed, *korvex_content::publish::read_feed(folder, keys));
    EXPECT_EQ(read(folder / "feed.toml"), feed_text(4));
  }
  // A feed whose signature trickles ends at the deadline and changes nothing.
  LoopbackServer slow([&](const HttpRequest& request, Connection& connection) {
    if (request.path.ends_with(".sig")) {
      return connection.trickle("HTTP/1.1 200 OK\r\nContent-Length: 128\r\n\r\n", std::chrono::milliseconds(100));
    }
    connection.send(korvex_testing::response(200, feed_text(7)));
  });
  const auto started = std::chrono::steady_clock::now();
  auto held = hub::fetch_feed(hub::web_get(std::chrono::milliseconds(1000)), slow.address("/index.toml"), folder, keys);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().starts_with(slow.address("/feed.toml.sig") + ": ")) << held.error();
  EXPECT_EQ(korvex_content::publish::read_feed(folder, keys)->sequence, 4u);
}

// An index names the addresses its hub publishes it at, under its signature.
// Another hub's index (signed with the same key) served in place of this
// hub's is refused before it is kept, so it can't freeze this hub's updates
// behind its higher sequence; an index that names no hub is taken as before,
// but never over a kept one that names this hub.
std::string named_index(std::uint64_t sequence, const std::vector<std::string>& locations, std::string_view name) {
  std::string text = "name = \"" + std::string(name) + "\"\nsequence = " + std::to_string(sequence) + "\n";
  if (!locations.empty()) {
    text += "locations = [";
    for (std::size_t i = 0; i < locations.size(); ++i) text += (i ? ", \"" : "\"") + locations[i] + "\"";
    text += "]\n";
  }
  return text;
}

TEST_F(HubFetch, AnIndexOfAnotherHubIsNeverTaken) {
  const auto signers = maker_.as_official();
  LoopbackHub a;
  LoopbackHub b;
  const std::string at_a = a.address("/hub/index.toml"), at_b = b.address("/hub/index.toml");
  const hub::HubSource source{at_a, hub::cache_dir(at_a)};
  const hub::GetFunction get = hub::web_get(std::chrono::seconds(5));
  const auto serve = [&](const std::string& text) {
    a.put("/hub/index.toml", text);
    a.put("/hub/index.toml.sig", maker_.sign(text));
  };

  // Hub B's index at A's address, with nothing kept yet: refused, nothing kept.
  const std::string from_b = named_index(5, {at_b}, "B");
  serve(from_b);
  auto first = hub::fetch_index(source, signers, get);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), hub::refused_text("the index was made for another hub: " + at_b));
  EXPECT_FALSE(fs::exists(source.cache));

  // A's own index; then B's again, which leaves A's kept and its updates flowing.
  serve(named_index(2, {at_b, at_a}, "A"));
  auto own = hub::fetch_index(source, signers, get);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->index.name, "A");
  EXPECT_FALSE(own->notice);
  serve(from_b);
  auto replayed = hub::fetch_index(source, signers, get);
  ASSERT_TRUE(replayed) << replayed.error();
  EXPECT_EQ(replayed->index.name, "A");
  EXPECT_EQ(replayed->notice, hub::refused_cached_text("the index was made for another hub: " + at_b));
  EXPECT_EQ(read(source.cache / "index.toml"), named_index(2, {at_b, at_a}, "A"));
  serve(named_index(3, {at_a}, "A3"));
  auto next = hub::fetch_index(source, signers, get);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->index.sequence, 3u);
  EXPECT_FALSE(next->notice);

  // An index that names no hub (one of before) never replaces one that names this hub.
  serve(named_index(9, {}, "Old"));
  auto unnamed = hub::fetch_index(source, signers, get);
  ASSERT_TRUE(unnamed) << unnamed.error();
  EXPECT_EQ(unnamed->index.name, "A3");
  EXPECT_EQ(unnamed->notice, hub::refused_cached_text(hub::INDEX_NAMES_NO_HUB));
  EXPECT_EQ(read(source.cache / "index.toml"), named_index(3, {at_a}, "A3"));

  // Between indexes that name no hub, the sequence decides as before.
  const hub::HubSource plain{at_b, hub::cache_dir(at_b)};
  b.put("/hub/index.toml", named_index(4, {}, "Plain"));
  b.put("/hub/index.toml.sig", maker_.sign(named_index(4, {}, "Plain")));
  auto old_style = hub::fetch_index(plain, signers, get);
  ASSERT_TRUE(old_style) << old_style.error();
  EXPECT_EQ(old_style->index.name, "Plain");
  EXPECT_FALSE(old_style->notice);
}

TEST(HubLocations, AnIndexIsForTheAddressesItNames) {
  hub::HubIndex index;
  const std::string_view anywhere[] = {"https://a.example/hub/index.toml", "/srv/hub/index.toml", ""};
  for (std::string_view location : anywhere) EXPECT_TRUE(hub::index_is_for(index, location)) << location;
  index.locations = {"https://a.example/hub/index.toml", "https://new.example/index.toml"};
  struct Case {
    std::string_view location;
    bool taken;
  };
  const Case cases[] = {
      {"https://a.example/hub/index.toml", true},
      {" HTTPS://A.Example/hub/index.toml\n", true},
      {"https://new.example/index.toml", true},
      {"https://a.example/Hub/index.toml", false},
      {"http://a.example/hub/index.toml", false},
      {"https://b.example/hub/index.toml", false},
      {"https://a.example/hub/index.toml?", false},
      // Read from this PC: the user's own choice, whatever the index names.
      {"file:///srv/hub/index.toml", true},
      {"/srv/hub/index.toml", true},
  };
  for (const Case& c : cases) EXPECT_EQ(hub::index_is_for(index, c.location), c.taken) << c.location;
  EXPECT_EQ(hub::other_hub_text(index),
            "the index was made for another hub: https://a.example/hub/index.toml, https://new.example/index.toml");
}

TEST_F(HubFetch, AHubThatMovedIsFollowed) {
  LoopbackServer web([&](const HttpRequest& request, Connection& connection) {
    if (request.path.starts_with("/old/")) {
      return (void)connection.send("HTTP/1.1 301 Moved\r\nLocation: /new/" + request.path.substr(5) +
                                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    if (request.path == "/new/index.toml") return (void)connection.send(korvex_testing::response(200, index_text(6)));
    connection.send(korvex_testing::response(200, maker_.sign(index_text(6))));
  });
  const std::string location = web.address("/old/index.toml");
  auto fetched = hub::fetch_index({location, hub::cache_dir(location)}, maker_.as_official());
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->index.sequence, 6u);
}

}  // namespace
