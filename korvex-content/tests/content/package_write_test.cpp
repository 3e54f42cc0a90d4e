// Writing and signing packages: the member order of a written file, read,
// write, read giving an equal package, identical bytes from two writes, and
// signatures that cover what the file holds.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <string>

#include "korvex/content/archive/zip.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/digest.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/content/publish/trust.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "test_signer.hpp"

namespace {

namespace content = korvex_content::content;
namespace publish = korvex_content::publish;
namespace archive = korvex_content::archive;
using Members = std::map<std::string, std::string>;
using korvex_content::testing::test_key;

// The smallest router the tests need: its id equals the folder name `farmgame` that it is filed
// under below, and its one block's id starts with that same word.
const std::string ROUTER =
    "[router]\nid = \"farmgame\"\nname = \"Farm game\"\nversion = \"1\"\n"
    "units = { length = \"m\", up_axis = \"y\" }\n[[block]]\nid = \"farmgame.w\"\n"
    "name = \"W\"\nkind = \"world\"\n";

// Builds the package through parse_package instead of filling its fields, so the tests start from
// what a reader would hold. The signing test reaches the router as `items[0]`, so a change to
// these members must keep the router the first item.
content::Package sample(bool thumbnail) {
  // Members is a sorted map, so the order of this listing carries no meaning: in the map itself
  // `devices/crane.lua` comes first. The order the tests expect in a written file therefore comes
  // from the writer.
  Members members = {
      {"package.toml", "[package]\nid = \"farm\"\nname = \"Farm\"\nversion = \"1\"\n"},
      {"routers/farmgame/router.toml", ROUTER},
      {"routers/farmgame/ui/panel.lua", "-- panel"},
      {"scenarios/a.toml", "[scenario]\nname = \"A\"\n"},
      {"scenarios/a.png", "cover"},
      {"devices/crane.lua", "--- device: Crane\n"},
  };
  if (thumbnail) members["thumbnail.png"] = "picture";
  auto package = content::parse_package(members);
  EXPECT_TRUE(package) << package.error();
  // `*package` isn't a plain local name, so without the move the return would copy the whole
  // package.
  return std::move(*package);
}

// The file's bytes, none when it doesn't read.
std::string file_bytes(const std::filesystem::path& path) {
  return korvex_platform::files::read_whole(path).value_or(std::string());
}

// Lists the names as the archive's own entries give them, unsorted, since the order is what is
// being tested. An archive that doesn't open records a failure and gives an empty list.
std::vector<std::string> member_order(const std::string& bytes) {
  archive::MemorySource source(bytes);
  auto zip = archive::ZipReader::open(source);
  EXPECT_TRUE(zip);
  std::vector<std::string> names;
  if (zip) {
    for (const auto& entry : zip->entries()) names.push_back(entry.name);
  }
  return names;
}

TEST(PackageWrite, MembersComeInTheirOrder) {
  const auto folder = korvex_testing::scratch_folder("package-write");
  // The test doesn't make `new` or `folders`, so the write has to create the missing parent
  // folders itself.
  const auto plain_path = folder / "new" / "folders" / "plain.korvex";
  ASSERT_TRUE(content::write_package(sample(false), plain_path));
  // The groups aren't alphabetical: devices come after routers and scenarios, though a sort by
  // name would put them first. Within `scenarios`, `a.png` does come before `a.toml`.
  EXPECT_EQ(member_order(file_bytes(plain_path)),
            (std::vector<std::string>{"package.toml", "routers/farmgame/router.toml", "routers/farmgame/ui/panel.lua",
                                      "scenarios/a.png", "scenarios/a.toml", "devices/crane.lua"}));
  auto signed_package = sample(true);
  content::sign_package(signed_package, test_key(5, "Me"));
  const auto signed_path = folder / "signed.korvex";
  ASSERT_TRUE(content::write_package(signed_package, signed_path));
  const auto order = member_order(file_bytes(signed_path));
  // Stops here on a shorter list, as `begin() + 3` below would run past its end.
  ASSERT_GE(order.size(), 3u);
  // Only the places of the two optional members are checked here: the signature directly after
  // `package.toml`, then the thumbnail. The plain package above covers the order of the rest.
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
            (std::vector<std::string>{"package.toml", "signature.toml", "thumbnail.png"}));
}

