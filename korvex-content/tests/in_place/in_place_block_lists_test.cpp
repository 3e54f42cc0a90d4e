// The content-list cache: where a block's lists are kept, the source
// signature, reuse while nothing changed and every kind of miss, and the
// sentences a block's lists give.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "korvex/content/in_place/block_lists.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace {

using namespace korvex_content::in_place;
namespace fs = std::filesystem;
namespace files = korvex_platform::files;

// The eight bytes that open a PNG file, then filler. The tests append a name to it, so two
// pictures differ in their bytes and a copy of the wrong one shows.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

// Creates the missing parent folders first. The assertion inside ends only this helper on failure;
// the calling test records the failure and runs on.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(files::write_whole(path, bytes)) << path;
}

std::string text_of(const fs::path& path) { return files::path_text(path); }

// Sets a file's modified time; false where the system refuses (Windows sets
// no time on a folder, nor one before 1970).
bool set_modified(const fs::path& path, std::int64_t seconds) {
  // The epoch of the file clock differs between standard libraries, so the Unix seconds are
  // converted rather than used as a raw count.
  const auto time = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  // With an error code the call reports a refusal instead of throwing, and that becomes the false
  // result.
  std::error_code error;
  fs::last_write_time(path, time, error);
  return !error;
}

// The source must exist, because the optional signature is dereferenced without a check.
std::string signature_line(const fs::path& path) { return "\"signature\":\"" + *source_signature(path) + "\""; }

// A cache and a game with a list of mobs whose pictures lie beside it.
struct Fixture {
  // Members are initialized in the order they are declared, so `cache` and `game` must stay above
  // `file` and `cache_file`, which are built from them.
  fs::path cache = korvex_testing::scratch_folder("in_place_cache");
  fs::path game = korvex_testing::scratch_folder("in_place_game");
  ContentList list{.what = "mobs", .file = "{game}/mobs.txt", .keys = "*", .icon = "*.png"};
  std::string file = text_of(game) + "/mobs.txt";  // as {game}/mobs.txt expands
  fs::path cache_file = cache / "mygame" / "mobs-0.json";

  Fixture() {
    write(game / "mobs.txt", "cow\npig\n");
    write(game / "cow.png", PNG + "cow");
    write(game / "pig.png", PNG + "pig");
    // The fixed time and the eight bytes of the list make the signature predictable: "file
    // 1700000000 8". The check is an EXPECT because a fatal assertion contains a return, which a
    // constructor can't use.
    EXPECT_TRUE(set_modified(game / "mobs.txt", 1700000000));
  }
  // The block id and the index 0 must agree with `cache_file`: `mygame.mobs` with 0 gives
  // `mygame/mobs-0.json`.
  korvex::Result<Contents, std::string> read() { return read_content_list(cache, "mygame.mobs", 0, list, file); }
  // Marks the cached reading, so that a reuse shows as the marked name.
  void mark_cache() {
    // Reading mobs.txt gives the name "Cow", so "Kept" can come only from the cache file. The 12
    // is the length of `"name":"Cow"`: six characters for the key, one for the colon, five for the
    // value.
    std::string text = *files::read_whole(cache_file);
    const std::size_t at = text.find("\"name\":\"Cow\"");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 12, "\"name\":\"Kept\"");
    write(cache_file, text);
  }
  bool reused() {
    auto again = read();
    EXPECT_TRUE(again) << again.error();
    return again && again->items.front().name == "Kept";
  }
};

