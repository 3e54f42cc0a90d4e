// Packages read from member maps and from files: every message of the build in
// the order its checks run, the member name rules (with the forged digest line
// a control character would allow), the 512 MiB cap on declared sizes, and the
// questions asked of a package.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <span>
#include <stdexcept>
#include <string>

#include "korvex/content/archive/zip.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/content/digest.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/testing/scratch.hpp"
#include "test_signer.hpp"
#include <zlib.h>

namespace {

namespace content = korvex_content::content;
namespace publish = korvex_content::publish;
using Members = std::map<std::string, std::string>;
using content::ItemKind;
using korvex_content::testing::test_key;

// It ends inside its [package] table with a line break, so a test can append another key of that
// table: Needs adds a `requires` line this way. Its length also goes into the sum for the size
// cap, which is computed from the string itself.
const std::string PACKAGE_TOML = "[package]\nid = \"farm\"\nname = \"Farm\"\nversion = \"1\"\n";

// The id is used twice, as the router's own id and as the prefix of its one block: "farmgame"
// gives the block `farmgame.w`. For a router to be accepted the id must equal its folder's name
// under routers/, so a test that wants the mismatch passes another id.
std::string router_toml(const std::string& id, const std::string& name = "Farm game") {
  return "[router]\nid = \"" + id + "\"\nname = \"" + name +
         "\"\nversion = \"1.2\"\nunits = { length = \"m\", up_axis = \"y\" }\n[[block]]\nid = \"" + id +
         ".w\"\nname = \"W\"\nkind = \"world\"\n";
}

// `extra` goes right after the name line, still inside [scenario]. A key at its start therefore
// belongs to that table, and keys for [scenario] must come before the first header in it.
std::string scenario_toml(const std::string& name, const std::string& extra = "") {
  return "[scenario]\nname = \"" + name + "\"\n" + extra;
}

// A title that isn't blank makes a scenario count as an Experience, and its label is then this
// title and not the scenario's name.
const std::string EXPERIENCE = "[experience]\ntitle = \"Harvest\"\n";

// `members` is a copy, so BASE stays as it is for the next case. A name in both maps takes its
// bytes from `more`, which is how a case swaps in a bad package.toml.
Members with(Members members, const Members& more) {
  for (const auto& [name, bytes] : more) members[name] = bytes;
  return members;
}

// The smallest package that parses: without the router it would be refused as empty. It must stay
// below PACKAGE_TOML, since globals of one file are initialized in the order they are defined and
// this one copies that string.
const Members BASE = {{"package.toml", PACKAGE_TOML}, {"routers/farmgame/router.toml", router_toml("farmgame")}};

// The members with a signature.toml that signs them.
Members signed_members(Members members) {
  // The signature is made before signature.toml enters the map, so the file that holds it isn't
  // among the entries it signs.
  const auto signature = publish::sign_entries(korvex_content::testing::entries_of(members), test_key(3));
  members["signature.toml"] = publish::signature_toml_text(signature);
  return members;
}

// Folds both results into one string, so a table can list "ok" next to the messages and compare
// them alike.
std::string outcome(const Members& members) {
  auto package = content::parse_package(members);
  return package ? std::string("ok") : package.error();
}

// Several cases hold two faults at once and expect the message of the check that runs first;
// moving a check in parse_package shows up here as another message.
TEST(Package, EveryMessageOfTheBuildInTheOrderItsChecksRun) {
  // The added line is a TOML comment, so the router still reads the same and nothing but the
  // signature check can refuse this package.
  Members tampered = signed_members(BASE);
  tampered["routers/farmgame/router.toml"] += "# changed\n";
  struct Case {
    const char* what;
    Members members;
    std::string expected;
  };
  // Contents of "x" aren't valid TOML, so a message about the name shows that names are judged
  // before contents are read. Map order mustn't decide either: `addons/w/main.lua` sorts before
  // `routers/a/x`, yet the router's fault is expected, because items are made kind by kind.
  // Likewise `zz.txt` sorts last but is reported before the addon that lacks its init.lua, since
  // all names are sorted into kinds first.
  const Case cases[] = {
      {"nothing", {}, "it has no package.toml, so it isn't a Korvex package"},
      {"no package.toml",
       {{"routers/farmgame/router.toml", router_toml("farmgame")}},
       "it has no package.toml, so it isn't a Korvex package"},
      {"package.toml without a name", with(BASE, {{"package.toml", "[package]\nid = \"farm\"\nversion = \"1\"\n"}}),
       "package.toml: TOML parse error at line 1, column 1\n  |\n1 | [package]\n  | ^^^^^^^^^\nmissing field `name`\n"},
      {"signature.toml that doesn't read", with(BASE, {{"signature.toml", "[signature]\nkey = 5\n"}}),
       "signature.toml: "},
      {"a change after signing", tampered, "don't install it: it was changed after it was signed"},
      {"a bad id and a bad signature: the signature first",
       with(tampered, {{"package.toml", "[package]\nid = \"Farm\"\nname = \"F\"\nversion = \"1\"\n"}}),
       "don't install it: it was changed after it was signed"},
      {"capital letter", with(BASE, {{"package.toml", "[package]\nid = \"Farm\"\nname = \"F\"\nversion = \"1\"\n"}}),
       "package id `Farm` must be lowercase letters, digits, `_` or `-`"},
      {"empty id", with(BASE, {{"package.toml", "[package]\nid = \"\"\nname = \"F\"\nversion = \"1\"\n"}}),
       "package id `` must be lowercase letters, digits, `_` or `-`"},
      {"router file outside a folder", with(BASE, {{"routers/router.toml", "x"}}),
       "`routers/router.toml` must be inside its own folder"},
      {"addon file outside a folder", with(BASE, {{"addons/init.lua", "x"}}),
       "`addons/init.lua` must be inside its own folder"},
      {"scenario in a subfolder", with(BASE, {{"scenarios/sub/a.toml", "x"}}),
       "`scenarios/sub/a.toml` must be a .toml file in scenarios/"},
      {"scenario of another type", with(BASE, {{"scenarios/a.txt", "x"}}),
       "`scenarios/a.txt` must be a .toml file in scenarios/"},
      {"device of another type", with(BASE, {{"devices/a.txt", "x"}}),
       "`devices/a.txt` must be a .lua file in devices/"},
      {"device in a subfolder", with(BASE, {{"devices/a/b.lua", "x"}}),
       "`devices/a/b.lua` must be a .lua file in devices/"},
      {"top-level file", with(BASE, {{"readme.txt", "x"}}), "`readme.txt` isn't in a folder Korvex knows"},
      {"names are case-sensitive", with(BASE, {{"Routers/x/router.toml", "x"}}),
       "`Routers/x/router.toml` isn't in a folder Korvex knows"},
      {"classified before any item is made", with(BASE, {{"addons/x/a.lua", "x"}, {"zz.txt", "x"}}),
       "`zz.txt` isn't in a folder Korvex knows"},
      {"router without router.toml", with(BASE, {{"routers/a/init.lua", "x"}}), "router `a` has no router.toml"},
      {"router manifest broken", with(BASE, {{"routers/a/router.toml", "[router"}}), "router `a`: TOML parse error"},
      {"router id differs", with(BASE, {{"routers/a/router.toml", router_toml("b")}}),
       "the router in routers/a/ has the id `b`"},
      {"cover picture alone", with(BASE, {{"scenarios/a.png", "png"}}),
       "the cover picture of a.toml has no scenario with it"},
      {"scenario broken", with(BASE, {{"scenarios/a.toml", "[scenario]\nname = 5\n"}}),
       "scenario a.toml: TOML parse error"},
      {"addon without init.lua", with(BASE, {{"addons/w/main.lua", "x"}}), "addon `w` has no init.lua"},
      {"items made in kind order: router before addon", with(BASE, {{"addons/w/main.lua", "x"}, {"routers/a/x", "x"}}),
       "router `a` has no router.toml"},
      {"only package.toml and thumbnail",
       {{"package.toml", PACKAGE_TOML}, {"thumbnail.png", "png"}},
       "the package is empty"},
      {"ids of every allowed character",
       with(BASE, {{"package.toml", "[package]\nid = \"-a_9z\"\nname = \"F\"\nversion = \"1\"\n"}}), "ok"},
      {"a signed package", signed_members(BASE), "ok"},
  };
  for (const Case& c : cases) {
    const std::string got = outcome(c.members);
    // Where the expected text stops at the point the TOML reader's own words begin, only the start
    // is compared. The case of the missing name spells out the whole TOML message and so is
    // compared in full.
    if (c.expected == "signature.toml: " || c.expected.ends_with("TOML parse error")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.what << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.what;
    }
  }
}

TEST(Package, MemberNameRules) {
  struct Case {
    // The name as an archive might hold it; `stored` is the form the package keeps, or nothing
    // when the name is refused.
    std::string name;
    std::optional<std::string> stored;
  };
  // Back slashes turn into slashes first, so `\a` is refused just as `/a` is. Doubled and trailing
  // slashes are dropped, but a name with nothing left, such as `//`, is refused. 0x1F and 0x7F are
  // the edges of the control characters, while a byte that isn't valid UTF-8 (0xFF) is kept. The
  // name with a NUL needs its explicit length, or the string would end after "a".
  const Case cases[] = {
      {"routers\\x\\router.toml", "routers/x/router.toml"},
      {"a//b", "a/b"},
      {"a\\b", "a/b"},
      {"a/b/", "a/b"},
      {"../a.lua", std::nullopt},
      {"routers/../x/router.toml", std::nullopt},
      {"/a", std::nullopt},
      {"\\a", std::nullopt},
      {"routers/x/C:b", std::nullopt},
      {"a/./b", std::nullopt},
      {"", std::nullopt},
      {"//", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"a\tb", std::nullopt},
      {"a\nb", std::nullopt},
      {"a\x1f", std::nullopt},
      {"a\x7f", std::nullopt},
      {"caf\xC3\xA9/\xFF", "caf\xC3\xA9/\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(content::stored_member_name(c.name), c.stored) << c.name;
  // parse_package doesn't tidy names: `a//b` could be stored as `a/b`, but in a member map it is
  // refused. Whoever fills the map has to pass names through stored_member_name beforehand.
  EXPECT_EQ(outcome(with(BASE, {{"a//b", "x"}})), "`a//b` points outside the package");
}

// "x TAB digest-of-x LF y" holding y's bytes makes the same digest line as the
// pair {x, y}: the signature of the pair would vouch for it.
TEST(Package, AForgedDigestLineInAMemberNameIsRefused) {
  const std::string a = "--- device: A\n", b = "--- device: B\n";
  // Both devices are signed as an honest pair; the forgery below reuses this signature unchanged.
  const Members honest = signed_members(with(BASE, {{"devices/a.lua", a}, {"devices/b.lua", b}}));
  ASSERT_EQ(outcome(honest), "ok");
  // The name carries the whole line of a.lua and then the start of the line of b.lua. Once b's
  // digest is added behind it, the text is the same as that of the two honest members.
  const std::string forged_name = "devices/a.lua\t" + korvex_content::sha256_hex(a) + "\ndevices/b.lua";
  Members forged = honest;
  forged.erase("devices/a.lua");
  forged.erase("devices/b.lua");
  forged[forged_name] = b;
  const auto signature = publish::parse_signature_toml(forged["signature.toml"]);
  ASSERT_TRUE(signature);
  // Without this assertion the test could pass for the wrong reason, with the signature refusing
  // the package. It shows that the digest alone can't tell the two apart, so the name rule is what
  // keeps the forgery out.
  ASSERT_TRUE(publish::check_package_signature(signature->signature, forged)) << "the forgery must match the digest";
  EXPECT_EQ(outcome(forged), "`" + forged_name + "` points outside the package");
}

TEST(Package, ItemsTheirLabelsAndFiles) {
  // Each device shows one rule of the label: spaces around it are trimmed, the line may come later
  // among the leading `---` lines and end in CR LF, two dashes don't count, and neither does a
  // line after code. Without a label line the id stands in, but an empty `--- device:` gives an
  // empty label. A blank Experience title falls back to the scenario's name. The doubled endings
  // (`twice.lua.lua`, `a.png.png`) must join the item of the plain name and not make one of their
  // own.
  const Members members = with(BASE, {
                                         {"thumbnail.png", "picture"},
                                         {"routers/farmgame/ui/panel.lua", "p"},
                                         {"routers/alpha/router.toml", router_toml("alpha", "Alpha")},
                                         {"scenarios/a.toml", scenario_toml("Plain")},
                                         {"scenarios/a.png", "cover"},
                                         {"scenarios/b.toml", scenario_toml("Named", "[experience]\ntitle = \"  \"\n")},
                                         {"scenarios/c.toml", scenario_toml("C", EXPERIENCE)},
                                         {"addons/weather/init.lua", "-- w"},
                                         {"devices/crane.lua", "--- device:  Crane arm \nreturn {}\n"},
                                         {"devices/hook.lua", "---\r\n--- by someone\r\n--- device: Hook\r\n"},
                                         {"devices/plain.lua", "-- device: Plain\n"},
                                         {"devices/code.lua", "return {}\n--- device: Late\n"},
                                         {"devices/empty.lua", "--- device:"},
                                         {"devices/twice.lua.lua", "x"},
                                         {"devices/twice.lua", "--- device: Twice"},
                                         {"scenarios/a.png.png", "second cover"},
                                     });
  const auto package = content::parse_package(members);
  ASSERT_TRUE(package) << package.error();
  std::vector<std::string> seen;
  // Each item becomes "kind id [label] version". Only routers have a version here, so the other
  // lines end in a space.
  for (const auto& item : package->items) {
    seen.push_back(std::string(content::kind_word(item.kind)) + " " + item.id + " [" + item.label + "] " +
                   item.version);
  }
  // The order is by kind (router, scenario, addon, device) and then by id, not the map's order,
  // which would put addons first. A scenario's id keeps its .toml, while a device's id loses its
  // .lua.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "router alpha [Alpha] 1.2",
                      "router farmgame [Farm game] 1.2",
                      "scenario a.toml [Plain] ",
                      "scenario b.toml [Named] ",
                      "scenario c.toml [Harvest] ",
                      "addon weather [weather] ",
                      "device code [code] ",
                      "device crane [Crane arm] ",
                      "device empty [] ",
                      "device hook [Hook] ",
                      "device plain [plain] ",
                      "device twice [Twice] ",
                  }));
  // The thumbnail and the text of package.toml are kept beside the items and belong to none of
  // them.
  EXPECT_EQ(package->thumbnail, "picture");
  EXPECT_EQ(package->toml_text, PACKAGE_TOML);
  const auto* farm = content::find_item(*package, ItemKind::router, "farmgame");
  ASSERT_NE(farm, nullptr);
  // A router's files are keyed by their path inside its own folder, so
  // `routers/farmgame/ui/panel.lua` becomes `ui/panel.lua`.
  EXPECT_EQ(farm->files, (Members{{"router.toml", router_toml("farmgame")}, {"ui/panel.lua", "p"}}));
  // An id is unique only within its kind, so a lookup with the right id and the wrong kind finds
  // nothing.
  EXPECT_EQ(content::find_item(*package, ItemKind::addon, "farmgame"), nullptr);
  const auto* scenario = content::find_item(*package, ItemKind::scenario, "a.toml");
  ASSERT_NE(scenario, nullptr);
  // The three are a.toml, a.png and a.png.png.
  EXPECT_EQ(scenario->files.size(), 3u);
  // member_name is the inverse of the layout.
  for (const auto& item : package->items) {
    for (const auto& [file, bytes] : item.files) {
      const std::string name = content::member_name(item, file);
      // Asserted before the next line, because at() throws on a name that isn't there.
      ASSERT_TRUE(members.contains(name)) << name;
      EXPECT_EQ(members.at(name), bytes) << name;
    }
  }
  const auto routers = content::package_routers(*package);
  ASSERT_EQ(routers.size(), 2u);
  EXPECT_EQ(routers[0].router.id, "alpha");
  EXPECT_EQ(routers[1].router.id, "farmgame");
}

