// The packages a hub offers: fetched once into the hub's cache, checked for
// size, digest and signer before anything is kept, and read from the cache
// after; a hub on the web may not name files on this PC.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "../content/install_fixture.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/digest.hpp"
#include "korvex/content/hub/packages.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/testing/folder_tree.hpp"
#include "korvex/testing/links.hpp"
#include "test_signer.hpp"

namespace {

namespace fs = std::filesystem;
namespace hub = korvex_content::hub;
namespace content = korvex_content::content;
using korvex_content::testing::make_package;
using korvex_content::testing::read_file;
using korvex_content::testing::router_toml;
using korvex_content::testing::test_key;
using korvex_content::testing::TestSigner;

constexpr const char* HUB = "https://hub.test/main/index.toml";

// A package file's bytes, signed by the key of `signer_fill` (0: unsigned).
std::string package_bytes(const fs::path& scratch, const std::string& id, const std::string& version,
                          std::uint8_t signer_fill) {
  // The package holds a single router in a folder named after the id.
  content::Package package = make_package({{"routers/" + id + "/router.toml", router_toml(id, version)}}, id, version);
  if (signer_fill != 0) content::sign_package(package, test_key(signer_fill));
  // Packages of one id and version share this path whoever signed them, so a later call overwrites
  // the file. Earlier results aren't affected, as the bytes are returned as a string. The file
  // lies beside the cache, not in it.
  const fs::path path = scratch / (id + "-" + version + ".korvex");
  EXPECT_TRUE(content::write_package(package, path));
  return read_file(path).value_or("");
}

// Size and digest are taken from `bytes`, so the entry passes those checks until a test changes a
// field. The key is that of signer 7 whoever signed the bytes, which is how a package by signer 9
// comes to be listed under the wrong key.
hub::HubPackage listed(const std::string& id, const std::string& version, const std::string& bytes) {
  hub::HubPackage entry;
  entry.id = id;
  entry.name = "Pack " + id;
  entry.version = version;
  entry.key = korvex_content::hex_text(test_key(7).public_key);
  entry.file = id + ".korvex";
  entry.sha256 = korvex_content::sha256_hex(bytes);
  entry.size = bytes.size();
  entry.routers = {id};
  return entry;
}

class HubPackages : public ::testing::Test {
 protected:
  void SetUp() override { root_ = korvex_testing::scratch_folder("korvex-hub-packages"); }
  // The error code overload keeps a folder that can't be removed from throwing out of the
  // teardown.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // GETs answered from `bodies`, counted; anything else fails.
  hub::GetFunction served() {
    // The function reads `bodies_` through `this` at each call, so a test may change the map after
    // getting it, but the function must not outlive the fixture. The size limit handed in is
    // ignored. Requests are counted before the lookup, so one that ends in 404 counts too.
    return [this](std::string_view at, std::uint64_t) -> korvex::Result<std::string, std::string> {
      ++gets_;
      auto found = bodies_.find(std::string(at));
      if (found == bodies_.end()) return korvex::Err{std::string(at) + ": the server answered 404"};
      return found->second;
    };
  }
  fs::path cache() const { return root_ / "cache"; }
  // Looks in packages/ alone. A folder that doesn't exist counts as empty, since a refusal may
  // come before anything is created.
  bool cache_is_empty() const {
    std::error_code error;
    return !fs::exists(cache() / "packages", error) || fs::is_empty(cache() / "packages", error);
  }

