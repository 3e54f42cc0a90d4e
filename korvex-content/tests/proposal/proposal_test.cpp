// Proposals end to end in scratch folders: work copies, the proposal file
// written and read back (signed, unsigned, changed after signing, hostile
// names), proposals made from a work folder and applied to the installed
// router, and the version bump.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "korvex/content/archive/zip.hpp"
#include "korvex/content/content/folder_files.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/content/proposal/proposal.hpp"
#include "korvex/content/proposal/work_copy.hpp"
#include "korvex/content/publish/feed.hpp"
#include "korvex/content/publish/short_texts.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "test_signer.hpp"

namespace {

namespace fs = std::filesystem;
namespace proposal = korvex_content::proposal;
namespace publish = korvex_content::publish;
namespace files = korvex_platform::files;
using korvex_content::testing::test_key;

// Builds routers, proposal bundles and archives in scratch folders and runs the proposal code over
// them. notes_bundle describes the edits the tests make to installed_router's files, so a proposal
// made from a work folder can be compared with it whole. sign covers a bundle as it stands and so
// comes after the last change; its default key, of seed 7, is the one feed_verifying_ada vouches
// for. Hostile entries are packed by zip_of and read back from memory. This text, with the
// contributors line between version and units, is compared byte for byte after applying.
std::string router_toml(std::string_view version, std::string_view contributors = "") {
  // The TOML comment is there to be found again: applying may change the version and the
  // contributors and must leave the other bytes as they are.
  std::string text = "[router]\nid = \"cave_game\"\nname = \"Cave Game\"\n# kept as it stands\nversion = \"";
  text += version;
  text += "\"\n";
  // Either empty or a whole line with its line break, since it is added as it is.
  text += contributors;
  text +=
      "units = { length = \"m\", up_axis = \"y\" }\n\n[[block]]\nid = \"cave_game.world\"\nname = \"Cave\"\n"
      "kind = \"world\"\n";
  return text;
}

// A failed ASSERT_TRUE ends this helper but not the test that called it, which goes on without the
// file.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(files::write_whole(path, bytes));
}

// A file that can't be read gives the text `<missing>`, so a comparison fails and shows why
// instead of using a result that isn't there.
std::string read(const fs::path& path) { return files::read_whole(path).value_or("<missing>"); }

// An installed router folder: router.toml, notes.md and lua/a.lua.
fs::path installed_router(const std::string& name, std::string_view version = "0.1.0") {
  // Two levels up from this folder is the scratch folder itself, where the tests put work folders
  // beside routers/.
  const fs::path folder = korvex_testing::scratch_folder(name) / "routers" / "cave_game";
  write(folder / "router.toml", router_toml(version));
  write(folder / "notes.md", "old notes\n");
  write(folder / "lua" / "a.lua", "return 1\n");
  return folder;
}

// Uses EXPECT_TRUE because ASSERT_TRUE can't stand in a function that returns a value. The entries
// are added in the order given.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  korvex_content::archive::ZipWriter writer;
  for (const auto& [name, bytes] : entries) EXPECT_TRUE(writer.add(name, bytes));
  return std::move(writer).finish().value();
}

// `files` holds the new bytes of the changed and the added file, while a removed path stands in
// its list alone. Against installed_router the base version matches, and lua/a.lua is the file
// that goes.
proposal::ProposalBundle notes_bundle() {
  proposal::ProposalBundle bundle;
  bundle.proposal = {.router = "cave_game",
                     .base_version = "0.1.0",
                     .message = "clearer notes",
                     .check = "PASS (0 ok, 0 failed)",
                     .changed = {"notes.md"},
                     .added = {"lua/b.lua"},
                     .removed = {"lua/a.lua"}};
  bundle.files = {{"lua/b.lua", "return 2\n"}, {"notes.md", "new notes\n"}};
  return bundle;
}

// The signature covers proposal.toml and the files as proposal_entries gives them, and is kept
// beside them, not among them. A change to the bundle afterwards leaves a signature that no longer
// fits.
void sign(proposal::ProposalBundle& bundle, std::uint8_t seed = 7, std::string name = "Ada") {
  const auto entries = proposal::proposal_entries(bundle);
  std::vector<publish::FileEntry> covered;
  for (const auto& [entry, bytes] : entries) covered.push_back({entry, bytes});
  bundle.signature = publish::sign_entries(covered, test_key(seed, std::move(name)));
}