TEST(InPlaceCache, KeepsEachListOfABlockInItsOwnPlace) {
  Fixture f;
  korvex_core::manifest::BlockManifest block{.id = "mygame.mobs"};
  // Both lists read the same file and differ only in `what`, so it is the index that keeps their
  // cache files and picture folders apart.
  block.content = {f.list, f.list};
  block.content[1].what = "more mobs";
  korvex_core::setup::Placeholders holders{.game = f.game};
  const std::vector<BlockList> lists = read_block_lists(f.cache, block, holders);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].what, "mobs");
  EXPECT_EQ(lists[1].what, "more mobs");
  for (const BlockList& list : lists) ASSERT_TRUE(list.result) << list.result.error();
  for (const char* name : {"mobs-0.json", "mobs-1.json"}) EXPECT_TRUE(fs::is_regular_file(f.cache / "mygame" / name));
  EXPECT_EQ(lists[1].result->items[0].icon, f.cache / "mygame" / "mobs-1" / "cow.png");
  EXPECT_EQ(*files::read_whole(f.cache / "mygame" / "mobs-1" / "pig.png"), PNG + "pig");

  // The cache file is the compact record of the list, its source and signature.
  const std::string icon = text_of(f.cache / "mygame" / "mobs-0" / "cow.png");
  const std::string pig = text_of(f.cache / "mygame" / "mobs-0" / "pig.png");
  // Doubles backslashes and escapes nothing else, which is what Windows paths need inside JSON.
  auto quoted = [](const std::string& text) {
    std::string out = "\"";
    for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "\"";
  };
  // The list has no `name`, so the names are made from the ids: `cow` becomes "Cow". The 8 in the
  // signature is the size of "cow\npig\n" in bytes.
  EXPECT_EQ(*files::read_whole(f.cache / "mygame" / "mobs-0.json"),
            "{\"list\":{\"what\":\"mobs\",\"file\":\"{game}/mobs.txt\",\"inside\":null,\"keys\":\"*\",\"name\":null,"
            "\"icon\":\"*.png\"},\"source\":" +
                quoted(f.file) + ",\"signature\":\"file 1700000000 8\",\"read\":{\"what\":\"mobs\",\"items\":[" +
                "{\"id\":\"cow\",\"name\":\"Cow\",\"icon\":" + quoted(icon) + "},{\"id\":\"pig\",\"name\":\"Pig\"," +
                "\"icon\":" + quoted(pig) + "}],\"cut\":0}}");
}

TEST(InPlaceCache, ExpansionSentencesTouchNothing) {
  Fixture f;
  korvex_core::manifest::BlockManifest block{.id = "mygame.mobs", .content = {f.list}};
  block.content.push_back({.what = "net", .file = "\\\\server\\share\\list.txt", .keys = "*"});
  // The placeholders hold no game folder, so the first list can't be expanded. The second uses no
  // placeholder and is refused for its own path.
  const std::vector<BlockList> lists = read_block_lists(f.cache, block, korvex_core::setup::Placeholders{});
  ASSERT_EQ(lists.size(), 2u);
  ASSERT_FALSE(lists[0].result);
  EXPECT_EQ(lists[0].result.error(),
            "`{game}/mobs.txt` uses {game}, the game's folder, but Korvex didn't find the game on this PC (see "
            "[router.detect])");
  ASSERT_FALSE(lists[1].result);
  EXPECT_EQ(lists[1].result.error(),
            "`\\\\server\\share\\list.txt` starts with two separators, a network or device path, which a router may "
            "not name");
  // Not even the block's folder is made when no list gets past its path.
  EXPECT_FALSE(fs::exists(f.cache / "mygame"));
}

// A list file whose path names a device is refused with the name check's
// sentence before anything opens it; where the system allows such files (not
// on Windows), they stand there holding a good list.
TEST(InPlaceCache, ListFilesNamingADeviceAreRefused) {
  Fixture f;
  const bool windows = fs::path::preferred_separator == '\\';
  // Each case pairs the path with the part that the sentence must name. The names are caught in
  // upper, lower and mixed case, with or without an extension, as a folder in the middle, after a
  // backslash, and with a space before the full stop.
  const std::pair<std::string, std::string> cases[] = {
      {"{game}/CON.txt", "CON.txt"},      {"{game}/nul", "nul"},           {"{game}/Aux/mobs.txt", "Aux"},
      {"{game}\\com1.json", "com1.json"}, {"{game}/lpt9.zip", "lpt9.zip"}, {"{game}/prn .lst", "prn .lst"},
  };
  korvex_core::manifest::BlockManifest block{.id = "mygame.mobs"};
  for (const auto& [file, device] : cases) {
    block.content.push_back({.what = device, .file = file, .keys = "*", .icon = "*.png"});
    if (windows) continue;
    // Cuts off the seven characters of the placeholder and its separator. The case with a
    // backslash has the same length, so one cut serves them all.
    std::string path = file.substr(std::string_view("{game}/").size());
    write(f.game / files::path_from_utf8(path), "cow\n");
  }
  const std::vector<BlockList> lists =
      read_block_lists(f.cache, block, korvex_core::setup::Placeholders{.game = f.game});
  ASSERT_EQ(lists.size(), std::size(cases));
  for (std::size_t i = 0; i < lists.size(); ++i) {
    ASSERT_FALSE(lists[i].result) << cases[i].first;
    EXPECT_EQ(lists[i].result.error(), files::bad_name_text(cases[i].second));
  }
  EXPECT_FALSE(fs::exists(f.cache / "mygame"));
}