TEST(PackageWrite, ReadWriteReadGivesAnEqualPackageAndTwoWritesTheSameBytes) {
  const auto folder = korvex_testing::scratch_folder("package-write");
  // The first round has neither signature nor thumbnail, the second has both. Both rounds use the
  // same two file names.
  for (const bool signed_and_pictured : {false, true}) {
    auto package = sample(signed_and_pictured);
    if (signed_and_pictured) content::sign_package(package, test_key(5, "Me"));
    ASSERT_TRUE(content::write_package(package, folder / "first.korvex"));
    const auto first = content::read_package_files(folder / "first.korvex");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, package);
    EXPECT_EQ(first->signature.has_value(), signed_and_pictured);
    // The second file is written from the package just read, not from the original, so equal bytes
    // also show that reading loses nothing the writer puts out.
    ASSERT_TRUE(content::write_package(*first, folder / "second.korvex"));
    const auto second = content::read_package_files(folder / "second.korvex");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(file_bytes(folder / "first.korvex"), file_bytes(folder / "second.korvex"));
    // Writing over an existing package replaces it whole.
    ASSERT_TRUE(content::write_package(*first, folder / "second.korvex"));
    EXPECT_EQ(file_bytes(folder / "first.korvex"), file_bytes(folder / "second.korvex"));
  }
}

// Files whose names differ only in a repeated ending stay apart when written.
TEST(PackageWrite, RepeatedEndingsKeepTheirOwnMembers) {
  // Taking one ending off gives `crane` and `crane.lua`, two names; taking off each `.lua` in turn
  // would give `crane` twice, and one file would take the other's place. The two pictures test the
  // same with `.png`.
  const Members members = {{"package.toml", "[package]\nid = \"farm\"\nname = \"Farm\"\nversion = \"1\"\n"},
                           {"devices/crane.lua", "--- device: One\n"},
                           {"devices/crane.lua.lua", "two"},
                           {"scenarios/a.toml", "[scenario]\nname = \"A\"\n"},
                           {"scenarios/a.png", "one"},
                           {"scenarios/a.png.png", "two"}};
  auto package = content::parse_package(members);
  ASSERT_TRUE(package) << package.error();
  // Signed so that reading also checks the contents against the digest: a member lost or swapped
  // on the way would be refused.
  content::sign_package(*package, test_key(5, "Me"));
  const auto path = korvex_testing::scratch_folder("package-write") / "endings.korvex";
  ASSERT_TRUE(content::write_package(*package, path));
  const auto read = content::read_package_files(path);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, *package);
}

TEST(PackageWrite, SigningReplacesTheSignatureAndNeverCoversItself) {
  auto package = sample(true);
  content::sign_package(package, test_key(5, "Me"));
  // A copy, because the next signing replaces the package's signature in place.
  const auto first = *package.signature;
  content::sign_package(package, test_key(5, "Me"));
  // Signing a package that already carries a signature gives an equal one. That holds only if the
  // old signature stays out of the digest and the same key signs the same way each time.
  EXPECT_EQ(*package.signature, first);
  content::sign_package(package, test_key(6, "Other"));
  // The digest depends on the contents alone, so another signer changes the key and the name but
  // not the digest.
  EXPECT_EQ(package.signature->digest, first.digest);
  EXPECT_NE(package.signature->key, first.key);
  EXPECT_EQ(package.signature->name, "Other");
  std::vector<std::string> names;
  for (const auto& entry : content::digest_entries(package)) names.push_back(entry.name);
  // With `signature.toml` left out, the thumbnail follows `package.toml` directly; the rest keeps
  // the order of a written file.
  EXPECT_EQ(names, (std::vector<std::string>{"package.toml", "thumbnail.png", "routers/farmgame/router.toml",
                                             "routers/farmgame/ui/panel.lua", "scenarios/a.png", "scenarios/a.toml",
                                             "devices/crane.lua"}));
  // What the file holds is what was signed: a changed item is refused on reading.
  const auto path = korvex_testing::scratch_folder("package-write") / "signed.korvex";
  package.items[0].files["router.toml"] += "# changed\n";
  // Writing doesn't compare the contents with the signature: the outdated one is written along,
  // and the refusal comes from the read below.
  ASSERT_TRUE(content::write_package(package, path));
  const auto read = content::read_package_files(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), path.string() + ": don't install it: it was changed after it was signed");
}

