// `router get`, `router propose` and `router accept` through the command
// frame in a scratch folder: the whole story of a change from a work copy to
// the installed router, and proposals that must change nothing on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "korvex/cli/router/router_proposals.hpp"
#include "korvex/cli/where.hpp"
#include "korvex/content/archive/zip.hpp"
#include "korvex/content/proposal/proposal.hpp"
#include "korvex/content/proposal/work_copy.hpp"
#include "korvex/content/publish/key_file.hpp"
#include "korvex/content/publish/short_texts.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/required.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "publish_support.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
namespace proposal = korvex_content::proposal;
using test_support::run;

// The comments and odd spacing are part of the test: accepting a proposal has to edit this text in
// place, and a rewrite from parsed values would lose them. The text starts right after the
// bracket, so the file has no blank first line.
constexpr std::string_view ROUTER_TOML = R"([router]
id = "cave_game"
name = "Cave Game"
# the version the author last released
version = "0.1.0"
units = { length = "m", up_axis = "y" }   # metres, y up

[[block]]
id = "cave_game.world"
name = "Cave"
kind = "world"
)";

// Differs from ROUTER_TOML in two lines: the version goes from 0.1.0 to 0.1.1, and contributors is
// added at the end of the [router] section, before the blank line. A change to ROUTER_TOML has to
// be repeated here.
constexpr std::string_view ROUTER_TOML_AFTER = R"([router]
id = "cave_game"
name = "Cave Game"
# the version the author last released
version = "0.1.1"
units = { length = "m", up_axis = "y" }   # metres, y up
contributors = ["Ada"]

[[block]]
id = "cave_game.world"
name = "Cave"
kind = "world"
)";

// Ends with a line break, so the tests can write the expected log as this text followed directly
// by the accepted line.
constexpr std::string_view MODLOG = "# MODLOG: Cave Game router\n\n- 2026-01-01: 0.1.0: first release\n";

// A scratch folder made current, with routers/cave_game installed and a user
// data folder of its own (for the user's key), given back at the end.
class Place {
 public:
  // before_ has to be read before the body changes the current folder, and root_ has to come
  // before data_, which is built from it. The user name set here is the one the tests expect in a
  // key made on first use. The body uses EXPECT_TRUE because the ASSERT macros return from the
  // function, which a constructor doesn't allow.
  explicit Place(const std::string& name)
      : root_(korvex_testing::scratch_folder(name)),
        before_(fs::current_path()),
        data_("LOCALAPPDATA", files::path_text(root_ / "data")),
        user_("USERNAME", "Ada") {
    fs::create_directories(router() / "lua");
    EXPECT_TRUE(files::write_whole(router() / "router.toml", ROUTER_TOML));
    EXPECT_TRUE(files::write_whole(router() / "notes.md", "cave notes\n"));
    EXPECT_TRUE(files::write_whole(router() / "MODLOG.md", MODLOG));
    // A file in a subfolder, so that copying and comparing have to go below the top level. It is
    // the fourth of the "4 files" that `router get` reports.
    EXPECT_TRUE(files::write_whole(router() / "lua" / "a.lua", "return 1\n"));
    fs::current_path(root_);
  }
  // Relative paths such as "work" and "routers" in the tests resolve against the scratch folder
  // only while the Place lives, so it must last for the whole test.
  ~Place() { fs::current_path(before_); }
  fs::path router() const { return root_ / "routers" / "cave_game"; }
  const fs::path& root() const { return root_; }
  // The feed this PC keeps, signed by the key the tool takes as official,
  // lists `key` as the verified author `name`.
  void verify(std::string_view key, std::string_view name) const {
    // The key and the name go into the TOML without escaping, so callers must pass text without
    // quotes, backslashes or line breaks.
    const std::string feed =
        "sequence = 1\n\n[[verified]]\nkey = \"" + std::string(key) + "\"\nname = \"" + std::string(name) + "\"\n";
    const fs::path folder = root_ / "data" / "Korvex" / "feed";
    fs::create_directories(folder);
    EXPECT_TRUE(files::write_whole(folder / "feed.toml", feed));
    // The signature covers the exact bytes of the feed, so the same string is both written and
    // signed; a feed edited after this would no longer match its signature.
    EXPECT_TRUE(files::write_whole(folder / "feed.toml.sig",
                                   korvex_content::publish::sign_bytes(publish_test::official_test_key(), feed)));
  }

