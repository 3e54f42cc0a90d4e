// KorvexContent at work through the engine call frame of the loaded library:
// package files on this PC listed, installed, pinned, rolled back and removed;
// a scenario packaged, checked and signed; the settings; the crash notice; a
// hub whose index the maker didn't sign; a package's bytes that aren't UTF-8
// decoded before they become the engine's texts. What needs a hub signed by
// the tests' own key runs against korvex-host's content services, without
// the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "godot/binding.hpp"
#include "korvex/content/archive/zip.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/loopback_server.hpp"
#include "korvex/testing/scratch.hpp"
#include "in_engine.hpp"
#include "test_signer.hpp"

namespace {

namespace fs = std::filesystem;
namespace content = korvex_content::content;
using godot::Array;
using godot::Dictionary;
using godot::PackedByteArray;
using godot::PackedStringArray;
using godot::String;
using godot::Variant;
using korvex_content::testing::test_key;
using korvex_content::testing::TestSigner;
using korvex_testing::Connection;
using korvex_testing::HttpRequest;
using korvex_testing::LoopbackServer;
using korvex_testing::response;

// The manifest declares one block, whose id is the router's id with `.w` added. Both arguments go
// into the TOML text unescaped, so they must hold no quote or backslash.
std::string router_toml(const std::string& id, const std::string& version) {
  return "[router]\nid = \"" + id + "\"\nname = \"Farm game\"\nversion = \"" + version +
         "\"\ngame_exe = \"farm.exe\"\nunits = { length = \"m\", up_axis = \"y\" }\n[[block]]\nid = \"" + id +
         ".w\"\nname = \"W\"\nkind = \"world\"\n";
}

// Makes the missing parent folders, so a test can name a deep path straight away, and replaces a
// file that is already there. Binary mode keeps line ends and bytes as given, which the CRLF crash
// record and the zip bytes need. The temporary stream closes at the end of its statement, so the
// file is complete on return.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that can't be opened reads as an empty string, the same as an empty file, so callers also
// check for text they expect in it.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A router package file, signed by the test key of `signer` (0: unsigned).
fs::path router_package(const fs::path& path, const std::string& id, const std::string& version, std::uint8_t signer) {
  // Archive paths mapped to their bytes. The same id goes into package.toml, the router's folder
  // name and router.toml, and the same version into both manifests, so the parts agree.
  std::map<std::string, std::string> members{
      {"package.toml",
       "[package]\nid = \"" + id + "\"\nname = \"Pack " + id + "\"\nversion = \"" + version + "\"\nauthor = \"Ann\"\n"},
      {"routers/" + id + "/router.toml", router_toml(id, version)}};
  auto package = content::parse_package(std::move(members));
  EXPECT_TRUE(package) << package.error();
  // Signing comes between parsing and writing: it works on the parsed package, and the file must
  // be written afterwards to carry the signature.
  if (signer != 0) content::sign_package(*package, test_key(signer));
  EXPECT_TRUE(content::write_package(*package, path));
  return path;
}

// Whether `unzip -t` passes the archive; none where there is no unzip.
std::optional<bool> unzip_passes(const fs::path& path) {
  // The probe runs `unzip -v` first, so a PC without unzip gives no answer instead of looking like
  // a bad archive. The caller skips its check when there is none.
  if (korvex_testing::under_wine() || std::system("unzip -v > /dev/null 2>&1") != 0) return std::nullopt;
  return std::system(("unzip -tqq '" + path.string() + "' > /dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> strings(const Variant& value) {
  std::vector<std::string> out;
  for (const String& text : PackedStringArray(value)) out.push_back(text.utf8());
  return out;
}

PackedStringArray packed(std::initializer_list<std::string> texts) {
  PackedStringArray list;
  for (const std::string& text : texts) list.push_back(String(text));
  return list;
}

// The keys come in the order entries() gives them, so comparing with a full list checks the order
// as well as that no key is missing or added.
std::vector<std::string> keys_of(const Dictionary& d) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : d.entries()) keys.push_back(String(key).utf8());
  return keys;
}

// Each test gets its own fixture object with a scratch folder that stands in for the user's data.
// Calls go through the engine with dirs_ telling the methods where that data is, and what they did
// is checked both in their answers and on disk.
class Content : public korvex_godot::engine_testing::InEngine {
 protected:
  // The variable has to be set before the first call, because the settings, the crash records and
  // the default feed folder are then looked for under root_ / "Korvex".
  void SetUp() override {
    InEngine::SetUp();
    root_ = korvex_testing::scratch_folder("korvex-godot-content");
    local_.emplace("LOCALAPPDATA", root_.string());
    // These four places exist from the start. The folder of the record, `packages`, isn't made
    // here, so the first install in a test begins without it.
    for (const char* folder : {"routers", "scenarios", "addons", "devices"}) {
      fs::create_directories(root_ / folder);
      dirs_[folder] = String((root_ / folder).string());
    }
    dirs_["record"] = String((root_ / "packages" / "installed.toml").string());
    // An empty list of hubs lets the tests count the entries that come from files alone. The hub
    // test puts its own address here.
    dirs_["hubs"] = PackedStringArray();
  }
  // Undoes SetUp in reverse: the scoped variable ends before the folder it names is removed, and
  // the engine part goes last. The error code keeps remove_all from throwing, so a file that can't
  // be removed doesn't fail the test.
  void TearDown() override {
    local_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    InEngine::TearDown();
  }

