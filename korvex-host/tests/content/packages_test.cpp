// The content services without the engine: package files on this PC listed
// with their reviews and installed (each file read once), and a loopback hub
// signed by the tests' own key (index, signature, packages): its packages
// listed, installed and offered as community routers, a package of another
// signer left out of the cache, and the feed refresh's lines.
#include "korvex/host/content/packages.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "korvex/content/content/package.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/digest.hpp"
#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/hub/index.hpp"
#include "korvex/content/hub/packages.hpp"
#include "korvex/host/content/user_files.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/loopback_server.hpp"
#include "korvex/testing/scratch.hpp"
#include "test_signer.hpp"

namespace korvex_host::content {
namespace {

namespace fs = std::filesystem;
namespace kc = korvex_content::content;
namespace hub = korvex_content::hub;
using korvex_content::testing::test_key;
using korvex_content::testing::TestSigner;
using korvex_testing::Connection;
using korvex_testing::HttpRequest;
using korvex_testing::LoopbackServer;
using korvex_testing::response;

// Builds small real package files, hands them to the content services, and checks the returned
// views, the told lines and the files left on disk. Packages gives each test a scratch root that
// serves both as LOCALAPPDATA and as the base of places_; what one service does reaches the next
// through the record and caches there. Hub adds a loopback server on top, which answers from the
// fixture's own strings and signs them at each request. Packages and index therefore have to exist
// before a test asks for them.
std::string router_toml(const std::string& id, const std::string& version) {
  return "[router]\nid = \"" + id + "\"\nname = \"Farm game\"\nversion = \"" + version +
         "\"\ngame_exe = \"farm.exe\"\nunits = { length = \"m\", up_axis = \"y\" }\n[[block]]\nid = \"" + id +
         ".w\"\nname = \"W\"\nkind = \"world\"\n";
}

// Makes the parent folders first, because an ofstream doesn't create them, and replaces whatever
// the file held. Binary mode keeps newlines as given, which matters where a test counts on exact
// bytes.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads in binary so the bytes can be served, hashed and compared unchanged. A file that can't be
// opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A package file of one router and, when `needs` names one, a need of that
// router; signed by the test key of `signer` (0: unsigned).
fs::path router_package(const fs::path& path, const std::string& id, const std::string& version, std::uint8_t signer,
                        const std::string& needs = "") {
  std::string toml =
      "[package]\nid = \"" + id + "\"\nname = \"Pack " + id + "\"\nversion = \"" + version + "\"\nauthor = \"Ann\"\n";
  if (!needs.empty()) toml += "requires = [\"" + needs + "\"]\n";
  // The router carries the package's id and version, so a package `farm` of version 2 shows up as
  // item router:farm, version 2.
  std::map<std::string, std::string> members{{"package.toml", toml},
                                             {"routers/" + id + "/router.toml", router_toml(id, version)}};
  auto package = kc::parse_package(std::move(members));
  EXPECT_TRUE(package) << package.error();
  // Signing works on the parsed package, so it comes after all members are in place and before the
  // file is written.
  if (signer != 0) kc::sign_package(*package, test_key(signer));
  EXPECT_TRUE(kc::write_package(*package, path));
  return path;
}

// Gives the details of a view that could be read; for any other it fails the test but returns an
// empty static value, so the caller's later checks still have something to read. The reference
// points into `view`: a temporary list may be used only within one expression, as in
// details(list_packages(...)[0]).installed.
const PackageDetails& details(const PackageView& view) {
  static const PackageDetails none;
  const auto* found = std::get_if<PackageDetails>(&view.shown);
  EXPECT_NE(found, nullptr) << view.location;
  return found ? *found : none;
}

class Packages : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = korvex_testing::scratch_folder("korvex-host-packages");
    local_.emplace("LOCALAPPDATA", root_.string());
    // The packages folder isn't made here, so each test starts with no installed.toml.
    for (const char* folder : {"routers", "scenarios", "addons", "devices"}) fs::create_directories(root_ / folder);
    places_.routers = (root_ / "routers").string();
    places_.scenarios = (root_ / "scenarios").string();
    places_.addons = (root_ / "addons").string();
    places_.devices = (root_ / "devices").string();
    places_.record = (root_ / "packages" / "installed.toml").string();
    // Set to an empty list on purpose: left unset, hubs_of would fall back to the public hub and
    // the tests would go out to the network.
    places_.hubs = std::vector<std::string>{};
  }
  void TearDown() override {
    // Puts the variable back before the folder it names is deleted.
    local_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
  std::optional<korvex_testing::ScopedVariable> local_;
  ContentPlaces places_;
};

TEST_F(Packages, PlacesNotGivenTakeTheUserDataFolders) {
  ContentPlaces bare;
  const kc::ContentDirs dirs = content_dirs_of(bare);
  // The router folder has no such fallback: not given, it stays empty, while the record goes to
  // the user data folder.
  EXPECT_TRUE(dirs.routers.empty());
  EXPECT_EQ(dirs.record, root_ / "Korvex" / "packages" / "installed.toml");
  EXPECT_FALSE(dirs.feed);  // no feed kept yet
  EXPECT_EQ(hubs_of(bare), (std::vector<std::string>{"https://korvex.dev/korvex/hub/index.toml"}));
  EXPECT_TRUE(hubs_of(places_).empty());  // an empty list is a list
}

TEST_F(Packages, ListedWithTheirReviewsAndInstalledWithWhatTheyNeed) {
  // `base` is signed and needs nothing; `farm` is unsigned and requires `base`, so the one folder
  // covers a need that is met, an unsigned package and, with the next file, an unreadable one.
  const fs::path base = router_package(root_ / "downloads" / "base.korvex", "base", "1", 7);
  const fs::path farm = router_package(root_ / "downloads" / "farm.korvex", "farm", "2", 0, "base");
  write_file(root_ / "downloads" / "broken.korvex", "not a zip");

  const std::vector<std::string> folders{(root_ / "downloads").string()};
  // farm.korvex is named as a file and also lies in the folder, yet it is listed once: three views
  // for three files. The file named directly comes first, which is why views[0] can be taken as
  // farm.
  std::vector<PackageView> views = list_packages(folders, {farm.string()}, places_, "");
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].location, farm.string());
  EXPECT_EQ(views[0].source, "Files on this PC");
  const PackageDetails& shown = details(views[0]);
  EXPECT_EQ(shown.info.name, "Pack farm");
  EXPECT_EQ(shown.summary, "1 router");
  EXPECT_EQ(shown.trust_word, "unsigned");
  ASSERT_EQ(shown.items.size(), 1u);
  EXPECT_EQ(shown.items[0].key, "router:farm");
  EXPECT_EQ(shown.items[0].kind, "router");
  EXPECT_EQ(shown.items[0].version, "2");
  EXPECT_EQ(shown.items[0].action, "will be installed");
  ASSERT_EQ(shown.needs.size(), 1u);
  EXPECT_EQ(shown.needs[0].key, "router:base");
  EXPECT_EQ(shown.needs[0].met, "from the package Pack base, installed first");
  EXPECT_EQ(shown.first, (std::vector<std::string>{base.string()}));
  EXPECT_TRUE(shown.problems.empty());
  EXPECT_EQ(shown.installed, "");
  bool unreadable_seen = false;
  // The broken file is looked for among all views, so the test doesn't depend on the order in
  // which the folder's files are listed.
  for (const PackageView& view : views) {
    if (const auto* unreadable = std::get_if<UnreadablePackage>(&view.shown)) {
      EXPECT_EQ(unreadable->name, "broken.korvex");
      EXPECT_NE(unreadable->problem.find("not a package file (it isn't a zip)"), std::string::npos);
      unreadable_seen = true;
    }
  }
  EXPECT_TRUE(unreadable_seen);

  // Without the folder the need is missing and installing is refused.
  auto refused = install(farm, {}, {}, places_, "");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("base"), std::string::npos) << refused.error();

  // With the folder given, base.korvex is found there and installed before farm. Both lines read
  // the same because router_toml gives every router the name "Farm game".
  auto lines = install(farm, folders, {}, places_, "");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (kc::MessageLines{"router Farm game: installed", "router Farm game: installed"}));
  std::vector<InstalledView> installed = list_installed(places_);
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_EQ(installed[1].entry.id, "farm");
  EXPECT_EQ(installed[1].entry.from, farm.string());
  EXPECT_EQ(installed[1].older, "");
  // The same file that showed an empty `installed` above now shows the version in the record.
  EXPECT_EQ(details(list_packages({}, {farm.string()}, places_, "")[0]).installed, "2");

  ASSERT_TRUE(pin("farm", true, places_));
  EXPECT_TRUE(list_installed(places_)[1].entry.pinned);
  auto unknown = pin("none", true, places_);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no installed package `none`");
  // Version 2 is the only one of farm ever installed here, so there is nothing older to go back
  // to.
  auto no_older = rollback("farm", places_);
  ASSERT_FALSE(no_older);
  EXPECT_EQ(no_older.error(), "no version of `farm` older than 2 was kept on this PC");
  ASSERT_TRUE(uninstall("farm", places_));
  // Removing farm leaves base in place: what was installed to meet a need isn't taken out along
  // with the package that needed it.
  EXPECT_EQ(list_installed(places_).size(), 1u);

  auto unreadable = install(root_ / "downloads" / "broken.korvex", {}, {}, places_, "");
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().find("not a package file"), std::string::npos);
  // Gathered first (and so read only then), the same file gives the same error.
  auto gathered = install(root_ / "downloads" / "broken.korvex", folders, {}, places_, "");
  ASSERT_FALSE(gathered);
  EXPECT_EQ(gathered.error(), unreadable.error());
}