  // Holds the cache and also what the tests put beside it, so files meant to be outside the cache
  // still go away with the teardown.
  fs::path root_;
  std::map<std::string, std::string> bodies_;
  int gets_ = 0;
};

// Goes through the whole good path: download, checks, storing, then a second fetch answered
// without the hub.
TEST_F(HubPackages, ADownloadThatChecksIsKeptWholeAndReadFromTheCacheAfter) {
  const std::string bytes = package_bytes(root_, "farm", "2", 7);
  const hub::HubPackage entry = listed("farm", "2", bytes);
  bodies_["https://hub.test/main/farm.korvex"] = bytes;

  content::CandidatePackage first = hub::fetch_hub_package(HUB, cache(), entry, served());
  ASSERT_TRUE(first.package) << first.package.error();
  // The cached file is named after its digest, not its id or version, so entries that list the
  // same bytes lead to the same file.
  const fs::path kept = cache() / "packages" / (entry.sha256 + ".korvex");
  EXPECT_EQ(first.source, "Content hub");
  // On success the path is the cached copy; on failure, as the later tests show, it is the address
  // the file was to come from.
  EXPECT_EQ(first.path, korvex_platform::files::path_text(kept));
  EXPECT_EQ(read_file(kept), bytes);
  EXPECT_EQ(first.package->toml.package.id, "farm");

  // Kept: the hub isn't asked again, even when it is gone.
  bodies_.clear();
  // With the map empty a request would get a 404, and the count would rise to 2. A good package
  // and a count still at 1 therefore show that the cache answered.
  content::CandidatePackage again = hub::fetch_hub_package(HUB, cache(), entry, served());
  ASSERT_TRUE(again.package) << again.package.error();
  EXPECT_EQ(gets_, 1);
  EXPECT_EQ(again.path, first.path);
}

// Links another program left in the hub's cache: at the cache folder, at its
// packages/ and at the cached file, each leading outside where a package
// that checks lies. None is read as the cached package or written through:
// the entry fails with the sentence naming the link, and nothing outside
// changes.
TEST_F(HubPackages, LinksInTheCacheAreNeverFollowed) {
  const std::string bytes = package_bytes(root_, "farm", "2", 7);
  const hub::HubPackage entry = listed("farm", "2", bytes);
  const std::string cached_name = entry.sha256 + ".korvex";
  const fs::path outside = root_ / "outside";
  struct Case {
    std::string name;
    fs::path at;
    fs::path target;
    bool folder;
  };
  // The last two links lead straight to a package that would check, so following them for reading
  // would succeed. Through the first, the cache's packages/ would be outside/packages, which
  // doesn't exist: following that link would show as a new folder in the tree compared below.
  const Case cases[] = {
      {"the cache folder", cache(), outside, true},
      {"its packages folder", cache() / "packages", outside, true},
      {"the cached file", cache() / "packages" / cached_name, outside / cached_name, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Clears what the case before left. remove_all deletes a symbolic link itself and not what it
    // leads to.
    fs::remove_all(cache(), ignored);
    fs::remove_all(outside, ignored);
    fs::create_directories(outside);
    ASSERT_TRUE(korvex_platform::files::write_whole(outside / cached_name, bytes));
    fs::create_directories(c.at.parent_path());
    auto made = c.folder ? korvex_testing::folder_link(c.at, c.target) : korvex_testing::file_link(c.at, c.target);
    // Where the system won't let the test make links, the whole test is skipped, not just this
    // case.
    if (!made) GTEST_SKIP() << made.error();
    const auto before = korvex_testing::folder_tree(outside);
    // The package is on offer at its address, so the failure can't come from a 404.
    bodies_["https://hub.test/main/farm.korvex"] = bytes;
    gets_ = 0;
    content::CandidatePackage got = hub::fetch_hub_package(HUB, cache(), entry, served());
    // A package that came through becomes the text "kept", so an unexpected success shows up as a
    // plain difference between two texts.
    EXPECT_EQ(got.package ? std::string("kept") : got.package.error(),
              korvex_platform::files::path_text(c.at) +
                  " is a link or a junction, and Korvex neither follows nor replaces links there");
    EXPECT_EQ(korvex_testing::folder_tree(outside), before);
  }
}

// The index is trusted for the size it lists, but no package file is ever
// bigger than a package may be: a larger size is refused before any GET.
TEST_F(HubPackages, AListedSizeBeyondAnyPackageIsNeverFetched) {
  // Body, digest and signer are right, which leaves the listed size as the one reason to refuse.
  const std::string bytes = package_bytes(root_, "farm", "2", 7);
  hub::HubPackage entry = listed("farm", "2", bytes);
  bodies_["https://hub.test/main/farm.korvex"] = bytes;
  entry.size = content::PACKAGE_FILE_CAP + 1;
  content::CandidatePackage got = hub::fetch_hub_package(HUB, cache(), entry, served());
  ASSERT_FALSE(got.package);
  EXPECT_EQ(got.package.error(), hub::too_large_package_text("Pack farm", "2", content::PACKAGE_FILE_CAP + 1));
  // Spells the sentence out, since the line above would also pass if the function that builds it
  // changed. The number is the cap plus one: 576 * 1048576 = 603979776, and 1 more.
  EXPECT_EQ(got.package.error(), "Pack farm 2: the hub lists it at 603979777 bytes, more than a package file can be");
  EXPECT_EQ(gets_, 0);
  EXPECT_TRUE(cache_is_empty());
}

TEST_F(HubPackages, DownloadsThatDontCheckLeaveTheCacheEmpty) {
  // One id and version three times, differing in the signer: the listed key, another key and none.
  const std::string good = package_bytes(root_, "farm", "2", 7);
  const std::string foreign = package_bytes(root_, "farm", "2", 9);
  const std::string unsigned_bytes = package_bytes(root_, "farm", "2", 0);
  struct Case {
    const char* what;
    std::string body;         // served at the package's address
    std::string file;         // the entry's `file`; empty: "farm.korvex"
    std::string sha256;       // empty: of `body`
    std::int64_t size_delta;  // added to the body's size for the entry's `size`
    std::string problem;      // empty: the served address's GET error
  };
  // Each case breaks one thing. "cut short" serves 10 bytes fewer but lists the size and digest of
  // the full file. The two signer cases take both from the body served, so they pass those checks
  // and fail on the signature. "../../escape" matters because the digest names the cached file:
  // from cache/packages it would lead up to the test's root folder.
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() - 10), "", korvex_content::sha256_hex(good), 10,
       hub::download_differs_text("Pack farm", "2")},
      {"size differs", good, "", "", 1, hub::download_differs_text("Pack farm", "2")},
      {"digest differs", good, "", std::string(64, 'a'), 0, hub::download_differs_text("Pack farm", "2")},
      {"digest in capitals", good, "", "UPPER", 0, hub::download_differs_text("Pack farm", "2")},
      {"digest that walks out", good, "", "../../escape", 0, hub::download_differs_text("Pack farm", "2")},
      {"another signer", foreign, "", "", 0, hub::other_signer_text("Pack farm", "2")},
      {"unsigned", unsigned_bytes, "", "", 0, hub::other_signer_text("Pack farm", "2")},
      {"not a package", std::string(200, 'x'), "", "", 0, ""},
      {"a path on this PC", good, (root_ / "farm.korvex").string(), "", 0,
       hub::local_file_refused_text("Pack farm", "2", (root_ / "farm.korvex").string())},
      {"a file address", good, "file:///tmp/farm.korvex", "", 0,
       hub::local_file_refused_text("Pack farm", "2", "file:///tmp/farm.korvex")},
      {"nothing served", "", "missing.korvex", "", 0, "https://hub.test/main/missing.korvex: the server answered 404"},
  };
  for (const Case& c : cases) {
    bodies_.clear();
    hub::HubPackage entry = listed("farm", "2", c.body);
    if (!c.file.empty()) entry.file = c.file;
    if (!c.sha256.empty()) entry.sha256 = c.sha256;
    // The sum is done in signed numbers so that a delta could also be negative, then turned back
    // into the unsigned size of the entry.
    entry.size = std::uint64_t(std::int64_t(c.body.size()) + c.size_delta);
    const std::string address = hub::resolve_location(HUB, entry.file);
    // Cases that name their own file get nothing served. "missing.korvex" therefore ends in the
    // 404 text, while a path on this PC must be refused with its own sentence.
    if (c.file.empty()) bodies_[address] = c.body;
    content::CandidatePackage got = hub::fetch_hub_package(HUB, cache(), entry, served());
    ASSERT_FALSE(got.package) << c.what;
    // "not a package" is the one case without a `problem`. Its message is searched for a phrase
    // instead of being compared whole.
    if (!c.problem.empty()) {
      EXPECT_EQ(got.package.error(), c.problem) << c.what;
    } else if (std::string(c.what) == "not a package") {
      EXPECT_NE(got.package.error().find("not a package file (it isn't a zip)"), std::string::npos) << c.what;
    }
    EXPECT_EQ(got.source, "Content hub") << c.what;
    EXPECT_EQ(got.path, address) << c.what;
    // Checked after every case, so a file left by one refusal can't go unnoticed behind the next.
    EXPECT_TRUE(cache_is_empty()) << c.what;
  }
}