  // Checks that the engine accepted the call itself, meaning the method and its arguments. A
  // refusal by the method is no call error: it comes back in the result, which each test judges.
  // EXPECT lets the test go on, with the method named in the failure.
  static Variant call(const char* method, const std::vector<Variant>& args) {
    GDExtensionCallError error{};
    Variant result = korvex_godot::engine_testing::call_static("KorvexContent", method, args, &error);
    EXPECT_EQ(error.error, GDEXTENSION_CALL_OK) << method;
    return result;
  }
  // {ok, lines} as ok and the lines.
  static std::pair<bool, std::vector<std::string>> outcome(const Variant& result) {
    Dictionary d = result;
    return {bool(d.get("ok", Variant())), strings(d.get("lines", Variant()))};
  }

  fs::path root_;
  // Optional so that its life runs from SetUp to TearDown and not as long as the fixture object.
  std::optional<korvex_testing::ScopedVariable> local_;
  // The places handed to nearly every method, by key. A test that needs other places adds to it or
  // builds its own dictionary from its entries.
  Dictionary dirs_;
};

// One package goes through its whole life, and the order of steps matters: installing 1 and then 2
// leaves 1 as the kept older version, which the rollback needs, and the pin set in between is
// looked for again after it.
TEST_F(Content, LocalPackagesThroughTheFrame) {
  const fs::path v1 = router_package(root_ / "downloads" / "farm-1.korvex", "farm", "1", 7);
  const fs::path v2 = router_package(root_ / "downloads" / "farm-2.korvex", "farm", "2", 7);
  write_file(root_ / "downloads" / "broken.KORVEX", "not a zip");
  // In a sub-folder, so a search that went deeper would add a fourth entry to the list below.
  write_file(root_ / "downloads" / "sub" / "deeper.korvex", "never looked at");

  // The picked file first (a missing one dropped), then the folder's package
  // files not listed yet, sub-folders unsearched.
  const Array listed =
      call("list_packages", {packed({(root_ / "downloads").string()}),
                             packed({v1.string(), (root_ / "missing.korvex").string()}), dirs_, String("")});
  // Three entries: farm-1 as picked, then farm-2 and broken.KORVEX from the folder. The missing
  // file, the one in `sub` and the second sighting of farm-1 add none. ASSERT stops here on
  // another size, as the indexes below rely on it.
  ASSERT_EQ(listed.size(), 3);
  Dictionary first = listed[0];
  EXPECT_EQ(keys_of(first),
            (std::vector<std::string>{"location", "source",      "problem", "id",        "name",       "version",
                                      "author",   "description", "summary", "trust",     "trust_word", "thumbnail",
                                      "items",    "needs",       "games",   "ownership", "first",      "can_install",
                                      "problems", "installed",   "pinned"}));
  EXPECT_EQ(String(first["location"]).utf8(), v1.string());
  EXPECT_EQ(String(first["source"]).utf8(), "Files on this PC");
  EXPECT_EQ(String(first["name"]).utf8(), "Pack farm");
  EXPECT_EQ(String(first["summary"]).utf8(), "1 router");
  EXPECT_EQ(String(first["trust_word"]).utf8(), "community");
  EXPECT_TRUE(PackedByteArray(first["thumbnail"]).is_empty());
  EXPECT_TRUE(bool(first["can_install"]));
  EXPECT_EQ(String(first["installed"]).utf8(), "");
  Dictionary item = Array(first["items"])[0];
  // An item's key is its kind, a colon and its id.
  EXPECT_EQ(String(item["key"]).utf8(), "router:farm");
  EXPECT_EQ(String(item["version"]).utf8(), "1");
  EXPECT_EQ(String(item["action"]).utf8(), "will be installed");
  // It needs no game: no games and no ownership sentence.
  EXPECT_TRUE(Array(first["games"]).is_empty());
  EXPECT_EQ(String(first["ownership"]).utf8(), "");

  // The folder's files: the broken one by its capital extension, the other
  // copy of v1 left out; v2 readable.
  std::vector<std::string> problems;
  // The order of the two folder entries is left open, so they are told apart by their problem: a
  // readable package has an empty one, while an unreadable file has four keys and no version.
  // Exactly one problem collected means the other entry was version 2.
  for (int i = 1; i < 3; ++i) {
    Dictionary d = listed[i];
    if (String(d.get("problem", Variant())).utf8().empty()) {
      EXPECT_EQ(String(d["version"]).utf8(), "2");
    } else {
      EXPECT_EQ(keys_of(d), (std::vector<std::string>{"location", "source", "name", "problem"}));
      EXPECT_EQ(String(d["name"]).utf8(), "broken.KORVEX");
      problems.push_back(String(d["problem"]).utf8());
    }
  }
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("not a package file (it isn't a zip)"), std::string::npos);