 private:
  fs::path root_;
  fs::path before_;
  korvex_testing::ScopedVariable data_;
  korvex_testing::ScopedVariable user_;
};

// A file that can't be read comes back as "<missing>", so a comparison fails with readable text
// instead of stopping the test with an exception.
std::string read(const fs::path& path) { return files::read_whole(path).value_or("<missing>"); }

// The line a command that makes the user's own key prints, once.
std::string made_key_line(const Place& place) {
  // Expected before the "wrote" line of the first proposal in a fresh Place, because the key is
  // made at that moment. Tests that sign with a key of their own don't see it.
  return "made your signing key " + files::path_text(place.root() / "data" / "Korvex" / "keys" / "me.key") +
         ": keep it private and back it up (only this key can sign new versions of what you publish with it)\n";
}

TEST(RouterProposals, GetEditProposeAccept) {
  Place place("router-proposals-story");
  // Works on relative paths, which land in the scratch folder because Place made it current.
  auto got = run({"router", "get", "cave_game", "--out", "work", "--routers", "routers"});
  ASSERT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(got.out,
            "Cave Game 0.1.0 (4 files) in work; its notes.md and MODLOG.md say what's known\n"
            "next: edit it, `korvex-cli router check work`, then `korvex-cli router propose work --message \"...\"`\n");

  ASSERT_TRUE(files::write_whole("work/notes.md", "clearer cave notes\n"));
  auto proposed = run({"router", "propose", "work", "--message", "clearer notes", "--routers", "routers"});
  ASSERT_EQ(proposed.code, 0) << proposed.err;
  // Without --out the file is named after the router's id and lands in the current folder.
  EXPECT_EQ(proposed.out,
            made_key_line(place) +
                "wrote cave_game.korvex-proposal: 1 changed, 0 added, 0 removed; router check PASS (2 ok, 0 failed); "
                "signed by Ada\n");
  const fs::path file = place.root() / "cave_game.korvex-proposal";

  // The signature verifies under the user's own key, made on first use.
  auto bundle = proposal::read_proposal_file(file);
  ASSERT_TRUE(bundle.has_value()) << bundle.error();
  ASSERT_TRUE(bundle->signature.has_value());
  // The key is read from the user data folder set by Place, which shows that the tool made its key
  // there and not in the real user's folder.
  auto key = korvex_content::publish::read_key_file(place.root() / "data" / "Korvex" / "keys" / "me.key");
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(key->name, "Ada");
  // Only the changed file travels in the proposal; the three untouched ones are left out.
  EXPECT_EQ(bundle->files, (proposal::RouterFiles{{"notes.md", "clearer cave notes\n"}}));
  // The author's feed vouches for Ada's key under her name.
  place.verify(bundle->signature->key, "Ada");

  // Has to come after the feed is written: the feed needs the public key, which exists only once
  // the first proposal is signed, and without the feed the name would be marked unverified.
  auto accepted = run({"router", "accept", "cave_game.korvex-proposal", "--routers", "routers"});
  ASSERT_EQ(accepted.code, 0) << accepted.err;
  const std::string short_key(korvex_content::publish::short_key_text(bundle->signature->key));
  // The signer's line shows the name with its key, while the contributor is the bare name, because
  // the feed vouches for it. The version wasn't given, so the last part goes up by one, from 0.1.0
  // to 0.1.1.
  EXPECT_EQ(accepted.out,
            "cave_game: clearer notes\n"
            "  from Ada (key " +
                short_key +
                ") (router check: PASS (2 ok, 0 failed))\n"
                "  changed notes.md\n"
                "applied 1 changed, 0 added, 0 removed; version 0.1.1; Ada added to contributors; "
                "MODLOG.md updated\n");
  // The whole file is compared, so a lost comment or changed spacing fails as surely as a wrong
  // version.
  EXPECT_EQ(read(place.router() / "router.toml"), ROUTER_TOML_AFTER);
  EXPECT_EQ(read(place.router() / "notes.md"), "clearer cave notes\n");
  EXPECT_EQ(read(place.router() / "MODLOG.md"),
            std::string(MODLOG) + "- " + korvex_content::publish::today_date_text() +
                ": 0.1.1: clearer notes (proposed by Ada; PASS (2 ok, 0 failed))\n");

  // A second proposal from the same folder signs with the same key.
  ASSERT_TRUE(files::write_whole("work/lua/b.lua", "return 2\n"));
  // The installed router is at 0.1.1 by now while the work folder was taken at 0.1.0, and
  // proposing from it must still succeed. The printed text isn't compared here, only the key.
  proposed = run({"router", "propose", "work", "--message", "b", "--routers", "routers", "--out", "b.proposal"});
  ASSERT_EQ(proposed.code, 0) << proposed.err;
  EXPECT_EQ(proposal::read_proposal_file("b.proposal")->signature->key, bundle->signature->key);

  // Other zip readers read it too (the Linux build asks Info-ZIP's unzip).
  if (korvex_testing::under_wine()) return;
  // Looked for at the same full path that the command below runs, so the check and the call can't
  // mean different programs.
  if (!fs::exists("/usr/bin/unzip")) {
    KORVEX_SKIP_OUTSIDE_CI(korvex_testing::missing_line("no /usr/bin/unzip", "apt-get install unzip"));
  }
  // With -t unzip tests each entry against its checksum without unpacking, and it exits with 0
  // only when the archive holds up.
  EXPECT_EQ(std::system("/usr/bin/unzip -tq cave_game.korvex-proposal > /dev/null"), 0);
}

