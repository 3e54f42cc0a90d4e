// Content lists read in place: the sources (folders, text files, JSON, archives
// and their members), the items they give, the pictures copied for them, and
// every sentence of a list.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "korvex/content/in_place/read_list.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "zip_sample.hpp"

namespace {

using namespace korvex_content::in_place;
namespace fs = std::filesystem;
using korvex_content::testing::written;

// Runs read_list over real files that the tests write into scratch folders. A test passes it a
// description of the list, the path of the source and a folder for pictures, then compares ids and
// names in order, the count of items cut, the icon paths or the error sentence. The helpers write
// the files and mark zip members as encrypted. The steps underneath, such as matching a key,
// making a name or saving an icon, are also called directly. PNG is the eight-byte PNG signature
// followed by plain text; it passes as a picture, so the signature is what counts and the picture
// isn't decoded.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

// A failed ASSERT_TRUE leaves just this helper, which works because it returns void. The calling
// test is marked as failed but runs on, so a later check may fail as a result.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(korvex_platform::files::write_whole(path, bytes)) << path;
}

// read_list takes its source as text and its error sentences quote that text, so the expected
// sentences are built with this same conversion.
std::string text_of(const fs::path& path) { return korvex_platform::files::path_text(path); }

// A written archive with its members' encryption flag set in the central
// directory and in their local headers.
std::string with_encrypted(std::string zip, const std::string& member) {
  // Zip numbers are little-endian: the bytes 0x0A 0x01 give 0x010A, 266. The casts to unsigned
  // char keep a byte from 0x80 up from turning negative before the two are joined.
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at]) |
                                    (static_cast<unsigned char>(zip[at + 1]) << 8));
  };
  // Goes through the bytes one by one instead of following the directory's offsets. A central
  // header has 46 fixed bytes, so the bound keeps the name compares inside the string. A local
  // header has 30 and is followed by directory records, so the bound doesn't hide one.
  for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
    // In a local header the name length is at 26, the name at 30 and the flags at 6. The signature
    // is tested first, so the length is read where there is a header. Bit 0 is the encryption
    // flag; the member's data stays as it was.
    if (zip.compare(at, 4, "PK\x03\x04") == 0 && zip.compare(at + 30, u16(at + 26), member) == 0) zip[at + 6] |= 1;
    // The central header holds the same fields further on: name length at 28, name at 46, flags at
    // 8. With both copies set, the archive says the same whichever header a reader goes by.
    if (zip.compare(at, 4, "PK\x01\x02") == 0 && zip.compare(at + 46, u16(at + 28), member) == 0) zip[at + 8] |= 1;
  }
  return zip;
}

// Keeps the order of the items, so comparing the result with Pairs also checks the sorting.
std::vector<std::pair<std::string, std::string>> ids_and_names(const Contents& contents) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Item& item : contents.items) out.emplace_back(item.id, item.name);
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The star splits a pattern into a prefix and a suffix that can't share characters. For `a*a`,
// `aXa` leaves X, `aa` leaves nothing and `a` is too short for both ends. A pattern without a star
// gives no id, even for an equal key.
TEST(InPlaceReadList, MatchesKeysOfOneStar) {
  const struct {
    std::string_view pattern, candidate;
    std::optional<std::string_view> id;
  } cases[] = {
      {"entity.mob.*", "entity.mob.zombie", "zombie"},
      {"entity.mob.*", "entity.mob.", std::nullopt},  // nothing left for the id
      {"a*a", "aXa", "X"},
      {"a*a", "a", std::nullopt},
      {"a*a", "aa", std::nullopt},
      {"*.png", "Zombie.PNG", std::nullopt},  // case-sensitive
      {"*", "x", "x"},
      {"a**", "ab*", "b"},  // the second star is a character of the suffix
      {"none", "none", std::nullopt},
  };
  // No match is nullopt, which doesn't compare equal to an empty id, so the two can't be confused
  // here.
  for (const auto& c : cases) EXPECT_EQ(match_key(c.pattern, c.candidate), c.id) << c.pattern << " " << c.candidate;
}