  const PackedStringArray none;
  auto [ok1, lines1] = outcome(call("install", {String(v1.string()), none, none, dirs_, String("")}));
  EXPECT_TRUE(ok1) << (lines1.empty() ? "" : lines1[0]);
  auto [ok2, lines2] = outcome(call("install", {String(v2.string()), none, none, dirs_, String("")}));
  EXPECT_TRUE(ok2) << (lines2.empty() ? "" : lines2[0]);

  Array installed = call("list_installed", {dirs_});
  // Two installs of the same id make one entry, not two: version 2 takes the place of 1, which is
  // kept as the older one.
  ASSERT_EQ(installed.size(), 1);
  Dictionary entry = installed[0];
  EXPECT_EQ(keys_of(entry),
            (std::vector<std::string>{"id", "name", "version", "author", "from", "items", "pinned", "older"}));
  EXPECT_EQ(String(entry["version"]).utf8(), "2");
  EXPECT_EQ(String(entry["older"]).utf8(), "1");
  EXPECT_EQ(strings(entry["items"]), (std::vector<std::string>{"router:farm"}));

  // A pin answers with a sentence instead of {ok, lines}, and an empty sentence means it worked.
  EXPECT_EQ(String(call("pin", {String("farm"), true, dirs_})).utf8(), "");
  EXPECT_EQ(String(call("pin", {String("none"), true, dirs_})).utf8(), "no installed package `none`");
  EXPECT_TRUE(bool(Dictionary(Array(call("list_installed", {dirs_}))[0])["pinned"]));

  // The package is pinned at this point, and the rollback still goes through: a pin doesn't hold
  // it back.
  auto [rolled, rollback_lines] = outcome(call("rollback", {String("farm"), dirs_}));
  EXPECT_TRUE(rolled) << (rollback_lines.empty() ? "" : rollback_lines[0]);
  entry = Array(call("list_installed", {dirs_}))[0];
  EXPECT_EQ(String(entry["version"]).utf8(), "1");
  // The rollback used up the kept version: 1 is now installed and 2 isn't offered as an older one,
  // so a second rollback has nothing to go to and says so.
  EXPECT_EQ(String(entry["older"]).utf8(), "");
  auto [no_older, no_older_lines] = outcome(call("rollback", {String("farm"), dirs_}));
  EXPECT_FALSE(no_older);
  EXPECT_EQ(no_older_lines, (std::vector<std::string>{"no version of `farm` older than 1 was kept on this PC"}));

  // The installed version shows in the list, whichever file offers it.
  Dictionary again = Array(call("list_packages", {none, packed({v2.string()}), dirs_, String("")}))[0];
  // The file on offer is version 2, yet `installed` says 1, as it is read from the record and not
  // from the file. The pin set before the rollback is still there.
  EXPECT_EQ(String(again["installed"]).utf8(), "1");
  EXPECT_TRUE(bool(again["pinned"]));

  auto [removed, removed_lines] = outcome(call("uninstall", {String("farm"), dirs_}));
  EXPECT_TRUE(removed);
  ASSERT_FALSE(removed_lines.empty());
  EXPECT_TRUE(Array(call("list_installed", {dirs_})).is_empty());
  auto [gone, gone_lines] = outcome(call("uninstall", {String("farm"), dirs_}));
  EXPECT_FALSE(gone);
  EXPECT_EQ(gone_lines, (std::vector<std::string>{"no installed package `farm`"}));
  auto [unreadable, unreadable_lines] = outcome(
      call("install", {String((root_ / "downloads" / "broken.KORVEX").string()), none, none, dirs_, String("")}));
  EXPECT_FALSE(unreadable);
  ASSERT_EQ(unreadable_lines.size(), 1u);
  // The refusals above were returned as answers. None of them may also show up as an engine error.
  EXPECT_TRUE(errors().empty());
}