// A record that doesn't read refuses every operation that changes it, each
// on one line (the content node's result holds that one line): the file, and
// the line and column where it breaks.
TEST_F(Packages, ARecordThatDoesntReadIsToldOnOneLine) {
  // The package itself is sound, so the error below can come only from the record.
  const fs::path farm = router_package(root_ / "downloads" / "farm.korvex", "farm", "2", 0);
  write_file(root_ / "packages" / "installed.toml", "[[package]]\nid = \"farm\"\nname = \n");
  const std::string told = places_.record + ": TOML parse error at line 3, column 8: expected a value";
  // A generic lambda, so one helper can take whichever result type each service returns. Success
  // gives an empty text, which never equals `told`, so a service that wrongly went ahead fails its
  // check.
  const auto error_of = [](const auto& done) { return done ? std::string() : done.error(); };
  EXPECT_EQ(error_of(install(farm, {}, {}, places_, "")), told);
  EXPECT_EQ(error_of(uninstall("farm", places_)), told);
  EXPECT_EQ(error_of(rollback("farm", places_)), told);
  EXPECT_EQ(error_of(pin("farm", true, places_)), told);
}

// ---- a hub signed with the tests' own key ----

// A journal beside installed.toml that can't be trusted (here one that
// doesn't read) is set aside by whichever service reads the record first,
// which tells its sentence once; the services go on.
TEST_F(Packages, AJournalSetAsideIsToldOnceWhereverItIsMet) {
  const fs::path farm = router_package(root_ / "downloads" / "farm.korvex", "farm", "2", 0);
  const fs::path journal = root_ / "packages" / "installed.toml.journal";
  // Only the start and the end of the sentence are checked; the reason in between, inside the
  // brackets, is left open.
  const std::string start = korvex_platform::files::path_text(journal) + " couldn't be trusted (";
  // Each entry runs one service and returns the sentences it told. Listing and pinning tell them
  // through a callback, while install has none and puts the sentence at the front of its own
  // lines.
  const std::function<std::vector<std::string>()> services[] = {
      [&] {
        std::vector<std::string> told;
        EXPECT_TRUE(list_installed(places_, [&](const std::string& line) { told.push_back(line); }).empty());
        return told;
      },
      [&] {
        std::vector<std::string> told;
        const auto views =
            list_packages({}, {farm.string()}, places_, "", {}, [&](const std::string& line) { told.push_back(line); });
        EXPECT_EQ(views.size(), 1u);
        return told;
      },
      [&] {
        std::vector<std::string> told;
        // The pin fails because farm isn't installed, but the journal is met and told all the
        // same.
        EXPECT_FALSE(pin("farm", true, places_, [&](const std::string& line) { told.push_back(line); }));
        return told;
      },
      [&] {
        auto lines = install(farm, {}, {}, places_, "");
        EXPECT_TRUE(lines) << lines.error();
        std::vector<std::string> told;
        if (lines && !lines->empty() && lines->front().starts_with(start)) told.push_back(lines->front());
        if (lines) EXPECT_EQ(lines->back(), "router Farm game: installed");
        // Takes farm out again, since the other services here count on an empty record: the first
        // expects an empty list and the third a failed pin.
        EXPECT_TRUE(uninstall("farm", places_));
        return told;
      },
  };
  for (const auto& service : services) {
    // A key without a value doesn't parse as TOML. The journal is planted anew for each service,
    // because the one before has already moved it away.
    write_file(journal, "operation = ");
    const std::vector<std::string> told = service();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with(start)) << told[0];
    EXPECT_TRUE(told[0].ends_with(kc::UNSETTLED_UNKNOWN)) << told[0];
    EXPECT_FALSE(fs::exists(journal));
    // Told once: the next reader finds nothing to tell.
    std::vector<std::string> again;
    (void)list_installed(places_, [&](const std::string& line) { again.push_back(line); });
    EXPECT_TRUE(again.empty());
  }
}