// The name comes from the last path part, after a slash or a backslash, cut at its first dot:
// `a\b\big_cat.tar.gz` gives `big_cat` and then `Big Cat`. In `.hidden` the dot comes first, so
// the name is empty. A run of underscores, hyphens or blanks counts as one break, and breaks at
// the ends vanish.
TEST(InPlaceReadList, MakesNamesFromIds) {
  const struct {
    std::string_view id, name;
  } cases[] = {
      {"zombie_villager", "Zombie Villager"},
      {"textures/mob/cave-spider.png", "Cave Spider"},
      {"a\\b\\big_cat.tar.gz", "Big Cat"},
      {".hidden", ""},
      {"__a--b  c_", "A B C"},
      {"\xc3\x9f_x", "SS X"},                      // an upper case of two letters
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89t\xc3\xa9"},  // only the first letter
      {"\xff_x", "\xff X"},                        // a broken byte stays
  };
  for (const auto& c : cases) EXPECT_EQ(name_from_id(c.id), c.name) << c.id;
}

TEST(InPlaceReadList, ReadsAFolderSortedByName) {
  const fs::path folder = korvex_testing::scratch_folder("in_place_folder");
  for (const char* name : {"zombie.png", "Creeper.png", "readme.txt"}) write(folder / name, PNG);
  // The pattern is held against the folder's name as against a file's, so this gives the item
  // `sub`, while readme.txt has the wrong ending and is left out.
  fs::create_directories(folder / "sub.png");  // folders are candidates too
  // The source is the path in the second argument; the `file` field doesn't choose it. Without an
  // icon pattern the folder for pictures can be empty.
  auto read = read_list({.what = "mobs", .file = "x", .keys = "*.png"}, text_of(folder), {});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->what, "mobs");
  EXPECT_EQ(ids_and_names(*read), (Pairs{{"Creeper", "Creeper"}, {"sub", "Sub"}, {"zombie", "Zombie"}}));
  EXPECT_EQ(read->cut, 0u);
}