// The part after the last dot goes up by one if it is a number that fits 64 unsigned bits;
// otherwise `.1` is added. So 2.0.007 is read as 7 and gives 2.0.8, while 1.0-beta ends in
// `0-beta` and gets `.1`. 18446744073709551615, the largest such number, still goes up without
// wrapping to 0; the next one up gets `.1`. A plus sign is read as part of the number, a minus
// sign isn't.
TEST(Proposal, BumpVersion) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.1.0", "0.1.1"},
      {"1.9", "1.10"},
      {"2.0.007", "2.0.8"},
      {"3", "3.1"},
      {"1.0-beta", "1.0-beta.1"},
      {"1.2.", "1.2..1"},
      {"1.+4", "1.5"},
      {"", ".1"},
      {"1.+", "1.+.1"},
      {"1.-3", "1.-3.1"},
      {"1.0x", "1.0x.1"},
      {"1.099", "1.100"},
      {"1.18446744073709551615", "1.18446744073709551616"},
      {"1.018446744073709551615", "1.18446744073709551616"},
      {"1.18446744073709551616", "1.18446744073709551616.1"},
      {"1.99999999999999999999", "1.99999999999999999999.1"},
  };
  for (const auto& [version, next] : cases) EXPECT_EQ(proposal::bump_version(version), next) << version;
}

// Gives one id for a name that goes on after routers/<id>/, in the order given and with repeats,
// so `a` comes twice. `routers/b` has nothing after the id and gives none; `routers//x` gives an
// empty id.
TEST(Proposal, RoutersInPackage) {
  const std::vector<std::string> names = {"routers/a/router.toml", "routers/a/notes.md",
                                          "scenarios/x.toml",      "routers/b",
                                          "routers/c/d/e.lua",     "routers//x"};
  const auto ids = proposal::routers_in_package(names);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.end()), (std::vector<std::string>{"a", "a", "c", ""}));
}

TEST(Proposal, ShortTexts) {
  using namespace std::chrono;
  EXPECT_EQ(publish::date_text(sys_days(year(2026) / 3 / 7)), "2026-03-07");
  // A year below 1000 is padded to four digits, which keeps the text at ten characters and lets
  // dates sort as text.
  EXPECT_EQ(publish::date_text(sys_days(year(987) / 12 / 31)), "0987-12-31");
  // Today's date changes from run to run, so just the length is checked: eight digits and two
  // hyphens.
  EXPECT_EQ(publish::today_date_text().size(), 10U);
  EXPECT_EQ(publish::short_key_text("0123456789abcdef0123"), "0123456789abcdef");
  EXPECT_EQ(publish::short_key_text("abc"), "abc");
  // Sixteen counts characters, not bytes: eight two-byte letters and the eight characters xyz01234
  // remain, 24 bytes together. A cut at 16 bytes would have kept the letters alone.
  EXPECT_EQ(publish::short_key_text("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9xyz0123456789"),
            "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9xyz01234");
}

TEST(Proposal, FileRoundTripsSignedAndUnsigned) {
  const fs::path folder = korvex_testing::scratch_folder("proposal-round-trip");
  // The second round writes the unsigned bundle over the signed file of the first, so a signature
  // left over would show in the comparison.
  for (bool signed_file : {true, false}) {
    auto bundle = notes_bundle();
    if (signed_file) sign(bundle);
    const fs::path file = folder / proposal::default_proposal_file("cave_game");
    EXPECT_EQ(file.filename(), "cave_game.korvex-proposal");
    ASSERT_TRUE(proposal::write_proposal_file(bundle, file));
    auto read = proposal::read_proposal_file(file);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, bundle);
  }
  // Nothing but removals: empty lists are written as empty arrays, no files.
  proposal::ProposalBundle removal;
  removal.proposal = {.router = "r", .base_version = "1", .message = "m", .check = "c", .removed = {"x.lua"}};
  const std::string toml = proposal::proposal_toml_text(removal.proposal);
  EXPECT_NE(toml.find("changed = []"), std::string::npos) << toml;
  // The one entry is proposal.toml, since removed paths have no bytes to pack.
  EXPECT_EQ(proposal::proposal_entries(removal).size(), 1U);
  EXPECT_EQ(proposal::parse_proposal_toml(toml).value(), removal.proposal);
}