// A proposal carries the router check of its work folder: a failing check is
// written into it, and the proposer told so, but the proposal is still made.
TEST(RouterProposals, ProposalCarriesAFailingCheck) {
  Place place("router-proposals-failing-check");
  ASSERT_EQ(run({"router", "get", "cave_game", "--out", "work", "--routers", "routers"}).code, 0);
  // The installed router has no router.lua, so this counts as added, not changed. The call in it
  // makes the script check fail, which turns 2 ok, 0 failed into 2 ok, 1 failed.
  ASSERT_TRUE(files::write_whole("work/router.lua", "Game.nothing()\n"));
  auto proposed = run({"router", "propose", "work", "--message", "a script", "--routers", "routers"});
  // The exit code stays 0 even though the check fails, so a script that calls `router propose`
  // can't learn the verdict from it.
  ASSERT_EQ(proposed.code, 0) << proposed.err;
  EXPECT_EQ(proposed.out,
            made_key_line(place) +
                "wrote cave_game.korvex-proposal: 0 changed, 1 added, 0 removed; router check FAIL (2 ok, 1 failed); "
                "signed by Ada\n"
                "note: the router check fails; the author will see that\n");
  // The proposal stores the verdict and its counts without the words "router check", which the
  // commands add when they print it.
  EXPECT_EQ(proposal::read_proposal_file("cave_game.korvex-proposal")->proposal.check, "FAIL (2 ok, 1 failed)");
}