TEST(InPlaceReadList, ReadsLinesAndJsonObjects) {
  const fs::path folder = korvex_testing::scratch_folder("in_place_texts");
  // Without the byte order mark and the blanks around them, the lines are b_cat, two empty ones,
  // a-dog, b_cat and an em space. The em space counts as a blank too, so that line is dropped as
  // empty and two items remain.
  write(folder / "pets.txt", "\xEF\xBB\xBF  b_cat \t\r\n\n\r\na-dog\r\nb_cat\n\xe2\x80\x83\n");
  // 3 isn't a string, so item.bow gets its name from its id. `other` doesn't match the pattern and
  // gives no item.
  write(folder / "items.json", R"({"item.sword": "Sword", "item.bow": 3, "other": "x"})");
  // Two byte order marks in a row are both skipped. The value of mob.axe is an object and its name
  // comes from name.axe; mob.b has a number and no name.b, so its id gives the name B.
  write(folder / "LIST.JSON", "\xEF\xBB\xBF\xEF\xBB\xBF{\"mob.axe\": {}, \"name.axe\": \"Great Axe\", \"mob.b\": 1}");
  write(folder / "nameless.json", R"({"mob.axe": "Axe of old", "mob.dup": "first", "mob.dup": "second"})");
  write(folder / "data.csv", "a,b\nc,d\n");
  // Items are expected in the order of their names, not their ids: `b` stands before `axe` because
  // B sorts before Great Axe.
  const struct {
    const char* what;
    std::string file;
    std::string keys;
    std::optional<std::string> name;
    Pairs items;
  } cases[] = {
      {"lines trimmed, empty and repeated dropped",
       "pets.txt",
       "*",
       std::nullopt,
       {{"a-dog", "A Dog"}, {"b_cat", "B Cat"}}},
      {"a JSON string names its item", "items.json", "item.*", std::nullopt, {{"bow", "Bow"}, {"sword", "Sword"}}},
      {"name pattern, BOMs, LIST.JSON is JSON", "LIST.JSON", "mob.*", "name.*", {{"b", "B"}, {"axe", "Great Axe"}}},
      {"name key missing: the key's own value; a key given twice: the last",
       "nameless.json",
       "mob.*",
       "name.*",
       {{"axe", "Axe of old"}, {"dup", "second"}}},
      {"csv is read by whole lines", "data.csv", "*", std::nullopt, {{"a,b", "A,b"}, {"c,d", "C,d"}}},
      {"nothing matches", "items.json", "nothing.*", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto read = read_list({.what = "w", .file = "x", .keys = c.keys, .name = c.name}, text_of(folder / c.file), {});
    ASSERT_TRUE(read) << c.what << ": " << read.error();
    EXPECT_EQ(ids_and_names(*read), c.items) << c.what;
    EXPECT_EQ(read->cut, 0u) << c.what;
  }
}

TEST(InPlaceReadList, ReadsArchivesAndTheirMembersByTheMembersName) {
  const fs::path folder = korvex_testing::scratch_folder("in_place_archive");
  // The member's ending decides how it is read: list.json as an object, list.dat as lines, though
  // a .dat file on disk is refused as a source. The entry `textures/` leaves nothing for the star,
  // so it can't become an item.
  write(folder / "game.pak", written({{"lists/list.json", R"({"a.one": "One"})"},
                                      {"lists/list.dat", "a.two\na.three\n"},
                                      {"textures/", ""},
                                      {"textures/b.png", PNG}}));
  const std::string pak = text_of(folder / "game.pak");
  auto json = read_list({.what = "w", .file = "x", .inside = "lists/list.json", .keys = "a.*"}, pak, {});
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(ids_and_names(*json), (Pairs{{"one", "One"}}));
  auto lines = read_list({.what = "w", .file = "x", .inside = "lists/list.dat", .keys = "a.*"}, pak, {});
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(ids_and_names(*lines), (Pairs{{"three", "Three"}, {"two", "Two"}}));
  // Without `inside`, the candidates are the archive's entry names with their full paths. This
  // pattern has no suffix, so the id keeps `.png` while the name loses it.
  auto names = read_list({.what = "w", .file = "x", .keys = "textures/*"}, pak, {});
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(ids_and_names(*names), (Pairs{{"b.png", "B"}}));
}

TEST(InPlaceReadList, KeepsTheFirst5000ItemsAndCountsTheCut) {
  const fs::path folder = korvex_testing::scratch_folder("in_place_cut");
  // 5000 is the longest list kept whole, 5001 the shortest that is cut.
  for (int count : {5000, 5001}) {
    std::string lines;
    // Counting from 100000 gives the numbers six digits, so their order as text is their order by
    // value. Index 4999 is m104999, the last one kept; with 5001 lines m105000 is the one cut.
    for (int i = 0; i < count; ++i) lines += "m" + std::to_string(100000 + i) + "\n";
    const fs::path file = folder / (std::to_string(count) + ".lst");
    write(file, lines);
    auto read = read_list({.what = "w", .file = "x", .keys = "m*"}, text_of(file), {});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->items.size(), 5000u);
    EXPECT_EQ(read->cut, count == 5001 ? 1u : 0u);
    EXPECT_EQ(read->items.back().id, "104999");  // sorted first, then cut
  }
}