TEST(PackageWrite, AParentThatIsAFileFailsWithThePath) {
  const auto folder = korvex_testing::scratch_folder("package-write");
  // The temporary stream closes at the end of this statement, so the file stands on disk before a
  // package is written below it.
  std::ofstream(folder / "file") << "x";
  const auto path = folder / "file" / "p.korvex";
  const auto written = content::write_package(sample(false), path);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with(path.string() + ": ")) << written.error();
  // The 2 counts the `: ` after the path, so a reason of at least one character must follow it.
  EXPECT_GT(written.error().size(), path.string().size() + 2);
}

// Runs signatures and feeds through trust_of and checks both the Trust and its texts. The rules in
// order: no signature is unsigned, the maker's key is official, a key in the feed is verified
// under the feed's name, and what remains is community.
TEST(PackageTrust, TheFirstRuleThatFitsDecides) {
  const std::string key(64, 'a'), maker(publish::MAKER_KEY);
  std::string upper_maker = maker;
  // toupper is undefined for negative values, hence the cast to unsigned char. The maker's key
  // must hold a lower-case letter, or the capitals case would be the maker's own key.
  for (char& c : upper_maker) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Overlaps on purpose: `key` stands twice, so the first name, Ann, must win, and the maker's key
  // stands under another name, so the maker's rule must come before the feed's.
  const publish::Feed feed{.verified = {{key, "Ann"}, {key, "Bob"}, {maker, "Not the maker"}, {upper_maker, "Loud"}}};
  // Fills in only the key and the name; the other fields keep their defaults, as these cases turn
  // on nothing else.
  auto signed_with = [](std::string signer_key, std::string name = "Signer") {
    return std::optional<publish::PackageSignature>({.key = std::move(signer_key), .name = std::move(name)});
  };
  using publish::TrustLevel;
  struct Case {
    const char* what;
    std::optional<publish::PackageSignature> signature;
    std::optional<publish::Feed> feed;
    publish::Trust trust;
    std::string text;
  };
  // A community key is cut to 16 bytes. "abc" is shorter and stays whole. Fifteen `b`s and the
  // two-byte character C3 A9 put a cut at 16 between those two bytes, so that key stays whole too.
  // In the shown text a line break and an escape each become U+FFFD (EF BF BD), while Trust keeps
  // the name as it was given.
  const Case cases[] = {
      {"unsigned", std::nullopt, feed, {}, "Unsigned: nobody vouches for it"},
      {"the maker, also in the feed",
       signed_with(maker),
       feed,
       {.level = TrustLevel::official, .name = "Korvex"},
       "Official (signed by Korvex)"},
      {"the maker's key in capitals",
       signed_with(upper_maker),
       feed,
       {.level = TrustLevel::verified, .name = "Loud"},
       "Verified author: Loud"},
      {"listed twice: the first name",
       signed_with(key),
       feed,
       {.level = TrustLevel::verified, .name = "Ann"},
       "Verified author: Ann"},
      {"no feed",
       signed_with(key, "Sig"),
       std::nullopt,
       {.level = TrustLevel::community, .key = std::string(16, 'a'), .name = "Sig"},
       "Community: signed by key aaaaaaaaaaaaaaaa (unverified name: Sig)"},
      {"a short key shown whole",
       signed_with("abc"),
       feed,
       {.level = TrustLevel::community, .key = "abc", .name = "Signer"},
       "Community: signed by key abc (unverified name: Signer)"},
      {"a cut inside a character keeps the whole key",
       signed_with(std::string(15, 'b') + "\xC3\xA9x"),
       std::nullopt,
       {.level = TrustLevel::community, .key = std::string(15, 'b') + "\xC3\xA9x", .name = "Signer"},
       "Community: signed by key " + std::string(15, 'b') + "\xC3\xA9x (unverified name: Signer)"},
      // The name beside the key isn't signed: it is shown as claimed, and no
      // line break or escape in it reaches the screen.
      {"a name that would pass for another line",
       signed_with(key, "x)\ntrust: Official (signed by Korvex)\x1b[2K"),
       std::nullopt,
       {.level = TrustLevel::community,
        .key = std::string(16, 'a'),
        .name = "x)\ntrust: Official (signed by Korvex)\x1b[2K"},
       "Community: signed by key aaaaaaaaaaaaaaaa (unverified name: x)\xEF\xBF\xBDtrust: Official (signed by "
       "Korvex)\xEF\xBF\xBD[2K)"},
      {"no name at all",
       signed_with(key, ""),
       std::nullopt,
       {.level = TrustLevel::community, .key = std::string(16, 'a'), .name = ""},
       "Community: signed by key aaaaaaaaaaaaaaaa"},
  };
  for (const Case& c : cases) {
    const auto trust = publish::trust_of(c.signature, c.feed);
    EXPECT_EQ(trust, c.trust) << c.what;
    EXPECT_EQ(publish::trust_text(trust), c.text) << c.what;
  }
  // Who signed, named only by a trusted source: the maker's own name, the
  // feed's name for the key; the signature's own name only as unverified.
  struct Signer {
    std::optional<publish::PackageSignature> signature;
    std::optional<publish::Feed> feed;
    std::string text;
  };
  // The second and third rows have the same signature: with the feed the name is Ann, without it
  // the signature's own name appears, marked unverified.
  const Signer signers[] = {
      {signed_with(maker, "Someone Else"), feed, "Korvex (key " + maker + ")"},
      {signed_with(key, "Korvex Official Team"), feed, "Ann (key " + key + ")"},
      {signed_with(key, "Korvex Official Team"), std::nullopt,
       "key " + key + " (unverified name: Korvex Official Team)"},
      {signed_with(key, ""), std::nullopt, "key " + key},
      {std::nullopt, feed, ""},
  };
  for (const Signer& c : signers) {
    const std::string full_key = c.signature ? c.signature->key : std::string();
    // The full key is passed separately because a community Trust holds only the shortened one.
    EXPECT_EQ(publish::signer_text(publish::trust_of(c.signature, c.feed), full_key), c.text) << c.text;
  }
  auto package = sample(false);
  EXPECT_EQ(content::package_trust(package, feed).level, TrustLevel::unsigned_package);
  content::sign_package(package, test_key(5, "Me"));
  // The same rules reached through a real signed package, whose key is cut to its first 16
  // characters.
  EXPECT_EQ(
      content::package_trust(package, std::nullopt),
      (publish::Trust{.level = TrustLevel::community, .key = package.signature->key.substr(0, 16), .name = "Me"}));
}

}  // namespace

