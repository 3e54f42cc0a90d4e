// The package review: program files and the trust that may ship them, the
// feed's package and router blocks, needs met by the package, the PC or a
// candidate package file (listed once in `first`, its own needs and checks
// included), the games of the routers needed, and the ownership sentences.
#include <gtest/gtest.h>

#include "install_fixture.hpp"
#include "korvex/content/content/install.hpp"
#include "korvex/content/content/review.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/testing/links.hpp"
#include "test_signer.hpp"

namespace {

namespace content = korvex_content::content;
namespace publish = korvex_content::publish;
namespace setup = korvex_core::setup;
namespace fs = std::filesystem;
using korvex_content::testing::make_package;
using korvex_content::testing::Members;
using korvex_content::testing::package_file;
using korvex_content::testing::Pc;
using korvex_content::testing::router_toml;
using korvex_content::testing::test_key;
using korvex_content::testing::write_file;
using korvex_records::format;

// The full sentence expected for the unsigned package of the first test. It names one file of the
// three packed: `init.lua` and the extensionless `README` don't count as programs.
const std::string UNSIGNED_PROBLEM =
    "it has program files (addons/hud/init.DLL), and only official and verified authors may ship programs; "
    "this one is unsigned: nobody vouches for it";

// Offers a readable package as if found on this PC. Tests recognise a candidate by `path`, which
// comes back in `review.first` and in the `FromPackage` a need is met by, so paths within one test
// should differ.
content::CandidatePackage candidate(const std::string& path, content::Package package) {
  return {std::string(content::FILES_ON_THIS_PC), path, std::move(package)};
}

// The name is set to the router's id, in lower case. The ownership sentences below still expect
// `Farm`, which shows that the name they print comes from the router's own file and not from the
// detected game.
setup::MyGame game(const std::string& router, setup::GameStatusKind status) {
  return {.status = {.kind = status}, .name = router, .router = router};
}

// The same members are reviewed under three kinds of trust: unsigned, signed by a key the feed
// doesn't know, and signed by a key the feed lists as verified.
TEST(Review, ProgramFilesNeedATrustedAuthor) {
  Pc pc("review-programs");
  // The upper-case `.DLL` checks that the extension is matched whatever its case, and the sentence
  // must repeat the name as it was packed.
  const Members members = {{"addons/hud/init.lua", "--"}, {"addons/hud/init.DLL", "MZ"}, {"addons/hud/README", ""}};
  const auto plain = make_package(members);
  EXPECT_EQ(content::review_package(plain, pc.dirs, {}, {}).problems, std::vector<std::string>{UNSIGNED_PROBLEM});

  auto community = make_package(members);
  content::sign_package(community, test_key(3, "Ann"));
  const auto community_problems = content::review_package(community, pc.dirs, {}, {}).problems;
  ASSERT_EQ(community_problems.size(), 1u);
  // The sentence shows the first 16 characters of the key, so the expected text is cut from the
  // signature rather than written out.
  const std::string key = community.signature->key.substr(0, 16);
  EXPECT_TRUE(
      community_problems[0].ends_with("this one is community: signed by key " + key + " (unverified name: ann)"))
      << community_problems[0];

  // The feed vouches for the same signer: no problem.
  pc.dirs.feed = publish::Feed{.verified = {{.key = community.signature->key, .name = "Ann"}}};
  // The package object is the one reviewed above, signature unchanged. Only the feed differs, so
  // trust has to be worked out at each review and can't be settled at signing.
  EXPECT_TRUE(content::review_package(community, pc.dirs, {}, {}).problems.empty());

  EXPECT_FALSE(content::is_program_file("README"));
  EXPECT_TRUE(content::is_program_file("x.Dylib"));
  EXPECT_FALSE(content::is_program_file("x.lua"));
}

// The package is at version 1.1 and the router inside it at version 3. The two differ so that a
// block compared with the wrong one of them would show.
TEST(Review, FeedBlocksPackagesAndRouters) {
  Pc pc("review-blocks");
  const auto package = make_package({{"routers/farm/router.toml", router_toml("farm", "3", "Farm")}}, "pack", "1.1");
  struct Case {
    std::vector<publish::Block> blocks;
    std::vector<std::string> problems;
  };
  // A block without versions matches any version; one with versions must list the right one, so
  // `1.0` alone leaves package 1.1 be. Of two blocks that match the package, the first gives the
  // reason. In the last case the router's block is listed first, yet the package's problem is
  // reported first.
  const Case cases[] = {
      {{{.package = "pack", .reason = "broken"}}, {"Korvex turned this package off: broken"}},
      {{{.package = "pack", .versions = {"1.0"}, .reason = "old"}}, {}},
      {{{.package = "pack", .versions = {"1.0", "1.1"}, .reason = "old"}, {.package = "pack", .reason = "second"}},
       {"Korvex turned this package off: old"}},
      {{{.router = "farm", .versions = {"3"}, .reason = "crashes"}}, {"Korvex turned the router Farm 3 off: crashes"}},
      {{{.router = "farm", .versions = {"2"}, .reason = "crashes"}}, {}},
      {{{.router = "farm", .reason = "r"}, {.package = "pack", .reason = "p"}},
       {"Korvex turned this package off: p", "Korvex turned the router Farm 3 off: r"}},
  };
  for (const Case& c : cases) {
    // The feed is replaced whole, so no block of an earlier case carries over to the next.
    pc.dirs.feed = publish::Feed{.block = c.blocks};
    EXPECT_EQ(content::review_package(package, pc.dirs, {}, {}).problems, c.problems);
  }
}

TEST(Review, NeedsAreMetByThePackageThePcOrCandidates) {
  Pc pc("review-needs");
  // Version 4 is looked for again below, as proof that this need was met by the installed router
  // and its version read from its file.
  write_file(pc.dirs.routers / "have" / "router.toml", router_toml("have", "4"));
  // A device is a single file with no version of its own here, which is why the need it meets
  // reports an empty version.
  write_file(pc.dirs.devices / "crane.lua", "--");
  const auto package = make_package(
      {
          {"scenarios/a.toml",
           "[scenario]\nname = \"A\"\naddons = [\"own\", \"shared\"]\n[[block]]\nuse = \"have.w\"\n"
           "[[block]]\nuse = \"farm.w\"\n[[device]]\ntype = \"crane\"\nat = [0, 0, 0]\n"},
          {"addons/own/init.lua", "--"},
      },
      "pack");
  // farm comes from "farmpack", which needs "shared" from "sharedpack";
  // "shared" is also a direct need, so "sharedpack" is listed once, first.
  const auto shared = make_package({{"addons/shared/init.lua", "--"}}, "sharedpack", "1", "Shared pack");
  const auto farm = make_package({{"routers/farm/router.toml", router_toml("farm")},
                                  {"scenarios/f.toml", "[scenario]\nname = \"F\"\naddons = [\"shared\"]\n"}},
                                 "farmpack", "1", "Farm pack");
  // The order is deliberate: an unreadable file comes first and must be passed over without a
  // problem, farm comes before the shared pack it needs, and a second file with the same shared
  // addon must lose to the first.
  const std::vector<content::CandidatePackage> candidates = {
      {std::string(content::FILES_ON_THIS_PC), "broken.korvex", korvex::Err{std::string("broken")}},
      candidate("farm.korvex", farm),
      candidate("shared.korvex", shared),
      candidate("shared-again.korvex", shared),
  };
  const auto review = content::review_package(package, pc.dirs, candidates, {});
  // The message after `<<` is evaluated only when the check fails, so `front()` isn't called on an
  // empty list.
  EXPECT_TRUE(review.problems.empty()) << review.problems.front();
  // The candidates came as farm, then shared. The result is the other way round because farm's
  // scenario needs the shared addon, which has to be there before it.
  EXPECT_EQ(review.first, (std::vector<std::string>{"shared.korvex", "farm.korvex"}));
  // The needs come as routers, then addons, then the device: farm, have, own, shared, crane. Farm
  // precedes have although the scenario names have first, so the indexes below don't follow the
  // scenario's text.
  ASSERT_EQ(review.needs.size(), 5u);
  // Returns a copy, which lasts to the end of the expression using it; don't keep a reference into
  // it. `std::get` throws when a need is met in another way, so the lines using it check the kind
  // as well as the value.
  const auto met = [&](std::size_t i) { return review.needs[i].met; };
  EXPECT_EQ(content::item_ref_text(review.needs[0].need), "router:farm");
  EXPECT_EQ(std::get<content::FromPackage>(met(0)).path, "farm.korvex");
  EXPECT_EQ(std::get<content::FromPackage>(met(0)).name, "Farm pack");
  EXPECT_EQ(std::get<content::Present>(met(1)).version, "4");
  EXPECT_TRUE(std::holds_alternative<content::InPackage>(met(2)));
  EXPECT_EQ(std::get<content::FromPackage>(met(3)).path, "shared.korvex");
  EXPECT_EQ(std::get<content::Present>(met(4)).version, "");
  // The two items are the package's own scenario and addon. What the candidates would bring isn't
  // counted among them.
  ASSERT_EQ(review.items.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<content::Install>(review.items[0].placement));
}

TEST(Review, ProblemsComeInOrderAndNameThePackageThatHasThem) {
  Pc pc("review-order");
  // Both packages are turned off, so that the same kind of problem appears once for the reviewed
  // package and once, with a prefix, for the one it needs.
  pc.dirs.feed = publish::Feed{.block = {{.package = "pack", .reason = "off"}, {.package = "dep", .reason = "gone"}}};
  const auto package = make_package({{"scenarios/a.toml", "[scenario]\nname = \"A\"\naddons = [\"hud\", \"lost\"]\n"},
                                     {"addons/tool/init.lua", "--"},
                                     {"addons/tool/x.exe", "MZ"}},
                                    "pack", "1", "Pack");
  // The package that would be installed first ships a program and is turned
  // off; it needs something nobody has.
  const auto dep = make_package({{"addons/hud/init.lua", "--"},
                                 {"addons/hud/hook.asi", "MZ"},
                                 {"scenarios/d.toml", "[scenario]\nname = \"D\"\naddons = [\"missing\"]\n"}},
                                "dep", "1", "Dep");
  const std::vector<content::CandidatePackage> candidates = {candidate("dep.korvex", dep)};
  const auto review = content::review_package(package, pc.dirs, candidates, {});
  // The order is the package's own programs and block, then the unmet needs with the dependency's
  // ahead of the package's, then the dependency's programs and block. Needs name their package
  // within the sentence; the dependency's other problems get `Dep: ` in front.
  EXPECT_EQ(review.problems,
            (std::vector<std::string>{
                "it has program files (addons/tool/x.exe), and only official and verified authors may ship programs; "
                "this one is unsigned: nobody vouches for it",
                "Korvex turned this package off: off",
                "Dep needs the addon `missing`, which isn't installed and isn't in any package file Korvex can see",
                "Pack needs the addon `lost`, which isn't installed and isn't in any package file Korvex can see",
                "Dep: it has program files (addons/hud/hook.asi), and only official and verified authors may ship "
                "programs; this one is unsigned: nobody vouches for it",
                "Dep: Korvex turned this package off: gone",
            }));
  // A candidate with problems of its own is still listed; the problems are what stop the install,
  // not its absence from this list.
  EXPECT_EQ(review.first, std::vector<std::string>{"dep.korvex"});

  // The install refuses it with the problems joined, and writes nothing.
  const fs::path file = package_file(pc, package, "pack.korvex");
  // The same candidates are passed again, since the install's error is compared with the problems
  // of the review above and those depend on them.
  auto installed = content::install(file, pc.dirs, candidates, {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), content::problems_text(review.problems));
  EXPECT_FALSE(fs::exists(pc.dirs.record));
  EXPECT_FALSE(fs::exists(pc.dirs.addons / "tool"));
}

// A file nested deeper than an install goes is a problem of the review in the
// install's own sentence, of the package or of one installed first, so that no
// such package is shown as one that installs; a file as deep as an install
// goes is none.
TEST(Review, AFileNestedDeeperThanAnInstallGoesIsAProblem) {
  // The addon's folder counts as the first level, so `folders` is one less than the depth: 127
  // gives 128 levels, which is allowed, and 128 gives 129, which isn't.
  const auto deep_package = [](std::size_t folders) {  // below the addon's folder, the file's own
    std::string file = "addons/deep/";
    for (std::size_t level = 0; level < folders; ++level) file += "d/";
    return make_package({{"addons/deep/init.lua", "--"}, {file + "x.lua", "return 2"}}, "deep", "1", "Deep");
  };
  // Each `d/` is two bytes, so 50 of them make the 100 shown before the ellipsis. The shortest
  // refused name is already longer than that, so both refused cases share one sentence.
  std::string shown;  // the first 100 bytes of the file's name
  for (std::size_t level = 0; level < 50; ++level) shown += "d/";
  const std::string sentence =
      "addon deep: `" + shown + "…` lies in folders nested more than 128 deep, more than Korvex installs or removes";
  const auto needing_deep =
      make_package({{"scenarios/a.toml", "[scenario]\nname = \"A\"\naddons = [\"deep\"]\n"}}, "pack", "1", "Pack");
  struct Case {
    const char* what;
    std::size_t folders;
    std::vector<std::string> problems;             // of the package itself
    std::vector<std::string> problems_of_needing;  // of one that needs it
  };
  const Case cases[] = {
      {"128 levels, the addon's folder the first", 127, {}, {}},
      {"a level deeper", 128, {sentence}, {"Deep: " + sentence}},
      {"far deeper", 5000, {sentence}, {"Deep: " + sentence}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc pc("review-deep");
    const auto package = deep_package(c.folders);
    EXPECT_EQ(content::review_package(package, pc.dirs, {}, {}).problems, c.problems);
    const std::vector<content::CandidatePackage> candidates = {candidate("deep.korvex", package)};
    // In the first case the candidate meets the need and no problem is left. In the others the
    // need is still met, and what is reported is the candidate's own problem under its name.
    EXPECT_EQ(content::review_package(needing_deep, pc.dirs, candidates, {}).problems, c.problems_of_needing);
    if (c.problems.empty()) continue;
    // The install refuses it with that sentence, before anything changes.
    content::MessageLines lines;
    // This goes to `install_items` with the package itself, not through a package file and
    // candidates, and must give the same sentence as the review.
    auto installed = content::install_items(package, "deep.korvex", pc.dirs, lines);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.problems[0]);
    EXPECT_FALSE(fs::exists(pc.dirs.addons / "deep"));
  }
}

// The older file has the reviewed package's id and holds the addon it needs. The need is reported
// as met by that file, yet `first` stays empty, so a need met by a package doesn't imply an entry
// there.
TEST(Review, ACandidateWithTheReviewedIdIsNeverInstalledFirst) {
  Pc pc("review-self");
  const auto package = make_package({{"scenarios/a.toml", "[scenario]\nname = \"A\"\naddons = [\"hud\"]\n"}}, "pack");
  const auto older = make_package({{"addons/hud/init.lua", "--"}}, "pack", "0.9", "Old pack");
  const std::vector<content::CandidatePackage> candidates = {candidate("old.korvex", older)};
  const auto review = content::review_package(package, pc.dirs, candidates, {});
  EXPECT_TRUE(review.first.empty());
  EXPECT_EQ(std::get<content::FromPackage>(review.needs.at(0).met).name, "Old pack");
}

TEST(Review, GamesOfTheRoutersNeeded) {
  Pc pc("review-games");
  // This router is the one made with the last argument true, and needing it must add no game: `k`
  // expects none, and `fmk` counts two.
  write_file(pc.dirs.routers / "korvex" / "router.toml", router_toml("korvex", "1", "Korvex", true));
  write_file(pc.dirs.routers / "farm" / "router.toml", router_toml("farm", "1", "Farm"));
  // Makes one block per letter: `k` and `f` name the two installed routers, and any other letter
  // means mill.
  const auto scenario = [](const std::string& uses) {
    std::string text = "[scenario]\nname = \"A\"\n";
    for (char use : uses)
      text += std::string("[[block]]\nuse = \"") + (use == 'k' ? "korvex" : use == 'f' ? "farm" : "mill") + ".w\"\n";
    return make_package({{"scenarios/a.toml", text}}, "pack");
  };
  // Mill isn't installed and comes from a candidate file, but its game must be counted, and named,
  // like that of an installed router.
  const auto mill = make_package({{"routers/mill/router.toml", router_toml("mill", "1", "Mill")}}, "millpack");
  const std::vector<content::CandidatePackage> candidates = {candidate("mill.korvex", mill)};
  struct Case {
    std::string uses;
    std::vector<setup::MyGame> detected;
    std::string ownership;
    std::vector<std::string> statuses;
  };
  // A game counts as owned once it is detected, even when it needs setup or has the wrong version.
  // Undetected ones read `Not installed`. In `fmk` only mill is detected, which gives 1 of 2, with
  // the statuses in the order farm, mill.
  const Case cases[] = {
      {"k", {}, "", {}},
      {"f", {}, "You own 0 of the 1 game this needs (not Farm)", {"Not installed"}},
      {"f", {game("farm", setup::GameStatusKind::NeedsSetup)}, "You own the game this needs (Farm)", {"Needs setup"}},
      {"fm",
       {game("farm", setup::GameStatusKind::Ready), game("mill", setup::GameStatusKind::VersionMismatch)},
       "You own all 2 games this needs",
       {"Ready", "Version mismatch"}},
      {"fmk",
       {game("mill", setup::GameStatusKind::Ready)},
       "You own 1 of the 2 games this needs (not Farm)",
       {"Not installed", "Ready"}},
  };
  for (const Case& c : cases) {
    const auto review = content::review_package(scenario(c.uses), pc.dirs, candidates, c.detected);
    std::vector<std::string> statuses;
    for (const auto& need : review.games) statuses.push_back(need.status);
    EXPECT_EQ(statuses, c.statuses) << c.uses;
    EXPECT_EQ(content::ownership_for(review), c.ownership) << c.uses;
  }
  // Called directly because no case above has two games missing, the one way to see the names
  // joined by a comma.
  EXPECT_EQ(content::ownership_text({{.name = "A", .owned = false}, {.name = "B", .owned = false}}),
            "You own 0 of the 2 games this needs (not A, B)");
}

// Where the install would be refused because a look at whether something
// stands where an item goes fails (here the addons folder a link that leads
// back to itself, so no look through it ends), the review says the package
// can't be installed, with the install's own sentence, and the install is
// refused with it. A need for an addon isn't met by its folder holding
// nothing but folders.
TEST(Review, SaysWhatTheInstallWillRefuse) {
  Pc pc("review-refused");
  const auto package = make_package({{"addons/hud/init.lua", "--"}});
  // The link takes the folder's own name, so the folder must go first; `fs::remove` manages that
  // only while it is empty.
  fs::remove(pc.dirs.addons);
  // Where such a link can't be made the whole test is skipped, the empty folder check further down
  // included.
  if (auto made = korvex_testing::folder_link(pc.dirs.addons, pc.dirs.addons); !made) GTEST_SKIP() << made.error();
  const auto review = content::review_package(package, pc.dirs, {}, {});
  ASSERT_EQ(review.problems.size(), 1u);
  // Only the start is fixed here, the path that couldn't be looked at. The rest is covered by
  // comparing the install's error with the whole sentence below.
  EXPECT_TRUE(review.problems[0].starts_with(korvex_platform::files::path_text(pc.dirs.addons / "hud") + ": "))
      << review.problems[0];
  auto installed = content::install(package_file(pc, package, "pack.korvex"), pc.dirs, {}, {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), review.problems[0]);

  // A second PC is needed, as the first one's addons folder is now a link that can't be looked
  // through.
  Pc empty("review-empty-folder");
  fs::create_directories(empty.dirs.addons / "hud" / "deep");
  const auto needing = make_package({{"scenarios/a.toml", "[scenario]\nname = \"A\"\naddons = [\"hud\"]\n"}});
  // No id is given to `make_package` here, and the expected sentence relies on its default name
  // being `pack`.
  EXPECT_EQ(content::review_package(needing, empty.dirs, {}, {}).problems,
            std::vector<std::string>{format(content::NEED_UNMET, "pack", "the addon `hud`")});
}

}  // namespace