// The same kind of path that a hub on the web is refused for is accepted when the index itself
// lies on this PC.
TEST_F(HubPackages, AHubOnThisPcMayNameAnyPathAndACachedFileIsCheckedForItsSigner) {
  const std::string bytes = package_bytes(root_, "farm", "2", 7);
  const fs::path elsewhere = root_ / "elsewhere" / "farm.korvex";
  korvex_content::testing::write_file(elsewhere, bytes);
  hub::HubPackage entry = listed("farm", "2", bytes);
  entry.file = elsewhere.string();
  // This index file is never written: fetch_hub_package gets the entry directly, and the location
  // serves to tell a local hub from one on the web and to resolve names.
  const std::string local_hub = (root_ / "hub" / "index.toml").string();
  content::CandidatePackage got = hub::fetch_hub_package(local_hub, cache(), entry, hub::web_get());
  ASSERT_TRUE(got.package) << got.package.error();

  // The same bytes listed under another signer: the kept file is refused on reading.
  entry.key = korvex_content::hex_text(test_key(9).public_key);
  // The digest is unchanged, so this call finds the file the first one cached. The signer must be
  // checked again on each read, or a package accepted under one key would pass under another.
  got = hub::fetch_hub_package(local_hub, cache(), entry, hub::web_get());
  ASSERT_FALSE(got.package);
  EXPECT_EQ(got.package.error(), hub::other_signer_text("Pack farm", "2"));
}