// Bytes of a package file that aren't UTF-8 (here a member's name, which the
// refusal quotes) reach the engine's texts with U+FFFD where each
// ill-formed part was, in its listing and in the refusal of its install
// alike; the engine prints no error while it makes them.
TEST_F(Content, APackagesBytesThatArentUtf8ReachTheEngineDecoded) {
  // Built straight with the zip writer, because router_package takes the member's name from the id
  // and goes through parse_package first, while this test needs the odd name to be in the file
  // itself.
  korvex_content::archive::ZipWriter zip;
  ASSERT_TRUE(zip.add("package.toml", "[package]\nid = \"odd\"\nname = \"Odd\"\nversion = \"1\"\nauthor = \"Ann\"\n"));
  // The byte FF can't occur in UTF-8. The slash after it also ends the escape: a hex digit there
  // would be read as part of the number.
  ASSERT_TRUE(zip.add("routers/odd:\xFF/router.toml", router_toml("odd", "1")));
  auto bytes = std::move(zip).finish();
  ASSERT_TRUE(bytes) << bytes.error();
  const fs::path file = root_ / "downloads" / "odd.korvex";
  write_file(file, *bytes);
  // EF BF BD is U+FFFD written in UTF-8, so the single bad byte becomes a single replacement
  // character and the text around it stays as it was.
  const std::string refusal = file.string() + ": `routers/odd:\xEF\xBF\xBD/router.toml` points outside the package";

  const PackedStringArray none;
  const Array listed = call("list_packages", {none, packed({file.string()}), dirs_, String("")});
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(String(Dictionary(listed[0])["problem"]).utf8(), refusal);
  auto [installed, lines] = outcome(call("install", {String(file.string()), none, none, dirs_, String("")}));
  EXPECT_FALSE(installed);
  EXPECT_EQ(lines, std::vector<std::string>{refusal});
  // Compared with an empty list instead of asking whether it is empty, so a failure shows the
  // messages.
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

// A place of `dirs` is taken as the engine's text form of its value, whatever
// it holds, by the methods that change files as by the listings: a NodePath
// or a StringName naming a folder installs there, and a null, a number or a
// NaN is the path its text spells (a removal, a rollback, a pin, an install
// or a shared scenario answers as with that text, and a failing one makes
// nothing beside the working folder). A removal, a rollback or a pin of a
// package that isn't installed makes nothing either, wherever the record is.
TEST_F(Content, APlaceIsTakenAsItsTextAndFailingCallsMakeNothing) {
  const PackedStringArray none;
  const fs::path v1 = router_package(root_ / "downloads" / "farm-1.korvex", "farm", "1", 7);
  Dictionary named;
  // Copied entry by entry, since a plain copy of a Godot dictionary refers to the same contents.
  // dirs_ must keep its ordinary strings, because the checks below use it to look at what the
  // calls with `named` did.
  for (const auto& [key, given] : dirs_.entries()) named[key] = given;
  named["routers"] = godot::NodePath(String((root_ / "routers").string()));
  named["record"] = godot::StringName(String((root_ / "packages" / "installed.toml").string()));
  auto [installed, installed_lines] = outcome(call("install", {String(v1.string()), none, none, named, String("")}));
  EXPECT_TRUE(installed) << (installed_lines.empty() ? "" : installed_lines[0]);
  EXPECT_TRUE(fs::is_regular_file(root_ / "routers" / "farm" / "router.toml"));
  // Read through the plain strings of dirs_: finding the package here shows that the StringName
  // led to the same record file.
  ASSERT_EQ(Array(call("list_installed", {dirs_})).size(), 1);
  EXPECT_EQ(String(call("pin", {String("farm"), true, named})).utf8(), "");
  EXPECT_TRUE(bool(Dictionary(Array(call("list_installed", {dirs_}))[0])["pinned"]));
  auto [removed, removed_lines] = outcome(call("uninstall", {String("farm"), named}));
  EXPECT_TRUE(removed) << (removed_lines.empty() ? "" : removed_lines[0]);
  EXPECT_TRUE(Array(call("list_installed", {dirs_})).is_empty());
  EXPECT_FALSE(fs::exists(root_ / "routers" / "farm"));

  const fs::path working = fs::current_path();
  // The texts of the three values below, each also with the ending of a lock file. As relative
  // paths they would land in the working folder.
  const std::vector<std::string> made_of_values = {"<null>", "<null>.lock", "5", "5.lock", "nan", "nan.lock"};
  std::vector<bool> there_before;
  // Noted beforehand, so a file of such a name that was there already doesn't fail the test.
  for (const std::string& name : made_of_values) there_before.push_back(fs::exists(working / name));
  const Variant values[] = {Variant(), Variant(5), Variant(std::nan(""))};
  // Three places with three values make nine rounds. `keys_dir` isn't among the keys of dirs_, so
  // for it the assignments below add a key instead of replacing one.
  for (const char* place : {"record", "addons", "keys_dir"}) {
    for (const Variant& value : values) {
      SCOPED_TRACE(std::string(place) + " = " + String(value.stringify()).utf8());
      Dictionary given, text;
      // Fills two separate dictionaries that differ in one place alone: `given` holds the raw
      // value there and `text` its text form.
      for (const auto& [key, place_value] : dirs_.entries()) given[key] = text[key] = place_value;
      given[place] = value;
      text[place] = value.stringify();
      // Each call's answer: an {ok, lines} result as its lines after "ok" or
      // "failed", a sentence as it is.
      const auto lines = [](const Variant& result) {
        auto [ok, said] = outcome(result);
        std::string text = ok ? "ok" : "failed";
        for (const std::string& line : said) text += "\n" + line;
        return text;
      };
      // Five calls that all have to fail: `nope` isn't installed, and neither the package file nor
      // the scenario file exists. A braced list is evaluated from left to right, so both runs make
      // the calls in the same order.
      const auto answers = [&](const Dictionary& dirs) {
        return std::vector<std::string>{
            lines(call("uninstall", {String("nope"), dirs})),
            lines(call("rollback", {String("nope"), dirs})),
            String(call("pin", {String("nope"), true, dirs})).utf8(),
            lines(call("install",
                       {String((root_ / "downloads" / "none.korvex").string()), none, none, dirs, String("")})),
            String(call("save_scenario", {String((root_ / "none.toml").string()),
                                          String((root_ / "out.korvex").string()), dirs, String(""), String("")}))
                .utf8(),
        };
      };
      const std::vector<std::string> answered = answers(given);
      EXPECT_EQ(answered, answers(text));
      // Equal answers alone could both be wrong in the same way, so the removal (index 0) and the
      // pin (index 2) are also held to their exact sentences.
      EXPECT_EQ(answered[0], "failed\nno installed package `nope`");
      EXPECT_EQ(answered[2], "no installed package `nope`");
    }
  }
  for (std::size_t i = 0; i < made_of_values.size(); ++i) {
    // Compares with the state noted before, so a file that vanished fails the test just as a new
    // one does.
    EXPECT_EQ(fs::exists(working / made_of_values[i]), there_before[i]) << made_of_values[i];
  }
  EXPECT_FALSE(fs::exists(root_ / "out.korvex"));

  Dictionary far;
  for (const auto& [key, given] : dirs_.entries()) far[key] = given;
  // None of the folders from `made` down exist. Checking that `made` is still missing at the end
  // covers a lock file or an empty folder at any depth.
  far["record"] = String((root_ / "made" / "pin" / "a" / "b" / "installed.toml").string());
  EXPECT_EQ(String(call("pin", {String("nope"), true, far})).utf8(), "no installed package `nope`");
  EXPECT_EQ(outcome(call("uninstall", {String("nope"), far})),
            std::make_pair(false, std::vector<std::string>{"no installed package `nope`"}));
  EXPECT_EQ(outcome(call("rollback", {String("nope"), far})),
            std::make_pair(false, std::vector<std::string>{"no installed package `nope`"}));
  EXPECT_FALSE(fs::exists(root_ / "made"));
}

// The feed is only read by these methods: beside a feed folder that is
// there, given or the default one, no call leaves a lock file, whether it
// lists, installs, pins, removes or fails.
TEST_F(Content, NoCallLeavesALockBesideTheFeedFolder) {
  const PackedStringArray none;
  const fs::path v1 = router_package(root_ / "downloads" / "farm-1.korvex", "farm", "1", 7);
  const fs::path given = root_ / "given" / "feed";
  // Where the feed is looked for when `feed_dir` isn't given, under the LOCALAPPDATA that SetUp
  // points at the scratch folder.
  const fs::path fallback = root_ / "Korvex" / "feed";
  // Two rounds: the first passes `feed_dir`, the second leaves the key out so that the default
  // folder is used.
  for (const std::optional<fs::path>& feed_dir : {std::optional(given), std::optional<fs::path>()}) {
    const fs::path feed = feed_dir.value_or(fallback);
    SCOPED_TRACE(feed.string());
    Dictionary dirs;
    for (const auto& [key, value] : dirs_.entries()) dirs[key] = value;
    if (feed_dir) dirs["feed_dir"] = String(feed_dir->string());
    fs::create_directories(feed);
    // The calls are ordered to reach both outcomes: pin and uninstall fail before the install and
    // work after it, and the rollback fails because one version alone was ever installed. The last
    // uninstall empties the record again, so the second round starts like the first.
    EXPECT_EQ(Array(call("list_packages", {none, packed({v1.string()}), dirs, String("")})).size(), 1);
    EXPECT_TRUE(Array(call("list_installed", {dirs})).is_empty());
    EXPECT_TRUE(Dictionary(call("community_routers", {dirs, Array()})).is_empty());
    EXPECT_EQ(String(call("pin", {String("farm"), true, dirs})).utf8(), "no installed package `farm`");
    EXPECT_FALSE(outcome(call("uninstall", {String("farm"), dirs})).first);
    EXPECT_TRUE(outcome(call("install", {String(v1.string()), none, none, dirs, String("")})).first);
    EXPECT_EQ(String(call("pin", {String("farm"), true, dirs})).utf8(), "");
    EXPECT_FALSE(outcome(call("rollback", {String("farm"), dirs})).first);
    EXPECT_TRUE(outcome(call("uninstall", {String("farm"), dirs})).first);
    // A lock for the folder would stand next to it, not inside: for `given/feed` that is
    // `given/feed.lock`.
    EXPECT_FALSE(fs::exists(feed.parent_path() / "feed.lock"));
    EXPECT_TRUE(fs::is_directory(feed));
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(Content, AHubNotSignedByTheMakerIsOneEntryThroughTheFrame) {
  // The signer is set up with the word Korvex, the same word the refusal ends with, and the index
  // is refused all the same: carrying that word isn't enough.
  const TestSigner stranger(3, "Korvex");
  const std::string index = "name = \"Main\"\nsequence = 1\n";
  // The handler holds references to `index` and `stranger`. Both are declared before the server,
  // so they are destroyed after it and outlast its requests.
  LoopbackServer server([&](const HttpRequest& request, Connection& connection) {
    if (request.path == "/hub/index.toml")
      connection.send(response(200, index));
    else if (request.path == "/hub/index.toml.sig")
      connection.send(response(200, stranger.sign(index)));
    else
      connection.send(response(404, ""));
  });
  const std::string location = server.address("/hub/index.toml");
  dirs_["hubs"] = packed({location});
  const Array listed = call("list_packages", {PackedStringArray(), PackedStringArray(), dirs_, String("")});
  // A refused hub still gives one entry, whose problem says why, instead of an empty list. Its
  // name is the last part of the address.
  ASSERT_EQ(listed.size(), 1);
  Dictionary d = listed[0];
  EXPECT_EQ(String(d["location"]).utf8(), location);
  EXPECT_EQ(String(d["source"]).utf8(), "Content hub");
  EXPECT_EQ(String(d["name"]).utf8(), "index.toml");
  EXPECT_EQ(String(d["problem"]).utf8(), "the hub's index was refused: the hub's index isn't signed by Korvex");
  // The same hub adds no community routers, and here the refusal shows just as an empty answer.
  EXPECT_TRUE(Dictionary(call("community_routers", {dirs_, Array()})).is_empty());
}

TEST_F(Content, SaveScenarioThroughTheFrame) {
  write_file(root_ / "scenarios" / "castle.toml", "[scenario]\nname = \"Castle\"\naddons = [\"hud\"]\n");
  write_file(root_ / "addons" / "hud" / "init.lua", "print('hud')\n");
  // The copy made further down has these bytes under another name, copy.bin instead of level.dat,
  // so it can be recognized by its content alone.
  const std::string game_bytes(100, 'g');
  write_file(root_ / "game" / "level.dat", game_bytes);
  // This refers to the same contents as dirs_, so the two keys set below appear there too. The
  // test goes on with `dirs` throughout, and the next test has a new fixture.
  Dictionary dirs = dirs_;
  dirs["keys_dir"] = String((root_ / "keys").string());
  dirs["game_folders"] = packed({(root_ / "game").string()});
  const fs::path out = root_ / "shared" / "castle.korvex";
  // cover.png is never made, so the saves that succeed also show that a missing picture doesn't
  // stop a scenario from being shared.
  const auto save = [&](const char* author) {
    return String(call("save_scenario", {String((root_ / "scenarios" / "castle.toml").string()), String(out.string()),
                                         dirs, String(author), String((root_ / "cover.png").string())}))
        .utf8();
  };

  // Neither the `keys` nor the `shared` folder exists yet: the first save has to make both, along
  // with the key.
  ASSERT_EQ(save("Ann"), "");
  const std::string key_file = read_file(root_ / "keys" / "me.key");
  EXPECT_NE(key_file.find("Ann"), std::string::npos);
  auto package = content::read_package_files(out);
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->toml.package.author, "Ann");
  ASSERT_TRUE(package->signature);
  EXPECT_EQ(package->signature->name, "Ann");
  if (auto passes = unzip_passes(out)) {
    EXPECT_TRUE(*passes);
  }

  // The key made first signs again; only package.toml takes the new author.
  ASSERT_EQ(save("Bo"), "");
  EXPECT_EQ(read_file(root_ / "keys" / "me.key"), key_file);
  package = content::read_package_files(out);
  ASSERT_TRUE(package);
  EXPECT_EQ(package->toml.package.author, "Bo");
  EXPECT_EQ(package->signature->name, "Ann");

  // A copy of a game file and a game data file in capitals: one error naming both; nothing written.
  write_file(root_ / "addons" / "hud" / "copy.bin", game_bytes);
  write_file(root_ / "addons" / "hud" / "data.PAK", "pak");
  // The package of the earlier save must go first, or the check at the end couldn't tell it from
  // one written by the refused save.
  fs::remove(out);
  const std::string refused = save("Ann");
  // rfind with position 0 looks at the start of the text alone, so this tests for a prefix.
  EXPECT_EQ(refused.rfind("it can't be shared: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("copy.bin: it's a copy of "), std::string::npos) << refused;
  EXPECT_NE(refused.find("; "), std::string::npos) << refused;
  EXPECT_NE(refused.find("data.PAK: a game data file (.pak)"), std::string::npos) << refused;
  EXPECT_FALSE(fs::exists(out));

  const std::string missing = String(call("save_scenario", {String((root_ / "scenarios" / "none.toml").string()),
                                                            String(out.string()), dirs, String("Ann"), String()}))
                                  .utf8();
  // That it fails is checked, not the wording. `out` was removed above, so its absence shows that
  // this call wrote nothing either.
  EXPECT_FALSE(missing.empty());
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Content, SettingsThroughTheFrame) {
  // The scratch folder holds no settings file yet, so these are the defaults, and a file that
  // isn't there is no problem to report.
  Dictionary d = call("settings", {});
  EXPECT_EQ(keys_of(d), (std::vector<std::string>{"hubs", "compat_reports", "report_url", "update_url", "problem"}));
  EXPECT_EQ(strings(d["hubs"]), (std::vector<std::string>{"https://korvex.dev/korvex/hub/index.toml"}));
  EXPECT_FALSE(bool(d["compat_reports"]));
  EXPECT_EQ(String(d["problem"]).utf8(), "");

  // A change names just the settings to replace. `update_url` is left out and keeps its default,
  // and the unknown key `other` doesn't make the save fail.
  Dictionary change;
  change["hubs"] = packed({"https://a.test/index.toml", "/srv/hub/index.toml"});
  change["compat_reports"] = true;
  change["report_url"] = 42;  // taken by its text form
  change["other"] = String("ignored");
  EXPECT_EQ(String(call("save_settings", {change})).utf8(), "");
  d = call("settings", {});
  EXPECT_EQ(strings(d["hubs"]), (std::vector<std::string>{"https://a.test/index.toml", "/srv/hub/index.toml"}));
  EXPECT_TRUE(bool(d["compat_reports"]));
  EXPECT_EQ(String(d["report_url"]).utf8(), "42");
  EXPECT_EQ(String(d["update_url"]).utf8(), "https://korvex.dev/korvex/releases/releases.toml");
  EXPECT_EQ(String(d["problem"]).utf8(), "");

  // A flag that isn't a bool leaves the flag; an empty list empties the hubs.
  Dictionary second;
  second["compat_reports"] = String("no");
  second["hubs"] = Array();
  EXPECT_EQ(String(call("save_settings", {second})).utf8(), "");
  d = call("settings", {});
  EXPECT_TRUE(bool(d["compat_reports"]));
  EXPECT_TRUE(strings(d["hubs"]).empty());

  // A file that doesn't read: the defaults and the note; saving writes the defaults with the change.
  const fs::path file = root_ / "Korvex" / "settings.toml";
  // An array that is never closed, so the TOML can't be parsed. It replaces the file saved above.
  write_file(file, "hubs = [");
  d = call("settings", {});
  EXPECT_EQ(strings(d["hubs"]), (std::vector<std::string>{"https://korvex.dev/korvex/hub/index.toml"}));
  const std::string note = String(d["problem"]).utf8();
  EXPECT_EQ(note.rfind(file.string() + ": ", 0), 0u) << note;
  EXPECT_TRUE(note.ends_with("; using the defaults")) << note;
  // An empty change is enough to mend the file. `compat_reports` is false afterwards although true
  // was saved earlier, because the values start from the defaults, not from what the broken file
  // once held.
  EXPECT_EQ(String(call("save_settings", {Dictionary()})).utf8(), "");
  d = call("settings", {});
  EXPECT_EQ(String(d["problem"]).utf8(), "");
  EXPECT_FALSE(bool(d["compat_reports"]));
}

TEST_F(Content, CrashNoticeOnceForTheNewestRecord) {
  // With no crash folder at all the answer is empty, not an error.
  EXPECT_EQ(String(call("crash_notice", {})).utf8(), "");
  const fs::path crashes = root_ / "Korvex" / "crashes";
  write_file(crashes / "2026-01-01.txt", "Korvex stopped\nexit code: 1\n");
  // CRLF line ends and a doubled label: the notice must show the bare number, without a second
  // `exit code: ` or a stray carriage return.
  write_file(crashes / "2026-01-02.txt", "Korvex stopped\r\nexit code: exit code: 3221225477\r\nmore\n");
  EXPECT_EQ(
      String(call("crash_notice", {})).utf8(),
      "Korvex closed unexpectedly last time (3221225477). The report is in " + (crashes / "2026-01-02.txt").string());
  // The older record is marked as seen together with the newest, though the notice didn't mention
  // it. Otherwise the next call would bring it up.
  EXPECT_TRUE(fs::exists(crashes / "2026-01-01.seen"));
  EXPECT_EQ(String(call("crash_notice", {})).utf8(), "");
  // A newer record brings the notice back even after an empty answer. It has no second line to
  // take a code from, so the parentheses stay empty.
  write_file(crashes / "2026-01-03.txt", "one line only");
  EXPECT_EQ(String(call("crash_notice", {})).utf8(),
            "Korvex closed unexpectedly last time (). The report is in " + (crashes / "2026-01-03.txt").string());
}

// A journal beside installed.toml that can't be trusted is set aside by the
// first method that reads the record, and its sentence printed once.
TEST_F(Content, AJournalSetAsideIsPrintedOnce) {
  const fs::path journal = root_ / "packages" / "installed.toml.journal";
  const std::string start = journal.string() + " couldn't be trusted (";
  // Counts over everything printed since the test began, so the number grows from reader to reader
  // and is compared with a running total.
  const auto told = [&] {
    std::size_t count = 0;
    for (const std::string& line : prints()) count += line.starts_with(start) ? 1 : 0;
    return count;
  };
  const PackedStringArray none;
  // Three methods that each read the record in their own way. With no package installed they give
  // empty answers, so a journal set aside doesn't disturb the result.
  const std::function<void()> readers[] = {
      [&] { EXPECT_TRUE(Array(call("list_installed", {dirs_})).is_empty()); },
      [&] {
        EXPECT_TRUE(Array(call("list_packages", {none, none, dirs_, String("")})).is_empty());
      },
      [&] {
        EXPECT_EQ(String(call("pin", {String("farm"), true, dirs_})).utf8(), "no installed package `farm`");
      },
  };
  std::size_t expected = 0;
  for (const auto& reader : readers) {
    // A key without a value isn't valid TOML. Each reader gets a fresh journal, since the one
    // before it has already moved its own away.
    write_file(journal, "operation = ");
    reader();
    // The first run of each reader adds one sentence, so the totals go 1, 2, 3. The second run
    // finds no journal and must leave the total alone.
    EXPECT_EQ(told(), ++expected);
    EXPECT_FALSE(fs::exists(journal));
    reader();
    EXPECT_EQ(told(), expected) << "told once";
  }
  // The sentence is an ordinary print: setting a journal aside isn't reported as an engine error.
  EXPECT_TRUE(errors().empty());
}

}  // namespace