TEST(InPlaceReadList, CopiesPngPicturesOnly) {
  const fs::path game = korvex_testing::scratch_folder("in_place_pictures");
  const fs::path icons = game.parent_path() / "icons";
  // Eleven ids: some have a good picture, some a file that must be refused, one has none, and the
  // last four would make a path that leaves pics/, has an empty part, or names a drive or a
  // device.
  write(game / "list.txt", "png\njpeg\nlarge\nedge\nmissing\na b\na_b\n../outside\n/rooted\nC:drive\nCON\n");
  write(game / "pics" / "png.png", PNG);
  // The ending says PNG but the bytes begin as a JPEG does, so this shows that the contents
  // decide.
  write(game / "pics" / "jpeg.png", "\xFF\xD8\xFF\xE0jpeg");
  // The signature's bytes count towards the size. This file has MAX_PICTURE_BYTES + 1 bytes and
  // edge.png exactly MAX_PICTURE_BYTES, which is still copied.
  write(game / "pics" / "large.png", PNG + std::string(MAX_PICTURE_BYTES + 1 - PNG.size(), 'x'));
  write(game / "pics" / "edge.png", PNG + std::string(MAX_PICTURE_BYTES - PNG.size(), 'x'));
  write(game / "pics" / "a b.png", PNG + "first");
  write(game / "pics" / "a_b.png", PNG + "second");
  write(game / "outside.png", PNG);  // beside pics/, reachable only by leaving it
  auto read =
      read_list({.what = "w", .file = "x", .keys = "*", .icon = "pics/*.png"}, text_of(game / "list.txt"), icons);
  ASSERT_TRUE(read) << read.error();
  std::map<std::string, std::optional<fs::path>> by_id;
  for (const Item& item : read->items) by_id[item.id] = item.icon;
  // Has to come before the lookups below: operator[] adds an id it doesn't find with no icon, so a
  // lost item would pass as one without a picture.
  EXPECT_EQ(by_id.size(), 11u);
  EXPECT_EQ(by_id["png"], icons / "png.png");
  EXPECT_EQ(by_id["edge"], icons / "edge.png");
  for (const char* none : {"jpeg", "large", "missing", "../outside", "/rooted", "C:drive", "CON"}) {
    EXPECT_EQ(by_id[none], std::nullopt) << none;
  }
  // "a b" and "a_b" share a_b.png; the later item in item order wrote it.
  EXPECT_EQ(by_id["a b"], icons / "a_b.png");
  EXPECT_EQ(by_id["a_b"], icons / "a_b.png");
  // Both ids give the name `A B`, so the name alone doesn't order them. The bytes expected are
  // those of a_b, which therefore has to be the later item.
  EXPECT_EQ(*korvex_platform::files::read_whole(icons / "a_b.png"), PNG + "second");
  EXPECT_EQ(*korvex_platform::files::read_whole(icons / "png.png"), PNG);
  EXPECT_FALSE(fs::exists(icons / "outside.png"));
}

// An id that makes a picture's path name a device (in its file name or in a
// folder part) never has that path opened: on Windows "CON.png" is the
// console, which waits for a key forever. Where the system allows such files
// (not on Windows), they stand there holding good pictures, and stay uncopied.
TEST(InPlaceReadList, NeverOpensADeviceForAPicture) {
  // Told from the path separator at run time, so both branches below are compiled on each system.
  const bool windows = fs::path::preferred_separator == '\\';
  // The spellings vary the case, put an ending after the name, put a blank before that ending, and
  // include a superscript digit and the console names with a dollar sign.
  const std::vector<std::string> devices = {"CON",  "con",  "Prn",  "AUX",         "nul",    "NUL.tar",  "COM1",
                                            "com9", "LPT1", "lPt5", "COM\xC2\xB9", "CONIN$", "aux .log", "conout$"};
  // The star stands in the file name first and in a folder part second: `CON` gives pics/CON.png
  // and then pics/CON/icon.png.
  for (const char* pattern : {"pics/*.png", "pics/*/icon.png"}) {
    SCOPED_TRACE(pattern);
    const fs::path game = korvex_testing::scratch_folder("in_place_devices");
    const fs::path icons = korvex_testing::scratch_folder("in_place_device_icons");
    std::string lines = "plain\n";
    for (const std::string& device : devices) lines += device + "\n";
    write(game / "list.txt", lines);
    const auto picture = [&](const std::string& id) {
      std::string relative = pattern;
      relative.replace(relative.find('*'), 1, id);
      // One id holds a character outside ASCII, so the text is converted as UTF-8 and not by the
      // system's own code page.
      return game / korvex_platform::files::path_from_utf8(relative);
    };
    write(picture("plain"), PNG);
    if (!windows) {
      // These files start with the PNG signature like the one for `plain`, so an icon left out
      // can't be put down to their contents.
      for (const std::string& device : devices) write(picture(device), PNG + device);
    }
    auto read = read_list({.what = "w", .file = "x", .keys = "*", .icon = pattern}, text_of(game / "list.txt"), icons);
    ASSERT_TRUE(read) << read.error();
    // A device id is still an item of the list and just goes without an icon. `CON` and `con` are
    // two items, so repeated ids are told by exact case.
    ASSERT_EQ(read->items.size(), devices.size() + 1);
    for (const Item& item : read->items) {
      if (item.id == "plain") {
        // The copy is named after the id, not after its source: with the second pattern the source
        // is icon.png and the copy is still plain.png.
        EXPECT_EQ(item.icon, icons / "plain.png");
      } else {
        EXPECT_EQ(item.icon, std::nullopt) << item.id;
      }
    }
    // A picture copied under some other name wouldn't show in the items, so the files are counted
    // as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(icons), fs::directory_iterator()), 1);
  }
}