// --out FILE in a folder that isn't there yet: the folder is made, as
// `package router --out` and `keys new --out` make theirs; a file where a
// folder should be is named.
TEST(RouterProposals, TheOutFileFolderIsMade) {
  Place place("router-proposals-out-folder");
  ASSERT_EQ(run({"router", "get", "cave_game", "--out", "work", "--routers", "routers"}).code, 0);
  ASSERT_TRUE(files::write_whole("work/notes.md", "changed\n"));
  // Two folder levels are missing and one has a blank in its name, so a tool that makes only the
  // last level would fail here.
  auto proposed = run({"router", "propose", "work", "--message", "m", "--routers", "routers", "--out",
                       "sent/to ann/cave.korvex-proposal"});
  ASSERT_EQ(proposed.code, 0) << proposed.err;
  EXPECT_TRUE(proposal::read_proposal_file("sent/to ann/cave.korvex-proposal"));

  ASSERT_TRUE(files::write_whole("a file", "x"));
  // The error names `a file`, the part of the path that blocks the folder, not the whole --out
  // path. Only the start is compared, as the text after it may differ between systems.
  auto refused =
      run({"router", "propose", "work", "--message", "m", "--routers", "routers", "--out", "a file/p.korvex-proposal"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(refused.err.starts_with("error: a file: ")) << refused.err;
  // The file in the way must keep its contents: making the folder may not replace it.
  EXPECT_EQ(read("a file"), "x");
}

TEST(RouterProposals, ProposalsThatDontHoldChangeNothing) {
  Place place("router-proposals-refused");
  // The router is compared with itself, so no file differs and no proposal can come of it.
  auto bundle =
      proposal::make_proposal(place.router(), place.router(), "m", "PASS", korvex_content::publish::SigningKey{});
  EXPECT_EQ(bundle.error(), proposal::NOTHING_TO_PROPOSE);

  // A signed proposal, then changed after signing.
  ASSERT_TRUE(run({"router", "get", "cave_game", "--out", "work", "--routers", "routers"}).code == 0);
  ASSERT_TRUE(files::write_whole("work/notes.md", "changed\n"));
  ASSERT_EQ(run({"router", "propose", "work", "--message", "m", "--routers", "routers"}).code, 0);
  // The copy keeps the signature while one file's contents change, so the two no longer belong
  // together. Writing such a bundle succeeds, and the mismatch must come out when it is read or
  // accepted.
  auto signed_bundle = proposal::read_proposal_file("cave_game.korvex-proposal").value();
  auto changed = signed_bundle;
  changed.files["notes.md"] = "sneaky\n";
  ASSERT_TRUE(proposal::write_proposal_file(changed, "changed.korvex-proposal"));

  // Hostile names, written with the zip writer directly.
  const std::string toml = proposal::proposal_toml_text(
      {.router = "cave_game", .base_version = "0.1.0", .message = "m", .check = "PASS", .changed = {"x"}});
  // Packs a valid proposal.toml with one extra entry under any name, so that the entry's name is
  // the only thing left to refuse.
  auto hostile = [&](const std::string& name, const std::string& file) {
    korvex_content::archive::ZipWriter writer;
    EXPECT_TRUE(writer.add("proposal.toml", toml));
    EXPECT_TRUE(writer.add(name, "escaped\n"));
    EXPECT_TRUE(files::write_whole(file, std::move(writer).finish().value()));
  };
  // Unpacked by name, `files/../../escaped.txt` would climb out of the folder it belongs in. In
  // the next one, taking off `files/` leaves /tmp/escaped.txt, an absolute path that would ignore
  // the router's folder.
  hostile("files/../../escaped.txt", "up.korvex-proposal");
  hostile("files//tmp/escaped.txt", "rooted.korvex-proposal");
  // The path leads out of the router's folder and back to its own router.toml. It is refused all
  // the same, so the rule looks at how a path is written and not only at where it ends up.
  proposal::Proposal removing{.router = "cave_game",
                              .base_version = "0.1.0",
                              .message = "m",
                              .check = "PASS",
                              .removed = {"../cave_game/router.toml"}};
  korvex_content::archive::ZipWriter writer;
  ASSERT_TRUE(writer.add("proposal.toml", proposal::proposal_toml_text(removing)));
  ASSERT_TRUE(files::write_whole("removing.korvex-proposal", std::move(writer).finish().value()));

  // Taken after the proposal files above are written, since it covers the whole scratch folder;
  // taken earlier, it would count them as changes.
  const auto before = proposal::read_folder_files(place.root()).value();
  // Each text is the start of the expected error, compared with starts_with. For
  // missing.korvex-proposal only the file name is fixed, since the reason after it may come from
  // the system.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"changed.korvex-proposal", "it was changed after it was signed"},
      {"up.korvex-proposal", "`files/../../escaped.txt` points outside the proposal"},
      {"rooted.korvex-proposal", "`files//tmp/escaped.txt` points outside the proposal"},
      {"removing.korvex-proposal", "`../cave_game/router.toml` points outside the proposal"},
      {"missing.korvex-proposal", "missing.korvex-proposal: "},
      {"work/notes.md", "work/notes.md: not a proposal file"},
  };
  for (const auto& [file, error] : cases) {
    auto ran = run({"router", "accept", file, "--routers", "routers"});
    EXPECT_EQ(ran.code, 1) << file;
    EXPECT_EQ(ran.out, "") << file;
    EXPECT_TRUE(ran.err.starts_with("error: " + error)) << ran.err;
  }
  EXPECT_EQ(proposal::read_folder_files(place.root()).value(), before);
  // The snapshot covers only the scratch folder, so a file written one level above it needs this
  // check of its own.
  EXPECT_FALSE(fs::exists(place.root().parent_path() / "escaped.txt"));
}

// A proposal made from the installed router with one file changed, signed
// with `key` and carrying `check`, written to `file`.
void write_notes_proposal(const Place& place, const std::string& file, const korvex_content::publish::SigningKey& key,
                          std::string_view check, std::string_view message = "clearer notes") {
  // The work copy is made afresh on each call: fs::copy stops with an error on files that already
  // exist, and leftovers from an earlier call would count as changes.
  const fs::path work = place.root() / "work";
  fs::remove_all(work);
  // Without the recursive option the lua folder's contents wouldn't be copied and would look like
  // removed files.
  fs::copy(place.router(), work, fs::copy_options::recursive);
  ASSERT_TRUE(files::write_whole(work / "notes.md", "clearer cave notes\n"));
  // The verdict is stored as the caller gives it and no check is run here, so a test can claim one
  // that the work folder wouldn't earn.
  auto bundle = proposal::make_proposal(place.router(), work, message, check, key);
  ASSERT_TRUE(bundle) << bundle.error();
  ASSERT_TRUE(proposal::write_proposal_file(*bundle, file));
}

// The name in a proposal's signature isn't signed: anyone can claim any name.
// The signer is shown by the name a trusted source gives for its key; a name
// nobody vouches for is kept, marked unverified beside the key, in the
// command's lines, contributors and MODLOG.md alike, so it never stands alone
// where a vouched-for name would.
TEST(RouterProposals, AcceptMarksANameNobodyVouchesFor) {
  const auto stranger = korvex_content::testing::test_key(21, "Korvex Official Team");
  const auto nameless = korvex_content::testing::test_key(22, "");
  const auto author = korvex_content::testing::test_key(23, "Mallory");
  const auto dev = korvex_content::testing::test_key(24, "Dev");
  const auto controls = korvex_content::testing::test_key(25, "Ann\n- 2026-01-01: 9.9: forged\x1b[0m");
  auto official = publish_test::official_test_key();
  // The key that the tool takes as official signs under another claimed name, to show that the
  // printed name comes from the key and not from the signature.
  official.name = "Mallory";
  const auto short_of = [](const korvex_content::publish::SigningKey& key) {
    return std::string(korvex_content::publish::short_key_text(korvex_content::publish::public_key_text(key)));
  };
  struct Case {
    const char* what;
    korvex_content::publish::SigningKey key;
    bool verified;  // the feed lists the key as "Ann the Author"
    std::string from, contributor;
  };
  // U+FFFD in UTF-8, the character expected in place of each line break or other control
  // character.
  const std::string replaced = "\xEF\xBF\xBD";
  // For a signer nobody vouches for, both columns hold the same text, so the mark and the key go
  // into the router's files too. For a known key the contributor is the bare name and the key
  // shows only in the command's line. A signer who claims no name is listed by key alone.
  const Case cases[] = {
      {"a stranger claiming the maker's name", stranger, false,
       "Korvex Official Team (unverified, key " + short_of(stranger) + ")",
       "Korvex Official Team (unverified, key " + short_of(stranger) + ")"},
      {"a stranger claiming a name", dev, false, "Dev (unverified, key " + short_of(dev) + ")",
       "Dev (unverified, key " + short_of(dev) + ")"},
      {"a name with a line break and an escape", controls, false,
       "Ann" + replaced + "- 2026-01-01: 9.9: forged" + replaced + "[0m (unverified, key " + short_of(controls) + ")",
       "Ann" + replaced + "- 2026-01-01: 9.9: forged" + replaced + "[0m (unverified, key " + short_of(controls) + ")"},
      {"a stranger claiming no name", nameless, false, "key " + short_of(nameless), "key " + short_of(nameless)},
      {"a verified author", author, true, "Ann the Author (key " + short_of(author) + ")", "Ann the Author"},
      {"the official key", official, false, "Korvex (key " + short_of(official) + ")", "Korvex"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, because accepting changes the version, the contributors and the
    // log, while every case expects to start from 0.1.0 with no contributors.
    Place place("router-proposals-names");
    if (c.verified) place.verify(korvex_content::publish::public_key_text(c.key), "Ann the Author");
    write_notes_proposal(place, "p.korvex-proposal", c.key, "PASS (2 ok, 0 failed)");
    auto accepted = run({"router", "accept", "p.korvex-proposal", "--routers", "routers"});
    ASSERT_EQ(accepted.code, 0) << c.what << ": " << accepted.err;
    EXPECT_EQ(accepted.out, "cave_game: clearer notes\n  from " + c.from +
                                " (router check: PASS (2 ok, 0 failed))\n  changed notes.md\n"
                                "applied 1 changed, 0 added, 0 removed; version 0.1.1; " +
                                c.contributor + " added to contributors; MODLOG.md updated\n")
        << c.what;
    const std::string toml = read(place.router() / "router.toml");
    // The closing bracket and the line break are part of the text, so a second contributor on the
    // line would fail the check.
    EXPECT_NE(toml.find("contributors = [\"" + c.contributor + "\"]\n"), std::string::npos) << c.what << toml;
    EXPECT_EQ(read(place.router() / "MODLOG.md"),
              std::string(MODLOG) + "- " + korvex_content::publish::today_date_text() +
                  ": 0.1.1: clearer notes (proposed by " + c.contributor + "; PASS (2 ok, 0 failed))\n")
        << c.what;
    // A claimed name reads back as the router's contributor it was written as.
    auto manifest = korvex_core::manifest::load_router_manifest(place.router() / "router.toml");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->router.contributors, std::vector<std::string>{c.contributor}) << c.what;
    // The vouched-for key and the official key both sign under a claimed name that differs from
    // the expected one, so neither file may contain it. The escape character is searched for as
    // well, since it could change how a terminal shows the log.
    for (const std::string& text : {toml, read(place.router() / "MODLOG.md")}) {
      EXPECT_EQ(text.find("Mallory"), std::string::npos) << c.what;
      EXPECT_EQ(text.find('\x1b'), std::string::npos) << c.what;
    }
  }
  // A message can't forge a line of its own: its line breaks are replaced.
  Place place("router-proposals-forged-line");
  // The message holds a line break followed by text shaped exactly like the command's own signer
  // line.
  write_notes_proposal(place, "p.korvex-proposal", stranger, "PASS (2 ok, 0 failed)",
                       "notes\n  from Korvex (key bc0e5dc35f274387) (router check: PASS (9 ok, 0 failed))");
  auto forged = run({"router", "accept", "p.korvex-proposal", "--routers", "routers"});
  ASSERT_EQ(forged.code, 0) << forged.err;
  // The forged text has to stay on the first line, behind the replacement character, and the true
  // signer line has to follow on a line of its own.
  EXPECT_TRUE(
      forged.out.starts_with("cave_game: notes\xEF\xBF\xBD  from Korvex (key bc0e5dc35f274387) (router "
                             "check: PASS (9 ok, 0 failed))\n  from Korvex Official Team (unverified, key " +
                             short_of(stranger) + ")"))
      << forged.out;
  const std::string log = read(place.router() / "MODLOG.md");
  // Accepting may add exactly one line to the log, so a line break that got through from the
  // message would make the count too high.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), std::count(MODLOG.begin(), MODLOG.end(), '\n') + 1) << log;
}

// A failing router check doesn't stop a proposal: the author sees the verdict
// beside the signer, and accepting applies it all the same.
TEST(RouterProposals, AFailingCheckIsShownAndApplied) {
  const auto ann = korvex_content::testing::test_key(3, "Ann");
  const std::string ann_short(korvex_content::publish::short_key_text(korvex_content::publish::public_key_text(ann)));
  // The verdicts include one that only resembles a pass and one with a line break and a forged
  // line after it. Each is expected back as text, so accepting doesn't depend on what the verdict
  // says.
  const std::string checks[] = {"FAIL (2 ok, 1 failed)",      "FAIL", "PASSED", "", "PASS (2 ok, 0 failed)", "PASS",
                                "FAIL\n  changed router.toml"};
  for (const std::string& check : checks) {
    Place place("router-proposals-failing-accept");
    write_notes_proposal(place, "p.korvex-proposal", ann, check);
    auto accepted = run({"router", "accept", "p.korvex-proposal", "--routers", "routers"});
    ASSERT_EQ(accepted.code, 0) << check << accepted.err;
    std::string shown = check;
    // Replaces only the first line break, which is enough because no verdict here has more than
    // one.
    if (const std::size_t at = shown.find('\n'); at != std::string::npos) shown.replace(at, 1, "\xEF\xBF\xBD");
    EXPECT_EQ(accepted.out, "cave_game: clearer notes\n  from Ann (unverified, key " + ann_short +
                                ") (router check: " + shown +
                                ")\n  changed notes.md\napplied 1 changed, 0 added, 0 removed; version 0.1.1; Ann "
                                "(unverified, key " +
                                ann_short + ") added to contributors; MODLOG.md updated\n")
        << check;
    EXPECT_EQ(read(place.router() / "notes.md"), "clearer cave notes\n") << check;
    // The text runs from the "; " before the verdict to the end of the log line, so a verdict with
    // anything added after it wouldn't match.
    EXPECT_NE(read(place.router() / "MODLOG.md").find("; " + shown + ")\n"), std::string::npos) << check;
  }
}

// MODLOG.md is one list, newest last: `router new` starts it in the form
// `router accept` adds to.
TEST(RouterProposals, ANewRoutersLogTakesAcceptedLinesInItsOwnForm) {
  Place place("router-proposals-modlog");
  auto made =
      run({"router", "new", "vein", "--name", "Vein", "--kit", "sdk", "--steam-app", "1234", "--routers", "routers"});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string today = korvex_content::publish::today_date_text();
  // The form is a dash, the day, the version and the text, the same as the lines that `router
  // accept` adds, so the log reads as one list.
  const std::string first = "# MODLOG: Vein router\n\n- " + today + ": 0.1.0: Made with `korvex-cli router new`.\n";
  EXPECT_EQ(read("routers/vein/MODLOG.md"), first);

  ASSERT_EQ(run({"router", "get", "vein", "--out", "work", "--routers", "routers"}).code, 0);
  ASSERT_TRUE(files::write_whole("work/notes.md", "what I learned\n"));
  // The bundle is made directly, not with `router propose`, so the signer and the verdict are
  // fixed and no key is made for the user.
  auto bundle = proposal::make_proposal("routers/vein", "work", "notes", "PASS (3 ok, 0 failed)",
                                        korvex_content::testing::test_key(3, "Ann"));
  ASSERT_TRUE(bundle) << bundle.error();
  ASSERT_TRUE(proposal::write_proposal_file(*bundle, "p.korvex-proposal"));
  auto accepted = run({"router", "accept", "p.korvex-proposal", "--routers", "routers"});
  ASSERT_EQ(accepted.code, 0) << accepted.err;
  const std::string ann(korvex_content::publish::short_key_text(bundle->signature->key));
  // The first line must stay as it was, with the new one right after it and no blank line between.
  EXPECT_EQ(read("routers/vein/MODLOG.md"), first + "- " + today + ": 0.1.1: notes (proposed by Ann (unverified, key " +
                                                ann + "); PASS (3 ok, 0 failed))\n");
}

// Without --routers, `router propose` compares with the router where `router
// get` and `router accept` find it: the current folder's routers first, then
// the installation's.
TEST(RouterProposals, ProposeLooksWhereGetAndAcceptLook) {
  Place place("router-proposals-own-routers");
  // The installation gets a routers folder with nothing in it, so the commands can only succeed by
  // looking in the current folder's routers.
  fs::create_directories(place.root() / "install" / "routers");
  const ScopedInstallRoot install(place.root() / "install");
  ASSERT_EQ(run({"router", "get", "cave_game", "--out", "work"}).code, 0);
  ASSERT_TRUE(files::write_whole("work/notes.md", "clearer cave notes\n"));
  auto proposed = run({"router", "propose", "work", "--message", "clearer notes"});
  ASSERT_EQ(proposed.code, 0) << proposed.err;
  // Only the end is compared, since the line about the new signing key comes before it.
  EXPECT_TRUE(proposed.out.ends_with(
      "wrote cave_game.korvex-proposal: 1 changed, 0 added, 0 removed; router check PASS (2 ok, 0 failed); "
      "signed by Ada\n"))
      << proposed.out;
  auto accepted = run({"router", "accept", "cave_game.korvex-proposal"});
  ASSERT_EQ(accepted.code, 0) << accepted.err;
  EXPECT_EQ(read(place.router() / "notes.md"), "clearer cave notes\n");

  // Neither folder holds it: both are named.
  fs::rename(place.root() / "routers", place.root() / "away");
  auto missing = run({"router", "propose", "work", "--message", "m"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "error: router `cave_game` isn't installed in " +
                             files::path_text(place.root() / "install" / "routers") +
                             ", so there's nothing to compare with\n");
}

TEST(RouterProposals, WordsAndInstalledRouters) {
  Place place("router-proposals-words");
  // The blank message is tried on the installed router itself, where nothing differs, and the
  // answer is still about the message: it is checked before the search for changes. An --out
  // without its folder gets the same answer as a needed option left out.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"router", "get"}, "expected a router id or package file"},
      {{"router", "get", "--out", "w"}, "expected a router id or package file"},
      {{"router", "get", "cave_game", "--out"}, "router get needs --out FOLDER"},
      {{"router", "propose", "--message", "m"}, "expected the work FOLDER"},
      {{"router", "propose", "work"}, "router propose needs --message \"what changed and why\""},
      {{"router", "accept"}, "expected a PROPOSAL file"},
      {{"router", "get", "nope", "--out", "w", "--routers", "routers"},
       "no installed router `nope` (look in the content browser or a hub)"},
      {{"router", "propose", "routers/cave_game", "--message", "m", "--routers", "elsewhere"},
       "router `cave_game` isn't installed in elsewhere, so there's nothing to compare with"},
      {{"router", "propose", "routers/cave_game", "--message", " \n ", "--routers", "routers"},
       "say what changed and why (--message)"},
  };
  for (const auto& [args, error] : cases) {
    auto ran = run(args);
    EXPECT_EQ(ran.code, 1) << error;
    EXPECT_EQ(ran.err, "error: " + error + "\n");
  }
  // No signature and no lists of files: the smallest proposal that can still be written and read
  // back.
  proposal::ProposalBundle bundle;
  bundle.proposal = {.router = "cave_game", .base_version = "0.1.0", .message = "m", .check = "PASS"};
  ASSERT_TRUE(proposal::write_proposal_file(bundle, "p.korvex-proposal"));
  auto ran = run({"router", "accept", "p.korvex-proposal", "--routers", "elsewhere"});
  // The error names the folder as it was given, without making it a full path.
  EXPECT_EQ(ran.err, "error: router `cave_game` isn't installed in elsewhere\n");
  // An unsigned proposal with no lists prints its first two lines, then applies.
  ran = run({"router", "accept", "p.korvex-proposal", "--routers", "routers", "--version", "2.0"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  // The given 2.0 is used as it stands instead of the next number after 0.1.0. With no signature
  // there is no key to show, so the signer reads "unsigned" and the contributor "someone
  // (unsigned)", and the version, contributors and log are updated although no file changed.
  EXPECT_EQ(ran.out,
            "cave_game: m\n  from unsigned (router check: PASS)\n"
            "applied 0 changed, 0 added, 0 removed; version 2.0; someone (unsigned) added to contributors; "
            "MODLOG.md updated\n");
}

}  // namespace
}  // namespace korvex_cli
