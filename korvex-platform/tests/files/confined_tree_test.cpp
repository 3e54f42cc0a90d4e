// What confined folders do where someone else may have been first: a tree
// removed by walking opened folders (links go as themselves, a folder swapped
// for a link meanwhile takes nothing outside with it), lock files taken and
// removed through the opened folder (a link at the lock's name is refused and
// nothing is made through it), and files with other names (hard links)
// refused where Korvex's own files have one.
#include "korvex/platform/files/confined_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvex/platform/files/files.hpp"
#include "korvex/testing/folder_tree.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/special_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using Kind = files::ConfinedError::Kind;
using korvex_testing::folder_tree;

// Makes the folders on the way first, so the cases can plant a deep file in one call. An existing
// file is replaced, and the bytes go in untranslated.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Looks at the entry itself. Plain fs::exists follows links, so a link whose target is gone would
// count as nothing there, and one left behind could go unseen.
bool there(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// What follows the path in the error text. The tests put the path before it and compare the whole
// sentence, so a change of wording has to be made here too.
const std::string LINK_SENTENCE = " is a link or a junction, and Korvex neither follows nor replaces links there";

// Each case gets its own scratch folder with a fresh outside, so what one removal does can't hide
// what another does. The thing removed is always called box.
TEST(ConfinedTree, ATreeGoesWholeAndALinkInItGoesAsItself) {
  struct Case {
    const char* what;
    // Plants `box` in `root`, with what lies outside at `outside`; an error
    // leaves the case out (the system makes no such thing here).
    std::function<korvex::Result<void, std::string>(const fs::path& box, const fs::path& outside)> plant;
  };
  using Planted = korvex::Result<void, std::string>;
  // The first case plants nothing and still expects a success: a tree that isn't there is no
  // error.
  const Case cases[] = {
      {"nothing there", [](const fs::path&, const fs::path&) -> Planted { return korvex::ok(); }},
      {"a file",
       [](const fs::path& box, const fs::path&) -> Planted {
         write(box, "file");
         return korvex::ok();
       }},
      {"an empty folder",
       [](const fs::path& box, const fs::path&) -> Planted {
         fs::create_directories(box);
         return korvex::ok();
       }},
      {"folders in folders",
       [](const fs::path& box, const fs::path&) -> Planted {
         write(box / "a" / "b" / "c" / "deep.txt", "deep");
         write(box / "a" / "side.txt", "side");
         write(box / "top.txt", "top");
         // An empty folder beside full ones, so the walk also meets one in which there is nothing
         // to take first.
         fs::create_directories(box / "a" / "empty");
         return korvex::ok();
       }},
      {"a link to a folder outside, inside it",
       [](const fs::path& box, const fs::path& outside) {
         // A plain file next to the link, so that the walk has to take both from the same folder.
         write(box / "a" / "kept.txt", "x");
         return korvex_testing::folder_link(box / "a" / "linked", outside);
       }},
      {"a link to a file outside, inside it",
       [](const fs::path& box, const fs::path& outside) {
         write(box / "kept.txt", "x");
         return korvex_testing::file_link(box / "secret.txt", outside / "secret.txt");
       }},
      {"a link to a folder outside, at its name",
       [](const fs::path& box, const fs::path& outside) { return korvex_testing::folder_link(box, outside); }},
      {"a pipe inside it",
       [](const fs::path& box, const fs::path&) {
         // On POSIX systems opening a pipe can wait for its other end, so a removal that opened
         // what it finds here might never come back.
         fs::create_directories(box);
         return korvex_testing::make_pipe(box / "pipe");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = korvex_testing::scratch_folder("confined-tree");
    const fs::path outside = root / "outside";
    write(outside / "secret.txt", "secret");
    write(outside / "inner" / "deep.txt", "deep");
    // A case that can't be planted is named in the output and passed over. GTEST_SKIP would end
    // the whole test and drop the cases after it.
    if (auto planted = c.plant(root / "box", outside); !planted) {
      std::cout << "[ left out ] " << c.what << ": " << planted.error() << "\n";
      continue;
    }
    // Taken after planting, so that what the case itself did to outside isn't counted as a change.
    const auto before = folder_tree(outside);
    auto top = files::ConfinedFolder::open_root(root);
    ASSERT_TRUE(top);
    auto removed = top->remove_tree("box");
    ASSERT_TRUE(removed) << files::confined_error_text(removed.error());
    // Checked without following links: in the case where box is itself a link, it is the link that
    // must be gone.
    EXPECT_FALSE(there(root / "box"));
    EXPECT_EQ(folder_tree(outside), before) << "nothing a link leads to goes";
  }
}

// The folder being removed is swapped for a link to another folder holding
// the same names while the removal runs: what goes is what the opened folder
// held, wherever it was moved, and nothing of the other folder.
TEST(ConfinedTree, AFolderSwappedForALinkMidRemovalTakesNothingOutside) {
  const fs::path root = korvex_testing::scratch_folder("confined-tree-swap");
  const fs::path box = root / "box";
  const fs::path outside = root / "outside";
  // Enough entries to keep the removal busy while the other thread makes its swap.
  constexpr int FILES = 1000;
  for (int i = 0; i < FILES; ++i) {
    // Even numbers are files and odd ones folders with a file inside: 4 gives 4.bak and 5 gives
    // 5/inner.bak. Both trees hold the same names, so a removal that went by path after the swap
    // would find theirs to delete.
    const std::string name = std::to_string(i) + (i % 2 == 0 ? ".bak" : "/inner.bak");
    write(box / name, "ours");
    write(outside / name, "theirs");
  }
  // Tried out beforehand, since a link that can't be made inside the thread would look like a swap
  // that came too late. fs::remove takes the link and not what it leads to.
  if (auto probe = korvex_testing::folder_link(root / "probe", outside); !probe) GTEST_SKIP() << probe.error();
  fs::remove(root / "probe");
  // The removal takes the entries in the order the system lists them: the
  // swap follows the first one's going.
  const fs::path first = fs::directory_iterator(box)->path();
  const auto before = folder_tree(outside);

  // Both flags are shared between the threads, hence atomic. done ends the wait below even if the
  // first entry never goes, and swapped tells the checks at the end whether there was a swap at
  // all.
  std::atomic<bool> done{false};
  std::atomic<bool> swapped{false};
  std::thread swapper([&] {
    // Waits without sleeping, because the swap has to fall in the short time between the first
    // entry's going and the last one's.
    while (!done && there(first)) {
    }
    // With the removal over there is nothing left to swap under it, and a link made now would
    // stand at box with nobody to take it away.
    if (done) return;
    std::error_code error;
    // The opened folder lives on under the name aside. If the system refuses the rename, swapped
    // stays false and no link is made.
    fs::rename(box, root / "aside", error);
    if (!error && korvex_testing::folder_link(box, outside)) swapped = true;
  });
  auto top = files::ConfinedFolder::open_root(root);
  ASSERT_TRUE(top);
  auto removed = top->remove_tree("box");
  // Set before the join, or the thread could wait for ever on a first entry that a failed removal
  // left in place.
  done = true;
  swapper.join();
  // Checked only after the join: leaving the test function with the thread still joinable would
  // end the whole process.
  ASSERT_TRUE(removed) << files::confined_error_text(removed.error());
  // Without a swap the other checks would pass and prove nothing, so a missed one fails the test.
  EXPECT_TRUE(swapped) << "the removal was over before the swap";
  EXPECT_EQ(folder_tree(outside), before);
  EXPECT_FALSE(there(box)) << "the link in its place went as itself";
  // The folder aside exists only after a swap. Its files went through the opened folder although
  // their path had changed.
  if (swapped)
    EXPECT_TRUE(folder_tree(root / "aside").empty()) << "what the opened folder held went, wherever it was moved";
}

TEST(ConfinedTree, ATreeDeeperThanAnyKorvexMakesIsLeft) {
  const fs::path root = korvex_testing::scratch_folder("confined-tree-deep");
  fs::path deep = root / "box";
  // Puts 130 folders one inside another below box, just past the 128 named in the error.
  for (int level = 0; level < 130; ++level) deep /= "d";
  std::error_code made;
  fs::create_directories(deep, made);
  // The levels alone add 260 characters to the path of the root, which some systems don't take.
  // That is another limit than the one tested here.
  if (made) GTEST_SKIP() << "this system makes no path this long: " << made.message();
  write(deep / "bottom.txt", "x");
  auto top = files::ConfinedFolder::open_root(root);
  ASSERT_TRUE(top);
  // Opening the bottom first shows that the length of the path is no hindrance, so a failure of
  // the removal below comes from the depth. open takes a path below the root, hence the relative
  // one.
  if (auto bottom = top->open(deep.lexically_relative(root)); !bottom) {
    GTEST_SKIP() << "this system opens no path this long: " << files::confined_error_text(bottom.error());
  }
  auto removed = top->remove_tree("box");
  ASSERT_FALSE(removed);
  // The text begins with a path that differs from run to run, so only its end is compared.
  EXPECT_TRUE(files::confined_error_text(removed.error())
                  .ends_with(": folders nested more than 128 deep, more than Korvex removes"))
      << files::confined_error_text(removed.error());
  EXPECT_TRUE(there(deep / "bottom.txt"));
  std::error_code ignored;
  // The standard library's removal isn't bound to the 128 levels, so it can clear away what
  // remove_tree left.
  fs::remove_all(root, ignored);
}

// A tree whose paths run well past the 260 characters of Windows's usual
// paths is made, walked, written, read, locked in and removed through
// confined folders as a shallow one is, from a root given relatively and
// roundabout too; what the folders and their errors name is the path as the
// caller reached it.
TEST(ConfinedTree, ATreeLongerThanWindowsUsualPathsIsWalkedLikeAnyOther) {
  const fs::path root = korvex_testing::scratch_folder("confined-tree-long");
  auto top = files::ConfinedFolder::open_root(root);
  ASSERT_TRUE(top) << files::confined_error_text(top.error());
  // Each level adds 10 characters and a separator, so 40 of them add 440 to the root's own path.
  constexpr int LEVELS = 40;
  std::vector<std::string> names;
  fs::path relative;
  // Holds the deepest folder opened so far and is empty before the first level, when top is the
  // one to build in.
  std::optional<files::ConfinedFolder> bottom;
  for (int level = 0; level < LEVELS; ++level) {
    char name[16];
    std::snprintf(name, sizeof name, "level-%04d", level);  // 10 characters
    // From the second level on this refers to the folder inside bottom, so it must not be used
    // once bottom is given a new one at the end of the round.
    const files::ConfinedFolder& holder = bottom ? *bottom : *top;
    auto made = holder.make_folder(name);
    ASSERT_TRUE(made) << files::confined_error_text(made.error());
    // Asked for by name before the folder is opened, so that finding the kind is tried at each
    // length of path and not just at the bottom.
    auto kind = holder.kind(name);
    ASSERT_TRUE(kind) << files::confined_error_text(kind.error());
    ASSERT_EQ(*kind, files::EntryKind::folder) << name;
    auto inner = holder.open(name);
    ASSERT_TRUE(inner) << files::confined_error_text(inner.error());
    bottom.emplace(std::move(*inner));
    names.emplace_back(name);
    relative /= name;
  }
  // Makes sure that the path is as long as the test needs; with fewer levels or shorter names the
  // calls below would prove little.
  ASSERT_GT(files::path_text(root / relative).size(), 440u);
  EXPECT_EQ(bottom->path(), root / relative);

  const files::ConfinedFolder& b = *bottom;
  auto written = b.write_new("bottom.txt", "deep bytes", files::Flush::yes);
  ASSERT_TRUE(written) << files::confined_error_text(written.error());
  auto again = b.write_new("bottom.txt", "x", files::Flush::no);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::exists) << again.error().text;
  // The error carries the path as the caller built it, however the system was given it.
  EXPECT_EQ(again.error().path, root / relative / "bottom.txt");
  // The prefix with which Windows takes long paths must not show in a text meant for people.
  EXPECT_EQ(files::confined_error_text(again.error()).find("\\\\?\\"), std::string::npos)
      << files::confined_error_text(again.error());
  EXPECT_EQ(*b.kind("bottom.txt"), files::EntryKind::file);
  EXPECT_EQ(b.stamp("bottom.txt")->size, 10u);
  EXPECT_EQ(**b.read("bottom.txt", 100), "deep bytes");
  // Unlike write_new, which was just refused at this name, write_whole replaces the file that is
  // there.
  ASSERT_TRUE(b.write_whole("bottom.txt", "written whole", files::Flush::no));
  std::string pieces;
  // The 13 bytes of "written whole" come as three pieces of four and one of a single byte. The
  // copy below uses the same buffer.
  std::vector<char> buffer(4);
  ASSERT_TRUE(b.read_pieces("bottom.txt", buffer, [&](std::string_view piece) { pieces += piece; }));
  EXPECT_EQ(pieces, "written whole");
  // Source and target are the same opened folder. Names::one asks that the source have no other
  // name, which holds for a file made just now.
  auto copied = b.copy_new("copy.txt", b, "bottom.txt", buffer, files::Flush::no, files::Names::one);
  ASSERT_TRUE(copied) << files::confined_error_text(copied.error());
  ASSERT_TRUE(b.move_new("copy.txt", "moved.txt"));
  // Nothing stands at over.txt, so this also shows that move_over doesn't need a file to replace.
  ASSERT_TRUE(b.move_over("moved.txt", "over.txt", files::Flush::yes));
  EXPECT_EQ(*b.name_count("over.txt"), 1u);
  EXPECT_EQ(*b.kind("moved.txt"), files::EntryKind::none);
  {
    auto lock = b.try_lock("lock");
    ASSERT_TRUE(lock) << files::confined_error_text(lock.error());
    // The second try comes from the same process and the same opened folder, and still finds the
    // lock held.
    EXPECT_EQ(b.try_lock("lock").error().kind, Kind::held);
    lock->remove_and_release();
  }
  EXPECT_EQ(*b.kind("lock"), files::EntryKind::none);
  ASSERT_TRUE(b.make_folder("leaf"));
  auto listed = b.list();
  ASSERT_TRUE(listed) << files::confined_error_text(listed.error());
  std::map<std::string, files::EntryKind> entries;
  // The map leaves the order of the listing out of it. copy.txt, moved.txt and lock must be gone
  // by now, which the exact comparison shows as well.
  for (const files::FolderEntry& entry : *listed) entries[files::path_text(entry.name)] = entry.kind;
  EXPECT_EQ(entries, (std::map<std::string, files::EntryKind>{{"bottom.txt", files::EntryKind::file},
                                                              {"leaf", files::EntryKind::folder},
                                                              {"over.txt", files::EntryKind::file}}));
  ASSERT_TRUE(b.remove_folder("leaf"));
  // bottom.txt stays behind: the walks below read it to show that they came to the same folder.
  ASSERT_TRUE(b.remove_file("over.txt"));
  EXPECT_EQ(*b.kind("over.txt"), files::EntryKind::none);
  // Lets go of the deepest folder, so that the walks below open it afresh and the removal at the
  // end doesn't meet it still held open here.
  bottom.reset();

  // Walked down again from the top, each level listed, and in one go.
  {
    std::optional<files::ConfinedFolder> at;
    for (const std::string& name : names) {
      const files::ConfinedFolder& holder = at ? *at : *top;
      auto listed_here = holder.list();
      ASSERT_TRUE(listed_here) << files::confined_error_text(listed_here.error());
      // Just the next level down. The bottom folder isn't listed in this walk, so its file doesn't
      // count here.
      ASSERT_EQ(listed_here->size(), 1u);
      EXPECT_EQ(listed_here->front().name, fs::path(name));
      EXPECT_EQ(listed_here->front().kind, files::EntryKind::folder);
      auto inner = holder.open(name);
      ASSERT_TRUE(inner) << files::confined_error_text(inner.error());
      // As in the building loop, holder may refer to what is replaced here, so this comes last in
      // the round.
      at.emplace(std::move(*inner));
    }
    // The same 40 levels in a single call, which has to come to the same file as the walk step by
    // step.
    auto whole = top->open(relative);
    ASSERT_TRUE(whole) << files::confined_error_text(whole.error());
    EXPECT_EQ(**whole->read("bottom.txt", 100), "written whole");
  }

  // A root given the long way round, or relative to a working folder that
  // changes afterwards, is the same folder.
  {
    // A root may be given with .. in it, although open takes no such path below one.
    auto roundabout = files::ConfinedFolder::open_root(root / names[0] / ".." / names[0]);
    ASSERT_TRUE(roundabout) << files::confined_error_text(roundabout.error());
    // The root is already the first level, so the path down from it is the 39 names after that.
    auto down = roundabout->open(relative.lexically_relative(names[0]));
    ASSERT_TRUE(down) << files::confined_error_text(down.error());
    EXPECT_EQ(**down->read("bottom.txt", 100), "written whole");

    const fs::path before = fs::current_path();
    fs::current_path(root.parent_path());
    // Opened while the working folder is the parent of root. The calls below run from the old one
    // again, so they find the file only if the folder itself is held and not its relative path.
    auto near = files::ConfinedFolder::open_root(root.filename() / names[0]);
    // Set back before the check, so that a failure here doesn't leave later tests in another
    // working folder.
    fs::current_path(before);
    ASSERT_TRUE(near) << files::confined_error_text(near.error());
    // The path stays relative, as it was given, and the folders opened below add to it in the same
    // form.
    EXPECT_EQ(near->path(), root.filename() / names[0]);
    auto below = near->open(relative.lexically_relative(names[0]));
    ASSERT_TRUE(below) << files::confined_error_text(below.error());
    EXPECT_EQ(**below->read("bottom.txt", 100), "written whole");
    EXPECT_EQ(below->path(), root.filename() / relative);
  }

  // All 40 levels hang from the first name, and they are well within the 128 that the removal
  // takes.
  auto removed = top->remove_tree(names[0]);
  ASSERT_TRUE(removed) << files::confined_error_text(removed.error());
  EXPECT_EQ(*top->kind(names[0]), files::EntryKind::none);
  EXPECT_TRUE(top->list()->empty());
}

// The steps share one lock file, so each lock has to be let go before the next step asks for one
// that it would shut out.
TEST(ConfinedLock, ALockInAFolderIsHeldAsALockFileIs) {
  const fs::path root = korvex_testing::scratch_folder("confined-lock");
  auto folder = files::ConfinedFolder::open_root(root);
  ASSERT_TRUE(folder);
  auto first = folder->try_lock("lock");
  ASSERT_TRUE(first) << files::confined_error_text(first.error());
  EXPECT_TRUE(there(root / "lock"));
  // Taken again in the same process: the lock belongs to the one who took it, not to the process,
  // so the second try fails as a stranger's would.
  auto second = folder->try_lock("lock");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, Kind::held) << second.error().text;
  EXPECT_FALSE(files::FileLock::try_take(root / "lock")) << "the same lock as a path's";
  // Letting go keeps the file, and the next step takes its locks on the one that stayed. Only
  // remove_and_release takes the file away.
  first->release();
  EXPECT_TRUE(there(root / "lock")) << "released, the file stays";

  auto shared = folder->take_lock("lock", files::LockMode::shared);
  ASSERT_TRUE(shared) << files::confined_error_text(shared.error());
  // Two shared locks go together, while try_lock below is still refused, since what it wants is
  // the file for itself.
  auto also = folder->take_lock("lock", files::LockMode::shared);
  ASSERT_TRUE(also) << files::confined_error_text(also.error());
  EXPECT_EQ(folder->try_lock("lock").error().kind, Kind::held);
  shared->release();
  // Both have to go first: either one alone would keep the lock after this from being taken.
  also->release();

  auto last = folder->try_lock("lock");
  ASSERT_TRUE(last) << files::confined_error_text(last.error());
  last->remove_and_release();
  EXPECT_FALSE(there(root / "lock"));
}

// Each case is tried with both calls, the one that gives up at once and the one that may wait. A
// refusal has to come back from the second as well, not a wait without end.
TEST(ConfinedLock, ALinkOrAnythingButAFileAtTheLocksNameIsRefusedAndNothingIsMadeThroughIt) {
  struct Case {
    const char* what;
    std::function<korvex::Result<void, std::string>(const fs::path& lock, const fs::path& outside)> plant;
    Kind kind;
  };
  const Case cases[] = {
      {"a link to a file outside that isn't there",
       [](const fs::path& lock, const fs::path& outside) {
         // made.lock doesn't exist. Opening the lock through this link with leave to create would
         // make it outside, which the comparison of the trees would show.
         return korvex_testing::file_link(lock, outside / "made.lock");
       },
       Kind::link},
      {"a link to a file outside",
       [](const fs::path& lock, const fs::path& outside) {
         return korvex_testing::file_link(lock, outside / "secret.txt");
       },
       Kind::link},
      {"a link to a folder outside",
       [](const fs::path& lock, const fs::path& outside) { return korvex_testing::folder_link(lock, outside); },
       Kind::link},
      {"a folder",
       [](const fs::path& lock, const fs::path&) -> korvex::Result<void, std::string> {
         fs::create_directories(lock);
         return korvex::ok();
       },
       Kind::not_file},
      {"a pipe", [](const fs::path& lock, const fs::path&) { return korvex_testing::make_pipe(lock); }, Kind::not_file},
      {"a device", [](const fs::path& lock, const fs::path&) { return korvex_testing::make_device(lock); },
       Kind::not_file},
  };
  for (const Case& c : cases) {
    for (const bool wait : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (wait ? ", waiting" : ""));
      const fs::path root = korvex_testing::scratch_folder("confined-lock-planted");
      const fs::path outside = root / "outside";
      write(outside / "secret.txt", "secret");
      // Made before the planting, as the thing planted goes into it. The lock folder lies beside
      // outside, so nothing reaches outside except by a link.
      fs::create_directories(root / "in");
      if (auto planted = c.plant(root / "in" / "lock", outside); !planted) {
        std::cout << "[ left out ] " << c.what << ": " << planted.error() << "\n";
        // Leaves out this round only; the other cases still run.
        continue;
      }
      const auto before = folder_tree(outside);
      auto folder = files::ConfinedFolder::open_root(root / "in");
      ASSERT_TRUE(folder);
      auto lock = wait ? folder->take_lock("lock", files::LockMode::exclusive) : folder->try_lock("lock");
      ASSERT_FALSE(lock);
      EXPECT_EQ(lock.error().kind, c.kind) << lock.error().text;
      if (c.kind == Kind::link) {
        // The sentence is that of links, so the folder, the pipe and the device are told by their
        // kind alone.
        EXPECT_EQ(files::confined_error_text(lock.error()), files::path_text(root / "in" / "lock") + LINK_SENTENCE);
      }
      EXPECT_EQ(folder_tree(outside), before) << "nothing made or changed outside";
      // A lock file that outside holds is never taken for this one.
      auto theirs = files::FileLock::try_take(outside / "secret.txt");
      // The file can be locked by its path only if the refused call kept no lock on it. This lock
      // goes again at the end of the round.
      EXPECT_TRUE(theirs) << "the file a link leads to was locked";
    }
  }
}