TEST(Package, ItemCounts) {
  const Members two_routers = with(BASE, {{"routers/alpha/router.toml", router_toml("alpha")}});
  // Of the two scenarios only b.toml has an Experience title, so they are counted under separate
  // words. A count of one takes the singular, and kinds with no items are left out.
  const auto mixed = content::parse_package(with(
      two_routers, {{"scenarios/a.toml", scenario_toml("A")}, {"scenarios/b.toml", scenario_toml("B", EXPERIENCE)}}));
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ(content::item_counts(*mixed), "2 routers + 1 scenario + 1 Experience");
  const auto device = content::parse_package({{"package.toml", PACKAGE_TOML}, {"devices/crane.lua", "x"}});
  ASSERT_TRUE(device);
  EXPECT_EQ(content::item_counts(*device), "1 Device");
  // Built by hand, since parse_package would refuse a package with this manifest. The question
  // must answer false for a scenario that doesn't read, and not fail.
  content::PackageItem broken{.id = "x.toml", .kind = ItemKind::scenario, .files = {{"x.toml", "[scenario"}}};
  EXPECT_FALSE(content::item_is_experience(broken));
  // Index 3 is b.toml: the routers alpha and farmgame come first, then a.toml.
  EXPECT_TRUE(content::item_is_experience(mixed->items[3]));
}