TEST(InPlaceReadList, CopiesPicturesFromTheArchive) {
  const fs::path folder = korvex_testing::scratch_folder("in_place_archive_pictures");
  const fs::path icons = folder / "icons";
  // cow has a good picture, pig holds a GIF, hen has no entry and rat is marked encrypted. The
  // mark is on rat's picture alone, so the list itself must still be read in full.
  write(folder / "mobs.zip", with_encrypted(written({{"list.txt", "cow\npig\nhen\nrat\n"},
                                                     {"icons/cow.png", PNG},
                                                     {"icons/pig.png", "GIF89a"},
                                                     {"icons/rat.png", PNG + "locked"}}),
                                            "icons/rat.png"));
  auto read = read_list({.what = "w", .file = "x", .inside = "list.txt", .keys = "*", .icon = "icons/*.png"},
                        text_of(folder / "mobs.zip"), icons);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->items.size(), 4u);
  // Sorted by name the items are cow, hen, pig and rat, so indexes 1 to 3 are the ones without a
  // picture.
  EXPECT_EQ(read->items[0].id, "cow");
  EXPECT_EQ(read->items[0].icon, icons / "cow.png");
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(read->items[i].icon, std::nullopt) << read->items[i].id;
  EXPECT_EQ(std::distance(fs::directory_iterator(icons), fs::directory_iterator()), 1);
}