TEST(Proposal, ReadingRefusesWhatDoesntHold) {
  auto bundle = notes_bundle();
  sign(bundle);
  // The cases rely on this order: proposal.toml, files/lua/b.lua, files/notes.md. The signature
  // isn't among the entries, so a case that wants one adds signature.toml itself.
  auto entries = proposal::proposal_entries(bundle);
  const std::string signature = publish::signature_toml_text(*bundle.signature);
  const std::string good_toml = entries[0].second;
  std::string other_message = good_toml;
  // Both messages are 13 characters long and the TOML stays valid, so it is the signature that has
  // to catch the change.
  other_message.replace(other_message.find("clearer notes"), 13, "sneaky notes!");
  // Valid TOML without `check`. As it stands the key is missing; with `check` and a second
  // `removed` added, one key is given twice. Both must be refused.
  const std::string no_check =
      "router = \"r\"\nbase_version = \"1\"\nmessage = \"m\"\nchanged = []\nadded = []\n"
      "removed = []\n";
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string error;
  };
  // A backslash in an entry name is turned into a slash before the check, which is why `\x` is
  // reported as `/x`. An unknown key in proposal.toml is refused just as a missing one is, and an
  // archive without that file isn't read at all.
  const std::vector<Case> cases = {
      {{{"proposal.toml", other_message}, entries[1], entries[2], {"signature.toml", signature}},
       "it was changed after it was signed"},
      {{entries[0], {"files/lua/b.lua", "return 3\n"}, entries[2], {"signature.toml", signature}},
       "it was changed after it was signed"},
      {{entries[0], {"files/../x", "x"}}, "`files/../x` points outside the proposal"},
      {{entries[0], {"files/a:b", "x"}}, "`files/a:b` points outside the proposal"},
      {{entries[0], {"/x", "x"}}, "`/x` points outside the proposal"},
      {{entries[0], {"\\x", "x"}}, "`/x` points outside the proposal"},
      {{entries[0], {"files//etc/x", "x"}}, "`files//etc/x` points outside the proposal"},
      {{{"proposal.toml", no_check + "check = \"c\"\nremoved = [\"../x\"]\n"}}, "proposal.toml: "},
      {{{"proposal.toml", no_check}}, "proposal.toml: "},
      {{{"proposal.toml", good_toml + "extra = 1\n"}}, "proposal.toml: "},
      {{{"notes.md", "x"}}, "it has no proposal.toml"},
      {{{"proposal.toml", good_toml}, {"signature.toml", "[signature]\n"}}, "signature.toml: "},
  };
  for (const Case& c : cases) {
    auto read = proposal::read_proposal_bytes(zip_of(c.entries), "p");
    ASSERT_FALSE(read.has_value()) << c.error;
    // Compares the start alone, because the detail that follows `proposal.toml: ` or
    // `signature.toml: ` isn't fixed here.
    EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
  }
  // Removed paths are held to the same rule as entry names.
  for (const std::string removed : {"../x", "/etc/passwd", "a//b", "C:/x", "..\\x", "lua/./a.lua"}) {
    // No signature is packed, so the refusal comes from the path rule. Unlike an entry name, a
    // removed path is quoted as it was written: `..\x` keeps its backslash.
    proposal::Proposal hostile = bundle.proposal;
    hostile.removed = {removed};
    auto read = proposal::read_proposal_bytes(zip_of({{"proposal.toml", proposal::proposal_toml_text(hostile)}}), "p");
    ASSERT_FALSE(read.has_value()) << removed;
    EXPECT_EQ(read.error(), "`" + removed + "` points outside the proposal");
  }
  // A name with "\" is read with "/", and folder entries are passed over.
  auto read = proposal::read_proposal_bytes(
      zip_of({entries[0], {"files/", ""}, {"files\\notes.md", "n"}, {"files/lua/b.lua", "b"}}), "p");
  ASSERT_TRUE(read.has_value()) << read.error();
  // The paths have lost their `files/` prefix, and the folder entry has added no file.
  EXPECT_EQ(read->files, (proposal::RouterFiles{{"lua/b.lua", "b"}, {"notes.md", "n"}}));
  // A missing signature.toml isn't an error; the bundle comes back without a signature and the
  // caller has to treat it as unsigned.
  EXPECT_FALSE(read->signature.has_value());
  // Bytes that aren't an archive are reported under the label passed as the second argument.
  EXPECT_EQ(proposal::read_proposal_bytes("just text", "p.korvex-proposal").error(),
            "p.korvex-proposal: not a proposal file");
}