TEST(InPlaceCache, ReusesTheCacheUntilSomethingChanges) {
  // Each change is made after the cache was filled and marked. A reuse needs the same list, the
  // same source text and the same signature, and the pictures in place. The path with an extra `.`
  // leads to the same file but is other text, so it misses.
  const struct {
    const char* what;
    std::function<void(Fixture&)> change;
    bool reused;
  } cases[] = {
      {"nothing changed", [](Fixture&) {}, true},
      {"same size, same second",
       [](Fixture& f) {
         // The new text is also eight bytes and the time is set back, so the signature stays "file
         // 1700000000 8". The swapped order goes unnoticed and the cached reading is used.
         write(f.game / "mobs.txt", "pig\ncow\n");
         set_modified(f.game / "mobs.txt", 1700000000);
       },
       true},
      {"other spacing in the cache file",
       [](Fixture& f) {
         // White space goes in after the opening brace and before `source`. The cached list is
         // compared as a record, not as text, so this is still a hit.
         std::string text = *files::read_whole(f.cache_file);
         text.insert(1, "\n  ");
         text.insert(text.find(",\"source\""), " \r\n");
         write(f.cache_file, text);
       },
       true},
      {"a picture-less item without its icon folder",
       [](Fixture& f) {
         std::string text = *files::read_whole(f.cache_file);
         // The search starts at `"read"` because the list has an `icon` text of its own. The
         // replaced part runs up to the item's closing brace.
         const std::size_t icon = text.find("\"icon\":\"", text.find("\"read\""));
         text.replace(icon, text.find('}', icon) - icon, "\"icon\":null");
         // The first icon is now null without a quote, so the same search moves on to the second
         // item.
         const std::size_t pig = text.find("\"icon\":\"", text.find("\"read\""));
         text.replace(pig, text.find('}', pig) - pig, "\"icon\":null");
         write(f.cache_file, text);
         fs::remove_all(f.cache / "mygame" / "mobs-0");
       },
       true},
      {"touched source", [](Fixture& f) { set_modified(f.game / "mobs.txt", 1700000001); }, false},
      {"changed `what`", [](Fixture& f) { f.list.what = "animals"; }, false},
      {"added `name`", [](Fixture& f) { f.list.name = "name.*"; }, false},
      {"other source text", [](Fixture& f) { f.file = text_of(f.game / "." / "mobs.txt"); }, false},
      {"a deleted picture", [](Fixture& f) { fs::remove(f.cache / "mygame" / "mobs-0" / "pig.png"); }, false},
      {"a cache file that isn't a record", [](Fixture& f) { write(f.cache_file, "{\"list\":1}"); }, false},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case keeps one change from reaching the next. The first read fills
    // the cache that mark_cache then edits.
    Fixture f;
    ASSERT_TRUE(f.read());
    f.mark_cache();
    c.change(f);
    EXPECT_EQ(f.reused(), c.reused) << c.what;
    if (!c.reused) {
      // A miss reads again, copies every picture again and restores the compact form.
      EXPECT_TRUE(fs::is_regular_file(f.cache / "mygame" / "mobs-0" / "pig.png")) << c.what;
      // The compact writer puts no line feed in the file, so finding none shows that the spacing
      // wasn't kept.
      EXPECT_EQ(files::read_whole(f.cache_file)->find('\n'), std::string::npos) << c.what;
    }
  }
}

TEST(InPlaceCache, AddingAFileToASourceFolderMissesTheCache) {
  Fixture f;
  f.list.keys = "*.png";
  f.list.icon = std::nullopt;
  // The source is now the game folder itself, and `keys` picks among the names of its files.
  f.file = text_of(f.game);
  ASSERT_TRUE(f.read());
  // The last number counts the folder's entries: mobs.txt, cow.png and pig.png.
  EXPECT_TRUE(source_signature(f.game)->ends_with(" 3"));
  EXPECT_NE(files::read_whole(f.cache_file)->find(signature_line(f.game)), std::string::npos);
  f.mark_cache();
  EXPECT_TRUE(f.reused());
  // A fourth entry changes the count in the signature. The new reading has three items, since
  // mobs.txt doesn't match `*.png`, and its first name is "Cow" again rather than "Kept".
  write(f.game / "hen.png", PNG);
  (void)set_modified(f.game, 1700000000);  // where it can, the folder keeps its time: the count still differs
  auto again = f.read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->items.size(), 3u);
  EXPECT_EQ(again->items[0].name, "Cow");
}