// Serves a signed index of two packages, farm with the signer the index names and yard with
// another, plus a signed feed. The handler reads the fixture's members on every request, so a test
// can change what is served by assigning to them between calls.
class Hub : public Packages {
 protected:
  void SetUp() override {
    // Runs first, because the packages below are written under root_ and places_ is changed
    // afterwards.
    Packages::SetUp();
    // The files are made on disk but served from memory, and no test passes the `served` folder to
    // a service, so the hub is the only way to reach them.
    farm_ = read_file(router_package(root_ / "served" / "farm.korvex", "farm", "1", 7));
    foreign_ = read_file(router_package(root_ / "served" / "yard.korvex", "yard", "1", 9));
    hub::HubIndex index;
    index.name = "Main";
    index.sequence = 2;
    index.package.push_back(listed("farm", farm_));
    index.package.push_back(listed("yard", foreign_));
    index_ = index.to_toml();
    server_.emplace([this](const HttpRequest& request, Connection& connection) {
      // Counts each request, those answered with 404 too, so that a test can tell a download from
      // a cache hit.
      ++requests_;
      // Built per request, so the signatures are made from the current index_ and feed_ and stay
      // valid after a test replaces the feed.
      const std::map<std::string, std::string> bodies{
          {"/hub/index.toml", index_}, {"/hub/index.toml.sig", maker_.sign(index_)},
          {"/hub/farm.korvex", farm_}, {"/hub/yard.korvex", foreign_},
          {"/hub/feed.toml", feed_},   {"/hub/feed.toml.sig", maker_.sign(feed_)}};
      auto found = bodies.find(request.path);
      connection.send(found == bodies.end() ? response(404, "") : response(200, found->second));
    });
    location_ = server_->address("/hub/index.toml");
    places_.hubs = std::vector<std::string>{location_};
    signers_ = maker_.as_official();
    access_.signers = signers_;
  }
  void TearDown() override {
    // The handler uses this fixture's members, among them requests_, which is declared after
    // server_ and so would be destroyed before it. Stopping the server here ends it while they are
    // all alive.
    server_.reset();
    Packages::TearDown();
  }
  // Makes the index entry for a served package. Hash and size are taken from the very bytes the
  // server sends, so for yard nothing but the signer is at odds with the entry.
  static hub::HubPackage listed(const std::string& id, const std::string& bytes) {
    hub::HubPackage entry;
    entry.id = id;
    entry.name = "Pack " + id;
    entry.version = "1";
    entry.author = "Ann";
    entry.key = korvex_content::hex_text(test_key(7).public_key);  // yard's signer differs
    entry.file = id + ".korvex";
    entry.sha256 = korvex_content::sha256_hex(bytes);
    entry.size = bytes.size();
    entry.summary = "A " + id;
    entry.routers = {id};
    entry.games = {id + ".exe"};
    return entry;
  }
  // The cache names a package by the SHA-256 of its bytes, so the path can be worked out from the
  // content alone, whether or not the file exists.
  fs::path cached(const std::string& bytes) const {
    return hub::cache_dir(location_) / "packages" / (korvex_content::sha256_hex(bytes) + ".korvex");
  }