// A name that stays inside the router's folder but that Windows gives no
// file is refused saying why, by the one name rule; one that also leaves the
// folder points outside.
TEST(Proposal, ReadingRefusesANameWindowsGivesNoFileSayingWhy) {
  const auto bundle = notes_bundle();
  const auto toml_entry = proposal::proposal_entries(bundle)[0];
  // The reason shared by the cases with a reserved character; the other cases spell out their own.
  const std::string reserved = ": Windows allows none of < > : \" | ? * in a name";
  // A case fills one of the two names; the loop below goes by whether `removed` is empty.
  struct Case {
    std::string entry;    // the name of an entry under files/, or
    std::string removed;  // a path of `removed`
    std::string error;
  };
  // Where two rules are broken, leaving the folder counts first: `a?b/../x` and `a?b:c` are
  // reported as outside, not for their question mark. The device rule looks past an ending, so
  // aux.lua is refused as con is. Entry names are quoted with slashes, removed paths as written.
  const Case cases[] = {
      {"files/lua/a?b.lua", "", "`files/lua/a?b.lua` can't be used as a file name" + reserved},
      {"files\\lua\\a?b.lua", "", "`files/lua/a?b.lua` can't be used as a file name" + reserved},
      {"files/a<b>.lua", "", "`files/a<b>.lua` can't be used as a file name" + reserved},
      {"files/lua/con", "", "`files/lua/con` can't be used as a file name: Windows opens it as a device"},
      {"files/aux.lua", "", "`files/aux.lua` can't be used as a file name: Windows opens it as a device"},
      {"files/notes.", "",
       "`files/notes.` can't be used as a file name: Windows drops a dot or a blank at the end of a name"},
      {"files/a\tb", "", "`files/a\tb` can't be used as a file name: a name holds no control characters"},
      {"files/a\nb", "", "`files/a\nb` can't be used as a file name: a name holds no control characters"},
      {"files/\xFF.lua", "", "`files/\xFF.lua` can't be used as a file name: it isn't UTF-8 text"},
      {"files/a?b/../x", "", "`files/a?b/../x` points outside the proposal"},
      {"files/a?b:c", "", "`files/a?b:c` points outside the proposal"},
      {"", "lua/a|b.lua", "`lua/a|b.lua` can't be used as a file name" + reserved},
      {"", "lua/nul", "`lua/nul` can't be used as a file name: Windows opens it as a device"},
      {"", "a\tb", "`a\tb` can't be used as a file name: a name holds no control characters"},
      {"", "a?b/..\\..\\x", "`a?b/..\\..\\x` points outside the proposal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry + c.removed);
    // Both kinds of case need a proposal.toml, or the reader would refuse the archive for lacking
    // one.
    std::vector<std::pair<std::string, std::string>> entries = {toml_entry};
    if (c.removed.empty()) {
      entries.emplace_back(c.entry, "x");
    } else {
      proposal::Proposal hostile = bundle.proposal;
      hostile.removed = {c.removed};
      // Swaps entry 0 for a proposal.toml that lists the path, so the name, a tab included, also
      // has to survive being written as TOML and read back.
      entries[0].second = proposal::proposal_toml_text(hostile);
    }
    auto read = proposal::read_proposal_bytes(zip_of(entries), "p");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(Proposal, ReadingCapsEntriesAndUnpackedBytes) {
  auto bundle = notes_bundle();
  // proposal.toml and MAX_PROPOSAL_ENTRIES files make 10001 entries, one over the cap. The files
  // are empty, so the cap on unpacked bytes plays no part.
  std::vector<std::pair<std::string, std::string>> many = {proposal::proposal_entries(bundle)[0]};
  for (std::uint64_t i = 0; i < proposal::MAX_PROPOSAL_ENTRIES; ++i)
    many.emplace_back("files/" + std::to_string(i), "");
  auto read = proposal::read_proposal_bytes(zip_of(many), "p");
  EXPECT_EQ(read.error(), "it holds more than 10000 entries");

  // A member that declares more than the cap is refused before it is read:
  // the declared size of a small stored member is patched in both headers.
  std::string archive = zip_of({{"proposal.toml", "x"}});
  // Writes 2^29 + 1 = 536870913, one byte over 512 MB, as four little-endian bytes at the given
  // offset from where the signature is found.
  const auto patch = [&](std::string_view signature, std::size_t offset) {
    const std::uint32_t huge = (std::uint32_t{1} << 29) + 1;
    for (std::size_t at = archive.find(signature); at != std::string::npos; at = archive.find(signature, at + 1)) {
      for (std::size_t b = 0; b < 4; ++b) archive[at + offset + b] = static_cast<char>((huge >> (8 * b)) & 0xFF);
    }
  };
  patch("PK\x01\x02", 24);  // the central directory's uncompressed size
  patch("PK\x03\x04", 22);  // the local header's
  read = proposal::read_proposal_bytes(archive, "p");
  ASSERT_FALSE(read.has_value());
  // `x` isn't valid TOML, so getting this message also shows that the size is judged before the
  // contents are parsed.
  EXPECT_EQ(read.error(), "it unpacks to more than 512 MB");
}

TEST(Proposal, WorkCopyOfAnInstalledRouterOrAPackage) {
  const fs::path router = installed_router("proposal-get");
  const fs::path root = router.parent_path().parent_path();
  // An empty folder holds no file, so it isn't counted in the `3 files` and isn't made in the work
  // copy.
  fs::create_directories(router / "hollow");
  const std::vector<fs::path> folders{root / "routers"};

  auto made = proposal::get_work_copy("cave_game", folders, root / "work");
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(*made, "Cave Game 0.1.0 (3 files) in " + files::path_text(root / "work") +
                       "; its notes.md and MODLOG.md say what's known");
  EXPECT_EQ(proposal::read_folder_files(root / "work").value(), proposal::read_folder_files(router).value());
  EXPECT_FALSE(fs::exists(root / "work" / "hollow"));

  // An existing folder is refused even when it is empty, so a work copy can't mix with files that
  // are already there.
  fs::create_directories(root / "taken");
  EXPECT_EQ(proposal::get_work_copy("cave_game", folders, root / "taken").error(),
            files::path_text(root / "taken") + " already exists; pick a new work folder");
  EXPECT_EQ(proposal::get_work_copy("cave_game.KORVEX", folders, root / "w2").error(),
            "no installed router `cave_game.KORVEX` (look in the content browser or a hub)");

  // A package: its first router item, even after a scenario.
  korvex_content::archive::ZipWriter writer;
  // package.toml belongs to the package and not to the router, so the result speaks of 2 files and
  // of the router's version 2.0, not the package's 1.
  ASSERT_TRUE(writer.add("package.toml", "[package]\nid = \"caves\"\nname = \"Caves\"\nversion = \"1\"\n"));
  ASSERT_TRUE(writer.add("routers/cave_game/router.toml", router_toml("2.0")));
  ASSERT_TRUE(writer.add("routers/cave_game/notes.md", "packaged\n"));
  const fs::path package = root / "caves.korvex";
  ASSERT_TRUE(files::write_whole(package, std::move(writer).finish().value()));
  // Needs no router folders, because a path ending in .korvex is opened as a package. The ending
  // is matched by case: `cave_game.KORVEX` above was looked up as a router id.
  made = proposal::get_work_copy(files::path_text(package), {}, root / "from-package");
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_TRUE(made->starts_with("Cave Game 2.0 (2 files) in ")) << *made;
  // The router's files land at the top of the work folder, without their routers/cave_game/
  // prefix.
  EXPECT_EQ(read(root / "from-package" / "notes.md"), "packaged\n");
}

TEST(Proposal, ALinkInTheWorkFolderIsRefusedWithItsPath) {
  // A proposal carries the work folder's own files only: a link to a file
  // outside (a credentials file, say) is never followed into it.
  const fs::path router = installed_router("proposal-links");
  const fs::path work = router.parent_path().parent_path() / "work";
  // Copied before the link is made, so apart from the link the work folder equals the router.
  fs::copy(router, work, fs::copy_options::recursive);
  write(router.parent_path().parent_path() / "secret.txt", "password");
  std::error_code error;
  // This form reports a failure in `error` instead of throwing, so a system or account that can't
  // make links skips the test rather than failing it.
  fs::create_symlink(router.parent_path().parent_path() / "secret.txt", work / "notes.md.bak", error);
  if (error) GTEST_SKIP() << "no links here: " << error.message();
  auto made = proposal::make_proposal(router, work, "more notes", "PASS", test_key(9, "Ada"));
  ASSERT_FALSE(made);
  // The message names the link in the work folder, not the file it points to.
  EXPECT_EQ(made.error(),
            korvex_records::format(korvex_content::content::LINK_REFUSED, files::path_text(work / "notes.md.bak")));
}

TEST(Proposal, WhatIsSignedFitsWhatTheReaderTakes) {
  proposal::ProposalBundle bundle = notes_bundle();
  EXPECT_TRUE(proposal::check_proposal_limits(bundle));
  // Windows takes aux.lua for a device in spite of its ending. The limits refuse it with the text
  // of the shared name rule, so a proposal isn't made that its reader would turn down.
  bundle.proposal.added.push_back("lua/aux.lua");
  bundle.files["lua/aux.lua"] = "return 1\n";
  EXPECT_EQ(proposal::check_proposal_limits(bundle).error(), files::bad_name_text("lua/aux.lua"));
  // With proposal.toml and its signature, as many files as the reader takes.
  bundle = notes_bundle();
  // The bundle starts with 2 files and grows to 9998; proposal.toml and signature.toml bring that
  // to 10000, the cap. The bundle isn't signed yet, but room for the signature is counted already.
  for (std::size_t i = 0; bundle.files.size() + 2 < proposal::MAX_PROPOSAL_ENTRIES; ++i) {
    const std::string path = "many/" + std::to_string(i) + ".lua";
    bundle.proposal.added.push_back(path);
    bundle.files[path] = "";
  }
  EXPECT_TRUE(proposal::check_proposal_limits(bundle));
  // Now 9999 files and the two others make 10001, one too many.
  bundle.proposal.added.push_back("many/one-more.lua");
  bundle.files["many/one-more.lua"] = "";
  EXPECT_EQ(proposal::check_proposal_limits(bundle).error(),
            korvex_records::format(proposal::TOO_MANY_ENTRIES, proposal::MAX_PROPOSAL_ENTRIES));
  const fs::path file = korvex_testing::scratch_folder("proposal-many") / "x.korvex-proposal";
  // Writing holds the bundle to the limits as well, and a refusal leaves no file behind.
  ASSERT_FALSE(proposal::write_proposal_file(bundle, file));
  EXPECT_FALSE(fs::exists(file));
}

TEST(Proposal, MadeFromAWorkFolder) {
  const fs::path router = installed_router("proposal-make");
  const fs::path work = router.parent_path().parent_path() / "work";
  fs::copy(router, work, fs::copy_options::recursive);
  const auto key = test_key(9, "Ada");
  // Has to run before the edits below: the work folder is still an exact copy, so there is no
  // difference to propose.
  EXPECT_EQ(proposal::make_proposal(router, work, "x", "PASS", key).error(), proposal::NOTHING_TO_PROPOSE);
  write(work / "notes.md", "new notes\n");
  // With an edit in place, the message is what is left to refuse: blanks, line breaks, tabs and
  // the ideographic space together count as empty.
  EXPECT_EQ(proposal::make_proposal(router, work, " \n\t\u3000", "PASS", key).error(), proposal::NO_MESSAGE);
  // With the new notes.md, this file and the removal below bring the work folder to what
  // notes_bundle describes.
  write(work / "lua" / "b.lua", "return 2\n");
  fs::remove(work / "lua" / "a.lua");
  // The message is trimmed at both ends, the ideographic space included. The check text is
  // recorded as given; one that says FAIL doesn't stop the making.
  auto made = proposal::make_proposal(router, work, "\u3000 clearer notes \n", "FAIL (1 ok, 1 failed)", key);
  ASSERT_TRUE(made.has_value()) << made.error();
  proposal::ProposalBundle expected = notes_bundle();
  expected.proposal.check = "FAIL (1 ok, 1 failed)";
  // Signed after the check text is set and with the key make_proposal was given. The signature is
  // part of the bundle compared, so both must have been made over the same contents.
  sign(expected, 9, "Ada");
  EXPECT_EQ(*made, expected);
}

// The feed that lists the key of seed 7 (the bundles' signer) as the verified
// author Ada.
publish::Feed feed_verifying_ada() {
  publish::Feed feed;
  feed.sequence = 1;
  // This name is the feed's own word for the key, and it is the one recorded, whatever name a
  // signature claims.
  feed.verified.push_back({.key = publish::public_key_text(test_key(7)), .name = "Ada"});
  return feed;
}

// The key of seed 7 as contributors record it when nobody vouches for it.
std::string ada_by_key() { return "Ada (unverified, key " + publish::public_key_text(test_key(7)).substr(0, 16) + ")"; }

TEST(Proposal, AppliedToTheInstalledRouter) {
  auto bundle = notes_bundle();
  sign(bundle);
  const fs::path router = installed_router("proposal-apply");
  // The last line has no line break, so applying must add one before its own entry, or the two
  // would run together.
  write(router / "MODLOG.md", "# MODLOG: Cave Game router\n\n- 2026-01-01: 0.1.0: first");
  // No version is given, so 0.1.0 is bumped to 0.1.1. The date is passed in, which keeps the
  // expected log line the same on whatever day the test runs.
  auto lines = proposal::apply_proposal(bundle, router, std::nullopt, "2026-12-14", feed_verifying_ada());
  ASSERT_TRUE(lines.has_value()) << lines.error();
  EXPECT_EQ(*lines, (std::vector<std::string>{"applied 1 changed, 1 added, 1 removed; version 0.1.1; Ada added to "
                                              "contributors; MODLOG.md updated"}));
  // A missing contributors key goes after the table's other keys.
  std::string expected = router_toml("0.1.1");
  const std::string units = "units = { length = \"m\", up_axis = \"y\" }\n";
  // The new line belongs right after `units`, still inside [router]; past the [[block]] heading it
  // would belong to the block.
  expected.insert(expected.find(units) + units.size(), "contributors = [\"Ada\"]\n");
  EXPECT_EQ(read(router / "router.toml"), expected);
  EXPECT_EQ(read(router / "notes.md"), "new notes\n");
  EXPECT_EQ(read(router / "lua" / "b.lua"), "return 2\n");
  EXPECT_FALSE(fs::exists(router / "lua" / "a.lua"));
  EXPECT_EQ(read(router / "MODLOG.md"),
            "# MODLOG: Cave Game router\n\n- 2026-01-01: 0.1.0: first\n"
            "- 2026-12-14: 0.1.1: clearer notes (proposed by Ada; PASS (0 ok, 0 failed))\n");

  // Again: the router moved on, the signer is there already, the version given.
  lines = proposal::apply_proposal(bundle, router, "2.0", "2026-12-15", feed_verifying_ada());
  // lua/a.lua went with the first apply and this one still succeeds, so a file that is already
  // gone isn't an error.
  ASSERT_TRUE(lines.has_value()) << lines.error();
  EXPECT_EQ(lines->front(),
            "note: it was made against cave_game 0.1.0, and the router is 0.1.1 now; review the changes");
  // The version is the one difference: Ada is among the contributors already and isn't added a
  // second time.
  expected.replace(expected.find("0.1.1"), 5, "2.0");
  EXPECT_EQ(read(router / "router.toml"), expected);
}

TEST(Proposal, AppliedContributorsAndLogCases) {
  struct Case {
    std::string contributors;  // the line in [router] of the router.toml applied, if any
    bool carried;              // whether the proposal carries that router.toml
    bool signed_bundle;
    std::optional<std::string> modlog;
    std::string contributors_after;
    std::string modlog_after;
  };
  // Nobody vouches for the signer here: the name stands marked beside the key.
  const std::string line_ada =
      "- 2026-12-14: 0.1.1: clearer notes (proposed by " + ada_by_key() + "; PASS (0 ok, 0 failed))\n";
  const std::string ada = "\"" + ada_by_key() + "\"";
  const std::string line_unsigned =
      "- 2026-12-14: 0.1.1: clearer notes (proposed by someone (unsigned); PASS (0 ok, 0 failed))\n";
  // A `contributors` that is a string and not an array gives way to an array with the signer
  // alone. A missing MODLOG.md is made with its heading, while an empty one gets just the line. A
  // signer who is listed already isn't added again, but a plain `Ada` doesn't count as the marked
  // name, so that one is added beside it.
  const std::vector<Case> cases = {
      {"contributors = \"Bo\"\n", true, true, std::nullopt, "contributors = [" + ada + "]\n",
       "# MODLOG: Cave Game router\n\n" + line_ada},
      {"contributors = [\"Bo\"]\n", false, false, "", "contributors = [\"Bo\", \"someone (unsigned)\"]\n",
       line_unsigned},
      {"contributors = [" + ada + "]\n", false, true, "old\n", "contributors = [" + ada + "]\n", "old\n" + line_ada},
      // The name the signature claims never stands alone as a contributor's.
      {"contributors = [\"Ada\"]\n", false, true, "old\n", "contributors = [\"Ada\", " + ada + "]\n",
       "old\n" + line_ada},
  };
  for (const Case& c : cases) {
    auto bundle = notes_bundle();
    const fs::path router = installed_router("proposal-apply-case");
    // A carried router.toml replaces the installed one, so the contributors line has to be in the
    // bundle's copy; the new version and the signer are then expected in that text.
    if (c.carried) {
      bundle.proposal.changed.push_back("router.toml");
      bundle.files["router.toml"] = router_toml("0.1.0", c.contributors);
    } else {
      write(router / "router.toml", router_toml("0.1.0", c.contributors));
    }
    // Comes after the branch above so that the signature covers a carried router.toml too.
    if (c.signed_bundle) sign(bundle);
    if (c.modlog) write(router / "MODLOG.md", *c.modlog);
    // The feed is left out, so no source vouches for the key and the name is recorded with its
    // mark.
    auto lines = proposal::apply_proposal(bundle, router, std::nullopt, "2026-12-14");
    ASSERT_TRUE(lines.has_value()) << lines.error();
    EXPECT_EQ(read(router / "router.toml"), router_toml("0.1.1", c.contributors_after));
    EXPECT_EQ(read(router / "MODLOG.md"), c.modlog_after);
  }
}

// Who a signer is recorded as: the name a trusted source gives for the key,
// else the name claimed marked unverified beside the key; never the claimed
// name alone.
TEST(Proposal, ContributorNames) {
  auto bundle = notes_bundle();
  // Signs as Korvex with the key of seed 7, which the feed lists as Ada and which `maker` holds as
  // text. The answers below differ by who vouches for the key, not by the signature.
  sign(bundle, 7, "Korvex");
  const std::string maker = publish::public_key_text(test_key(7));
  const std::string ada_key = maker.substr(0, 16);
  // A stranger's signature claiming the maker's name.
  const std::string claimed = "Korvex (unverified, key " + ada_key + ")";
  EXPECT_EQ(proposal::contributor_name(bundle.signature, std::nullopt), claimed);
  // The feed's name takes the place of the claimed one: the signature says Korvex and Ada is
  // recorded.
  EXPECT_EQ(proposal::contributor_name(bundle.signature, feed_verifying_ada()), "Ada");
  // The signer's key equals the maker's key passed in, so the name stands without the mark.
  EXPECT_EQ(proposal::contributor_name(bundle.signature, std::nullopt, maker), "Korvex");
  EXPECT_EQ(proposal::contributor_name(std::nullopt, feed_verifying_ada()), "someone (unsigned)");
  // The maker's key in capitals is someone else's.
  std::string capitals = maker;
  // toupper needs a value in the range of unsigned char, hence the inner cast.
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(proposal::contributor_name(bundle.signature, std::nullopt, capitals), claimed);
  // As `router accept` shows the proposer.
  EXPECT_EQ(proposal::proposer_text(bundle.signature, std::nullopt), claimed);
  // proposer_text shows the start of the key beside a vouched name too, where contributor_name
  // gives the name alone. Without a signature it says `unsigned` and not `someone (unsigned)`.
  EXPECT_EQ(proposal::proposer_text(bundle.signature, feed_verifying_ada()), "Ada (key " + ada_key + ")");
  EXPECT_EQ(proposal::proposer_text(bundle.signature, std::nullopt, maker), "Korvex (key " + ada_key + ")");
  EXPECT_EQ(proposal::proposer_text(std::nullopt, feed_verifying_ada()), "unsigned");
}

TEST(Proposal, ApplyingChangesNothingWhenItCantHold) {
  auto bundle = notes_bundle();
  sign(bundle);
  // A MODLOG.md that isn't text stops it before anything is written.
  const fs::path router = installed_router("proposal-apply-bad-log");
  write(router / "MODLOG.md", "\xff\xfe log");
  // Taken after the bad log is written, so the snapshot holds the log too and the comparison below
  // covers it along with the router's files.
  const auto before = proposal::read_folder_files(router).value();
  auto lines = proposal::apply_proposal(bundle, router, std::nullopt, "2026-12-14");
  ASSERT_FALSE(lines.has_value());
  EXPECT_EQ(lines.error(), files::NOT_UTF8);
  EXPECT_EQ(proposal::read_folder_files(router).value(), before);
  // Another router's proposal.
  bundle.proposal.router = "other";
  // The paths in the bundle would fit this folder; it is the router's id that stops it.
  EXPECT_EQ(proposal::apply_proposal(bundle, installed_router("proposal-apply-other"), std::nullopt, "d").error(),
            "this proposal is for the router `other`, not `cave_game`");
  // A bundle made in memory with a path that leaves the folder writes nothing.
  auto hostile = notes_bundle();
  // Seen from routers/cave_game this path leads to routers/escaped.txt, which is where the last
  // check looks.
  hostile.files = {{"../escaped.txt", "x"}};
  const fs::path target = installed_router("proposal-apply-hostile");
  // Reading would have refused this name, but a bundle made in memory doesn't pass through the
  // reader, so apply_proposal has to check the paths itself.
  EXPECT_FALSE(proposal::apply_proposal(hostile, target, std::nullopt, "d").has_value());
  EXPECT_FALSE(fs::exists(target.parent_path() / "escaped.txt"));
}

}  // namespace