// A lock file goes from the folder it was taken in, even once that folder
// was moved and a link to another folder holding a file of the same name put
// in its place (Windows moves no folder while the lock holds it).
TEST(ConfinedLock, ALockFileGoesFromItsOwnFolder) {
  const fs::path root = korvex_testing::scratch_folder("confined-lock-swap");
  // The same name as the lock, with bytes of its own, so that a removal by path after the swap
  // would be seen.
  write(root / "outside" / "lock", "theirs");
  fs::create_directories(root / "in");
  auto folder = files::ConfinedFolder::open_root(root / "in");
  ASSERT_TRUE(folder);
  auto lock = folder->try_lock("lock");
  ASSERT_TRUE(lock) << files::confined_error_text(lock.error());
  std::error_code moved;
  fs::rename(root / "in", root / "aside", moved);
  // Where the rename is refused, the swap can't happen at all, and there is nothing to test.
  if (moved) GTEST_SKIP() << "this system moves no folder a lock is held in: " << moved.message();
  if (auto linked = korvex_testing::folder_link(root / "in", root / "outside"); !linked) {
    GTEST_SKIP() << linked.error();
  }
  // The path in/lock now leads through the link to the other folder's file. The removal has to go
  // by the folder that was opened, which is called aside by this time.
  lock->remove_and_release();
  auto theirs = files::read_whole(root / "outside" / "lock");
  ASSERT_TRUE(theirs) << "the other folder's file of that name went";
  EXPECT_EQ(*theirs, "theirs");
  EXPECT_FALSE(there(root / "aside" / "lock"));
}