// Two kinds of key are at work: signer 3 signs the index as the official one, and signer 7 the
// packages it lists.
TEST_F(HubPackages, EntriesOfAHub) {
  const TestSigner maker(3, "Korvex");
  const std::string old_farm = package_bytes(root_, "farm", "1", 7);
  const std::string new_farm = package_bytes(root_, "farm", "1.10", 7);
  const std::string yard = package_bytes(root_, "yard", "1", 7);
  hub::HubIndex index{.name = "Main", .sequence = 4, .package = {}};
  index.package.push_back(listed("farm", "1", old_farm));
  // listed() names the file after the id alone, so the two farm versions need names of their own
  // to be served apart.
  index.package.back().file = "farm-1.korvex";
  index.package.push_back(listed("yard", "1", yard));
  index.package.push_back(listed("farm", "1.10", new_farm));
  index.package.back().file = "farm-110.korvex";
  // Taken once, after the last change to the index, because the signature made below has to cover
  // exactly the bytes that are served.
  const std::string text = index.to_toml();

  // No index and no kept copy: one entry for the hub.
  auto none = hub::hub_packages(HUB, cache(), maker.as_official(), served());
  // The map is still empty, so the request for the index fails. The hub then shows up as one
  // failed entry under its own address, not as an empty list.
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].path, HUB);
  ASSERT_FALSE(none[0].package);
  // rfind with position 0 tests for a prefix; the reason after it is left open.
  EXPECT_EQ(none[0].package.error().rfind("couldn't reach the hub: ", 0), 0u) << none[0].package.error();

  bodies_[HUB] = text;
  // The signature is served at the index's address with ".sig" added.
  bodies_[std::string(HUB) + ".sig"] = maker.sign(text);
  bodies_["https://hub.test/main/farm-1.korvex"] = old_farm;
  bodies_["https://hub.test/main/farm-110.korvex"] = new_farm;
  bodies_["https://hub.test/main/yard.korvex"] = yard;
  auto entries = hub::hub_packages(HUB, cache(), maker.as_official(), served());
  // Three packages are listed and two come back, one for each id. Farm 1.10 takes the first slot
  // though it is listed last, as 1 is older than 1.10, and yard follows.
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_TRUE(entries[0].package) << entries[0].package.error();
  ASSERT_TRUE(entries[1].package) << entries[1].package.error();
  EXPECT_EQ(entries[0].package->toml.package.version, "1.10");  // the newer one, where the id came first
  EXPECT_EQ(entries[1].package->toml.package.id, "yard");
}

}  // namespace