TEST(Package, Needs) {
  // The `addons` key has to come before the first [[block]], or it would belong to that block.
  // `farmgame.npcs` needs the router before its dot, `playground` has no dot and adds no need, and
  // the device's type is the id of the device needed.
  const std::string scenario = scenario_toml("S", "addons = [\"weather\"]\n") +
                               "[[block]]\nuse = \"farmgame.npcs\"\n[[block]]\nuse = \"playground\"\n"
                               "[[device]]\ntype = \"crane\"\nat = [0.0, 0.0, 0.0]\n";
  // The package holds none of what it needs and still parses, so finding the missing items is left
  // to the caller of package_needs. `farmgame` is named both here and by a block but is listed
  // once below.
  const auto package = content::parse_package(
      {{"package.toml", PACKAGE_TOML + "requires = [\"farmgame\"]\n"}, {"scenarios/s.toml", scenario}});
  ASSERT_TRUE(package) << package.error();
  using Need = std::pair<ItemKind, std::string>;
  EXPECT_EQ(
      content::package_needs(*package),
      (std::vector<Need>{{ItemKind::router, "farmgame"}, {ItemKind::addon, "weather"}, {ItemKind::device, "crane"}}));
}

// Package files: a stored member with any declared size (through ZIP64 when
// it doesn't fit 32 bits), for the cap's cases.
void put(std::string& out, std::uint64_t value, int bytes) {
  // Lowest byte first, as zip stores its numbers: 0x04034b50 in four bytes comes out as 50 4B 03
  // 04, which is "PK" and 3, 4. Bits above the given width are dropped.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The cases fill this by position, so the order of the fields matters: name, bytes, declared size,
// flags, checksum.
struct Stored {
  std::string name;
  std::string bytes;
  // The unpacked size the headers claim; without one it is the true size of `bytes`.
  std::optional<std::uint64_t> declared;
  // Bit 0 marks a member as encrypted. The case that sets it leaves the bytes plain, as the reader
  // has to stop at the flag.
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc;  // default: the bytes'
};

// Writes members uncompressed, each as a local header and its bytes, and collects the central
// directory in a second string that goes behind them with the end record. Only the unpacked size
// follows `declared`; the packed size is always the true one, so a lying member still leaves a
// well-formed layout.
std::string stored_zip(const std::vector<Stored>& members) {
  std::string out, directory;
  for (const Stored& member : members) {
    const std::uint64_t size = member.declared.value_or(member.bytes.size());
    // 0xFFFFFFFF itself means "look in the ZIP64 field", so it can't be stored as a plain size and
    // the comparison includes it. The cap's cases, near 512 MiB, stay in 32 bits; the size near
    // 2^64 takes the ZIP64 way.
    const bool zip64 = size >= 0xFFFFFFFFu;
    const std::uint32_t crc = member.crc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const unsigned char*>(member.bytes.data()), member.bytes.size())));
    // Taken before the header is appended, since the directory must point at the header's first
    // byte.
    const std::uint64_t offset = out.size();
    put(out, 0x04034b50, 4), put(out, zip64 ? 45 : 20, 2), put(out, member.flags, 2), put(out, 0, 2),
        put(out, 0x00210000, 4);
    put(out, crc, 4), put(out, zip64 ? 0xFFFFFFFF : member.bytes.size(), 4), put(out, zip64 ? 0xFFFFFFFF : size, 4);
    put(out, member.name.size(), 2), put(out, 0, 2);
    out += member.name + member.bytes;
    std::string extra;
    // The field's tag is 1 and its length 24, for three numbers of 8 bytes. Their order is fixed
    // by the format: unpacked size, packed size, offset. Each stands for a directory field that is
    // written as 0xFFFFFFFF below, so the two places must change together.
    if (zip64)
      put(extra, 1, 2), put(extra, 24, 2), put(extra, size, 8), put(extra, member.bytes.size(), 8),
          put(extra, offset, 8);
    put(directory, 0x02014b50, 4), put(directory, 0x031E, 2), put(directory, zip64 ? 45 : 20, 2),
        put(directory, member.flags, 2);
    put(directory, 0, 2), put(directory, 0x00210000, 4), put(directory, crc, 4);
    put(directory, zip64 ? 0xFFFFFFFF : member.bytes.size(), 4), put(directory, zip64 ? 0xFFFFFFFF : size, 4);
    put(directory, member.name.size(), 2), put(directory, extra.size(), 2), put(directory, 0, 4), put(directory, 0, 2);
    // The upper half of the attributes holds a Unix mode, a regular file with 0644, which goes
    // with the 3 (Unix) in the high byte of the "made by" number above.
    put(directory, 0100644u << 16, 4), put(directory, zip64 ? 0xFFFFFFFF : offset, 4);
    directory += member.name + extra;
  }
  // The end record needs the place where the directory starts, so it is taken before the directory
  // is appended.
  const std::uint64_t at = out.size();
  out += directory;
  put(out, 0x06054b50, 4), put(out, 0, 4), put(out, members.size(), 2), put(out, members.size(), 2);
  put(out, directory.size(), 4), put(out, at, 4), put(out, 0, 2);
  return out;
}