TEST(InPlaceReadList, GivesEverySentenceOfAList) {
  const fs::path folder = korvex_testing::scratch_folder("in_place_sentences");
  auto at = [&](const std::string& name) { return text_of(folder / name); };
  write(folder / "list.dat", "x");
  write(folder / "list.txt", "x");
  write(folder / "broken.zip", "not a zip at all, only text");
  // big.txt is one byte over the limit once unpacked. The sentence for a member names the member,
  // while the one for a file on disk gives its path.
  write(folder / "game.jar", written({{"list.txt", "a"}, {"big.txt", std::string(MAX_LIST_BYTES + 1, '\n')}}));
  write(folder / "locked.zip", with_encrypted(written({{"list.txt", "a"}, {"icons/a.png", PNG}}), "list.txt"));
  write(folder / "bad.json", "{\"a\": 1,}");
  // Both marks must be skipped before the text can parse; the refusal is then about the array and
  // not about bad JSON.
  write(folder / "array.json", "\xEF\xBB\xBF\xEF\xBB\xBF[1, 2]");
  fs::create_directories(folder / "sub");
  { std::ofstream big(folder / "big.txt", std::ios::binary); }
  // Sets the length directly, so the test needn't build the contents in memory.
  fs::resize_file(folder / "big.txt", MAX_LIST_BYTES + 1);
  // The literal is split before `11` because a hex escape takes in the hex digits that follow it
  // and would swallow them.
  const std::string encrypted =
      "{} is encrypted: Korvex never unlocks game files (VISION.md \xC2\xA7"
      "11); use the running game for this data";
  // The pattern must hold `{}`: without it find gives npos and replace throws.
  auto fill = [](std::string pattern, const std::string& value) {
    pattern.replace(pattern.find("{}"), 2, value);
    return pattern;
  };
  // The JSON error counts columns from 1: in `{"a": 1,}` the brace after the comma is the ninth
  // character. `inside` on a folder or a text file is refused rather than ignored.
  const struct {
    std::string file;
    std::optional<std::string> inside;
    std::string sentence;
  } cases[] = {
      {at("sub"), "list.txt", at("sub") + " is a folder; `inside` only works with a zip or jar"},
      {at("list.dat"), std::nullopt,
       at("list.dat") + ": Korvex only reads json, txt, lst, csv, zip, jar, pk3, pak files for content lists"},
      {at("list.txt"), "a", at("list.txt") + " isn't a zip or jar; remove `inside`"},
      {at("gone.txt"), std::nullopt, at("gone.txt") + " isn't on this PC"},
      {at("game.jar"), "other.txt", at("game.jar") + " has no entry `other.txt`"},
      {at("locked.zip"), "list.txt", fill(encrypted, at("locked.zip"))},
      {at("broken.zip"), std::nullopt, at("broken.zip") + ": not a zip archive: no end record"},
      {at("game.jar"), "big.txt", "big.txt is bigger than 32 MB"},
      {at("big.txt"), std::nullopt, at("big.txt") + " is bigger than 32 MB"},
      {at("bad.json"), std::nullopt, at("bad.json") + ": not JSON (trailing comma at line 1 column 9)"},
      {at("array.json"), std::nullopt, at("array.json") + ": the JSON's top level isn't an object"},
  };
  // The cases pass an icon pattern and this folder, so a read that copied pictures before it
  // failed would leave the folder behind for the check after the loop.
  const fs::path icons = folder / "icons";
  for (const auto& c : cases) {
    auto read =
        read_list({.what = "w", .file = "x", .inside = c.inside, .keys = "*", .icon = "icons/*.png"}, c.file, icons);
    ASSERT_FALSE(read) << c.sentence;
    EXPECT_EQ(read.error(), c.sentence);
  }
  EXPECT_FALSE(fs::exists(icons));  // nothing is written for a list that fails
}

// archive_error goes by the wording, whatever the case of the letters: ENCRYPTION is recognized in
// capitals. A text about something else is passed on after the path.
TEST(InPlaceReadList, TellsEncryptedArchivesByTheReadersText) {
  const struct {
    std::string_view reader;
    std::string sentence;
  } cases[] = {
      {"Password required to decrypt file",
       "g.zip is encrypted: Korvex never unlocks game files (VISION.md \xC2\xA7"
       "11); use the running game for this data"},
      {"member uses ENCRYPTION we don't know",
       "g.zip is encrypted: Korvex never unlocks game files (VISION.md \xC2\xA7"
       "11); use the running game for this data"},
      {"not a zip archive: no end record", "g.zip: not a zip archive: no end record"},
  };
  for (const auto& c : cases) EXPECT_EQ(archive_error("g.zip", c.reader), c.sentence);
}

// Dots and slashes are replaced too, so an id can't bring an ending or a parent folder into the
// file name: `..` becomes `__` and then gets .png.
TEST(InPlaceReadList, NamesIconFilesBySafeCharacters) {
  const struct {
    std::string_view id, file;
  } cases[] = {
      {"zombie", "zombie.png"}, {"a b", "a_b.png"},
      {"x/y.z", "x_y_z.png"},   {"\xc3\xa9-1", "_-1.png"},  // one "_" for a character of two bytes
      {"..", "__.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(icon_file_name(c.id), c.file) << c.id;
  const fs::path icons = korvex_testing::scratch_folder("in_place_save_icon");
  EXPECT_EQ(save_icon(icons, "ok", PNG), icons / "ok.png");
  // Three bytes are fewer than the signature has, so the check must cope with input shorter than
  // what it compares with.
  EXPECT_EQ(save_icon(icons, "short", "\x89PN"), std::nullopt);
  EXPECT_EQ(save_icon(icons, "nul", PNG), std::nullopt);  // a device name on Windows
  // save_icon doesn't make its folder; a missing one gives no icon.
  EXPECT_EQ(save_icon(icons / "missing", "x", PNG), std::nullopt);
}

}  // namespace