TEST(InPlaceCache, AGoneSourceIsNotOnThisPcWhateverTheCacheHolds) {
  Fixture f;
  ASSERT_TRUE(f.read());
  // The cache file and its pictures stay intact, so only the missing source can make the next read
  // fail.
  fs::remove(f.game / "mobs.txt");
  auto gone = f.read();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), f.file + " isn't on this PC");
  EXPECT_TRUE(fs::is_regular_file(f.cache_file));
}

TEST(InPlaceCache, AFailingReadRemovesTheIconsAndKeepsTheOldFile) {
  Fixture f;
  ASSERT_TRUE(f.read());
  const std::string before = *files::read_whole(f.cache_file);
  // The changed list no longer equals the cached one, so the cache is passed over and the source
  // is read, which then fails.
  f.list.inside = "mobs.txt";  // a text file has no members
  auto failed = f.read();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), f.file + " isn't a zip or jar; remove `inside`");
  EXPECT_FALSE(fs::exists(f.cache / "mygame" / "mobs-0"));
  // The old record still names pictures that are now gone, so it can't count as a hit even if the
  // list is changed back; a missing picture is a miss.
  EXPECT_EQ(*files::read_whole(f.cache_file), before);
}

TEST(InPlaceCache, SignsFilesAndFolders) {
  const fs::path folder = korvex_testing::scratch_folder("in_place_signature");
  write(folder / "list" / "a.txt", "12345");
  fs::create_directories(folder / "list" / "b");
  ASSERT_TRUE(set_modified(folder / "list" / "a.txt", 1700000123));
  // For a file the signature is the word `file`, the modified time in whole seconds and the size
  // in bytes, here 5 for "12345".
  EXPECT_EQ(source_signature(folder / "list" / "a.txt"), "file 1700000123 5");
  // Adding entries changes a folder's time, so it is read back instead of assumed. The 2 counts
  // the direct entries, a.txt and the folder `b`.
  const auto folder_time = std::chrono::file_clock::to_sys(fs::last_write_time(folder / "list"));
  EXPECT_EQ(
      source_signature(folder / "list"),
      "dir " + std::to_string(std::chrono::floor<std::chrono::seconds>(folder_time).time_since_epoch().count()) + " 2");
  if (set_modified(folder / "list", 1600000000)) {
    EXPECT_EQ(source_signature(folder / "list"), "dir 1600000000 2");
  }
  write(folder / "old.txt", "");
  // Where the system keeps a time before 1970 (Windows doesn't), it counts 0.
  if (set_modified(folder / "old.txt", -5) &&
      std::chrono::file_clock::to_sys(fs::last_write_time(folder / "old.txt")).time_since_epoch().count() < 0) {
    EXPECT_EQ(source_signature(folder / "old.txt"), "file 0 0");
  }
  EXPECT_EQ(source_signature(folder / "gone"), std::nullopt);
}

TEST(InPlaceCache, PlacesListsByTheBlockIdsCheckedParts) {
  const fs::path cache = "cache";
  // The id is split at its first full stop: `mygame` becomes the folder, and `mobs.big` with the
  // index 3 becomes `mobs.big-3`. An id without a full stop gives a file directly in the cache.
  auto place = cache_place(cache, "mygame.mobs.big", 3);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->file, cache / "mygame" / "mobs.big-3.json");
  EXPECT_EQ(place->icon_folder, cache / "mygame" / "mobs.big-3");
  auto bare = cache_place(cache, "solo", 0);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->file, cache / "solo-0.json");
  // Refused are parts with either separator, a drive colon or a device name, so an id can't lead
  // outside the cache folder.
  for (const char* bad : {"a/b.c", "..\\x.y", "c:.d", "a.b/c", "nul.x"})
    EXPECT_FALSE(cache_place(cache, bad, 0)) << bad;

  // Without a place the list is still read, without pictures or a cache file.
  Fixture f;
  auto read = read_content_list(f.cache, "../escape.mobs", 0, f.list, f.file);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->items.size(), 2u);
  EXPECT_EQ(read->items[0].icon, std::nullopt);
  // The list was read from the game, but neither a record nor a picture was written for an id that
  // has no place.
  EXPECT_TRUE(fs::is_empty(f.cache));
}

TEST(InPlaceCache, LivesInTheUserDataFolder) {
  const fs::path data = korvex_testing::scratch_folder("in_place_data");
  // cache_dir must build its path on LOCALAPPDATA, so the variable points to a scratch folder
  // before the call.
  korvex_testing::ScopedVariable local("LOCALAPPDATA", text_of(data));
  EXPECT_EQ(cache_dir(), data / "Korvex" / "cache" / "content");
}

}  // namespace