TEST(ConfinedNames, AFileWithOtherNamesIsRefusedWhereOneNameIsWanted) {
  const fs::path root = korvex_testing::scratch_folder("confined-names");
  write(root / "outside" / "secret.txt", "secret");
  write(root / "in" / "own.bak", "own");
  std::error_code error;
  // Gives the same file a second name, so the bytes are reachable both outside and in the folder.
  // Unlike a symbolic link, neither name is the real one, and only the count of names tells.
  fs::create_hard_link(root / "outside" / "secret.txt", root / "in" / "linked.bak", error);
  if (error) GTEST_SKIP() << "this system makes no hard links here: " << error.message();
  auto in = files::ConfinedFolder::open_root(root / "in");
  auto to = files::ConfinedFolder::open_root(root);
  ASSERT_TRUE(in && to);
  EXPECT_EQ(*in->name_count("own.bak"), 1u);
  // The two are outside/secret.txt and in/linked.bak. The count is that of the whole file system,
  // not of this folder.
  EXPECT_EQ(*in->name_count("linked.bak"), 2u);

  std::vector<char> buffer(16);
  using Call = std::function<files::Confined<void>(const fs::path&, files::Names)>;
  // Drops the values, which differ from call to call, so that all three fit the one Call
  // signature.
  const auto done = [](auto result) -> files::Confined<void> {
    if (!result) return korvex::Err{result.error()};
    return korvex::ok();
  };
  // The file's name and the rule on names are left open, so the loop can put each call through the
  // same three checks.
  const std::pair<const char*, Call> calls[] = {
      {"read", [&](const fs::path& name, files::Names names) { return done(in->read(name, 100, names)); }},
      {"read_pieces",
       [&](const fs::path& name, files::Names names) {
         return in->read_pieces(
             name, buffer, [](std::string_view) {}, names);
       }},
      {"copy_new",
       [&](const fs::path& name, files::Names names) {
         (void)to->remove_file("copy.bak");
         return done(to->copy_new("copy.bak", *in, name, buffer, files::Flush::no, names));
       }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    // A file with one name passes the strict rule and the linked one passes the loose rule, so the
    // refusal that follows comes from the two together.
    EXPECT_TRUE(call("own.bak", files::Names::one));
    EXPECT_TRUE(call("linked.bak", files::Names::any));
    auto refused = call("linked.bak", files::Names::one);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::more_names);
    EXPECT_EQ(files::confined_error_text(refused.error()),
              files::path_text(root / "in" / "linked.bak") +
                  ": it has other names too (a hard link), which none of Korvex's own files has");
  }
  // copy_new comes last in the table, and its last call is the refused one, which first removes
  // the copy made before it. A file here could only come from the refused copy.
  EXPECT_FALSE(there(root / "copy.bak")) << "a refused copy leaves nothing";
  EXPECT_EQ(*files::read_whole(root / "outside" / "secret.txt"), "secret");
}

}  // namespace