  TestSigner maker_{3, "Korvex"};
  std::array<korvex_content::publish::OfficialSigner, 1> signers_{};
  HubAccess access_;
  std::string farm_, foreign_, index_;
  std::string feed_ = "sequence = 7\nissued = \"2026-01-01\"\n";
  std::optional<LoopbackServer> server_;
  std::string location_;
  std::atomic<int> requests_{0};
};

TEST_F(Hub, PackagesListInstallAndOfferRouters) {
  // No folders or files are given, so both views come from the hub, in the order of its index.
  const std::vector<PackageView> views = list_packages({}, {}, places_, "", access_);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].source, "Content hub");
  EXPECT_EQ(views[0].location, cached(farm_).string());
  const PackageDetails& farm = details(views[0]);
  // rfind with position 0 is a starts-with test; the key's own text, which follows, isn't pinned.
  EXPECT_EQ(farm.trust.rfind("Community: signed by key ", 0), 0u);
  EXPECT_TRUE(farm.trust.ends_with(" (unverified name: Tester)")) << farm.trust;
  EXPECT_TRUE(farm.problems.empty());
  EXPECT_EQ(read_file(cached(farm_)), farm_);

  // Another signer than the index lists: a problem, and nothing kept.
  EXPECT_EQ(views[1].location, server_->address("/hub/yard.korvex"));
  const auto* yard = std::get_if<UnreadablePackage>(&views[1].shown);
  ASSERT_NE(yard, nullptr);
  EXPECT_EQ(yard->problem, "Pack yard 1: it isn't signed by the author the hub lists");
  EXPECT_EQ(yard->name, "yard.korvex");
  EXPECT_FALSE(fs::exists(cached(foreign_)));
  // One entry in the cache folder means farm alone: the refused yard package left no partial or
  // renamed file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(cached(farm_).parent_path()), fs::directory_iterator()), 1);

  // Installed from the cached file; the hub's entry then shows it installed.
  auto done = install(cached(farm_), {}, {}, places_, "", access_);
  ASSERT_TRUE(done) << done.error();
  // Taken after the install, so only the requests of the next listing are counted.
  const int before = requests_;
  EXPECT_EQ(details(list_packages({}, {}, places_, "", access_)[0]).installed, "1");
  EXPECT_EQ(requests_ - before, 3);  // the index, its signature and yard again; farm came from the cache

  // The first game asks for FARM.exe while the index lists farm.exe, so the match has to ignore
  // case. The last one matches no listed game.
  const std::vector<GameAsked> games{
      {"Farm", std::nullopt, "FARM.exe", ""},
      {"", std::nullopt, "yard.exe", ""},
      {"Own", std::nullopt, "farm.exe", "farm"},  // its own router's package isn't offered
      {"Nothing", 12345u, "none.exe", ""},
  };
  // Offers are drawn from the index entries, so yard.exe gets one although its package was refused
  // above.
  const std::vector<OfferedRouters> offered = community_routers(places_, games, access_);
  // Two of the four games remain: "Own" already uses the router farm, and none.exe is listed by no
  // package.
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].game, "Farm");
  ASSERT_EQ(offered[0].packages.size(), 1u);
  EXPECT_EQ(offered[0].packages[0].summary, "A farm");
  EXPECT_EQ(offered[0].packages[0].routers, (std::vector<std::string>{"farm"}));
  EXPECT_EQ(offered[1].game, "");
  // A hub that can't be reached offers nothing, and says nothing.
  places_.hubs = std::vector<std::string>{server_->address("/none/index.toml")};
  EXPECT_TRUE(community_routers(places_, games, access_).empty());
}