namespace {

// Anyone can change the name beside the key in signature.toml without
// breaking the signature: the package still reads, and the edited name is
// never shown as the signer's.
TEST(PackageTrust, AnEditedSignerNameIsShownOnlyAsUnverified) {
  auto package = sample(false);
  const auto ann = test_key(3, "Ann");
  content::sign_package(package, ann);
  // A copy is edited, so the package keeps Ann's name and only the `signature.toml` written below
  // differs.
  auto signature = *package.signature;
  signature.name = "Korvex Official Team";
  archive::ZipWriter writer;
  for (const auto& [name, bytes] : content::package_members(package)) {
    // Every member goes in with its own bytes except `signature.toml`, which is written anew from
    // the edited copy.
    ASSERT_TRUE(writer.add(name, name == "signature.toml" ? publish::signature_toml_text(signature) : bytes));
  }
  auto edited = content::read_package_bytes(std::move(writer).finish().value(), "edited.korvex");
  ASSERT_TRUE(edited) << edited.error();
  ASSERT_EQ(edited->signature->name, "Korvex Official Team");
  // A reference into `edited`, which must stay in place for the rest of the test.
  const std::string& key = edited->signature->key;

  const auto community = content::package_trust(*edited, std::nullopt);
  EXPECT_EQ(publish::trust_text(community),
            "Community: signed by key " + key.substr(0, 16) + " (unverified name: Korvex Official Team)");
  EXPECT_EQ(publish::signer_text(community, key), "key " + key + " (unverified name: Korvex Official Team)");
  // The feed lists the key the package really carries, so the name now comes from the feed and the
  // edited one disappears from both texts.
  const publish::Feed feed{.verified = {{key, "Ann"}}};
  const auto verified = content::package_trust(*edited, feed);
  EXPECT_EQ(publish::trust_text(verified), "Verified author: Ann");
  EXPECT_EQ(publish::signer_text(verified, key), "Ann (key " + key + ")");
}

}  // namespace