// The counter gives each file of this process its own name. The stream is a temporary, closed at
// the end of its statement, so the bytes are written out before the path is returned; binary mode
// keeps Windows from changing line ends.
std::filesystem::path saved(const std::string& bytes) {
  static int count = 0;
  const auto path = korvex_testing::scratch_folder("package") / ("p" + std::to_string(count++) + ".korvex");
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(PackageFile, ReadingRefusesWithThePathFirst) {
  const std::vector<Stored> good = {
      {"package.toml", PACKAGE_TOML}, {"routers/x/", ""}, {"routers\\farmgame\\router.toml", router_toml("farmgame")}};
  // Works on a copy and adds the member last, which the duplicate case relies on. There the
  // earlier router file is spelled with back slashes, so the two collide only once their names are
  // in stored form.
  auto with_member = [&](Stored member) {
    auto members = good;
    members.push_back(std::move(member));
    return members;
  };
  constexpr std::uint64_t CAP = content::PACKAGE_SIZE_CAP;
  // What the good members declare together; the folder entry adds nothing. A member declaring `CAP
  // - used` therefore brings the total to exactly the cap, and one byte more goes past it. A
  // member added to `good` must be counted here too.
  const std::uint64_t used = PACKAGE_TOML.size() + router_toml("farmgame").size();
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  // The size near 2^64 guards the sum: `used` plus 2^64 - 1 wraps around to `used - 1`, which a
  // plain addition would find well below the cap.
  const Case cases[] = {
      {"good, with a folder entry and back slashes", stored_zip(good), "ok"},
      {"no zip", "PK but not a zip", "not a package file (it isn't a zip)"},
      {"a name outside", stored_zip(with_member({"../a.lua", "x"})), "`../a.lua` points outside the package"},
      {"a control character", stored_zip(with_member({"devices/a\x01.lua", "x"})),
       "`devices/a\x01.lua` points outside the package"},
      {"one byte past the cap", stored_zip(with_member({"devices/big.lua", "x", CAP - used + 1})),
       "it unpacks to more than 512 MB"},
      {"a size near 2^64 doesn't wrap the total", stored_zip(with_member({"devices/big.lua", "x", ~std::uint64_t{0}})),
       "it unpacks to more than 512 MB"},
      {"an encrypted member", stored_zip(with_member({"devices/a.lua", "x", std::nullopt, 1})),
       "Password required to decrypt file"},
      {"a wrong checksum", stored_zip(with_member({"devices/a.lua", "x", std::nullopt, 0, 1234})), "Invalid checksum"},
      {"a later duplicate replaces an earlier one",
       stored_zip(with_member({"routers/farmgame/router.toml", router_toml("other")})),
       "the router in routers/farmgame/ has the id `other`"},
  };
  for (const Case& c : cases) {
    const auto path = saved(c.bytes);
    auto package = content::read_package_files(path);
    const std::string got = package ? std::string("ok") : package.error();
    EXPECT_EQ(got, c.expected == "ok" ? "ok" : path.string() + ": " + c.expected) << c.what;
  }
  // Exactly at the cap the size check passes; the lying member then fails in the reader.
  const auto at_cap = saved(stored_zip(with_member({"devices/big.lua", "x", CAP - used})));
  const auto read = content::read_package_files(at_cap);
  ASSERT_FALSE(read);
  // The member holds one byte but declares hundreds of megabytes, so reading must fail; what
  // matters is that the cap isn't the reason.
  EXPECT_EQ(read.error().find("more than 512 MB"), std::string::npos) << read.error();
  const auto missing = content::read_package_files(korvex_testing::scratch_folder("package") / "none.korvex");
  ASSERT_FALSE(missing);
  // Only the file's name and the colon are checked, since the words after them may differ between
  // systems.
  EXPECT_NE(missing.error().find("none.korvex: "), std::string::npos);
}

// A source of a package file's bytes that throws once asked for them, as a
// reader running out of memory or a broken library would.
class ThrowingSource final : public korvex_content::archive::Source {
 public:
  explicit ThrowingSource(std::function<void()> thrower) : thrower_(std::move(thrower)) {}
  // Any size above zero does, as the reader must have something to ask for: the expected messages
  // come about only once read_at is called.
  std::uint64_t size() const override { return 4096; }
  korvex::Result<void, std::string> read_at(std::uint64_t, std::span<char>) override {
    thrower_();
    return korvex::ok();
  }

 private:
  std::function<void()> thrower_;
};

TEST(PackageFile, NothingThrownWhileReadingGetsPastTheReader) {
  struct Case {
    const char* what;
    std::function<void()> thrower;
    std::string expected;
  };
  // The oversized reserve throws std::length_error, not std::bad_alloc, and must still be told as
  // a lack of memory. Both derive from std::exception, so the reader has to tell them apart from a
  // general failure, whose what() goes into the message. The thrown int has no what() and is
  // reported as unknown.
  const Case cases[] = {
      {"memory that runs out", [] { throw std::bad_alloc(); },
       "a.korvex: reading it needs more memory than Korvex could get"},
      {"a size no string can hold", [] { (void)std::string().reserve(~std::size_t{0}); },
       "a.korvex: reading it needs more memory than Korvex could get"},
      {"a failure of its own", [] { throw std::runtime_error("the disk went away"); },
       "a.korvex: Korvex couldn't read it (the disk went away)"},
      {"something that isn't an exception", [] { throw 7; }, "a.korvex: Korvex couldn't read it (an unknown failure)"},
  };
  for (const Case& c : cases) {
    ThrowingSource source(c.thrower);
    // Starts as a failure with its own text, so if the call throws and nothing is assigned, the
    // comparison below shows "not read" and not some leftover message.
    korvex::Result<content::Package, std::string> read = korvex::Err{std::string("not read")};
    EXPECT_NO_THROW(read = content::read_package_from(source, "a.korvex")) << c.what;
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error(), c.expected) << c.what;
  }
}

}  // namespace