TEST_F(Hub, FeedRefreshLinesPerHub) {
  const std::vector<std::string> keys{maker_.key()};
  std::vector<std::string> lines;
  const auto print = [&](const std::string& line) { lines.push_back(line); };
  // The second address isn't served, so that hub fails on each refresh and shows that one hub's
  // failure doesn't hold back the other.
  const std::vector<std::string> hubs{location_, server_->address("/nowhere/index.toml")};
  const std::string failed = "[content] feed from " + hubs[1] + ": ";

  refresh_hubs(hubs, keys, hub::web_get(), print);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[content] new feed 7 from " + location_);
  // Only the start is compared; the reason after the address is left to the fetch code.
  EXPECT_EQ(lines[1].rfind(failed, 0), 0u) << lines[1];
  EXPECT_TRUE(fs::exists(root_ / "Korvex" / "feed" / "feed.toml"));

  // The same feed again, or an older one: nothing for that hub.
  lines.clear();
  // Sequence 7 is already stored, so the first hub is silent, while the failing hub is told again
  // each time.
  refresh_hubs(hubs, keys, hub::web_get(), print);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(failed, 0), 0u);
  lines.clear();
  // The handler signs the new text too, so the signature is good and the silence comes from the
  // sequence: 3 is below the stored 7.
  feed_ = "sequence = 3\nissued = \"2026-01-01\"\n";
  refresh_hubs({location_}, keys, hub::web_get(), print);
  EXPECT_TRUE(lines.empty());
  refresh_hubs({}, keys, hub::web_get(), print);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace korvex_host::content
