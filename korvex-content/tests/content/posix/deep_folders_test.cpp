// Removing a package whose folder someone filled with a chain of nested empty
// folders far deeper than any package makes: the removal, and the next
// operation carrying on a removal that was cut off, walk no deeper than a
// bounded number of levels, so the stack and the memory they take stay small
// whatever the depth (the removal runs on a thread with Windows's 1 MB main
// thread stack). Empty folders within that depth go; the item's folder stays
// with what lies deeper, and the removal says so.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "content/install_fixture.hpp"
#include "korvex/content/content/install.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/testing/counted_heap.hpp"

namespace {

namespace content = korvex_content::content;
namespace files = korvex_platform::files;
namespace fs = std::filesystem;
using korvex_content::testing::make_package;
using korvex_content::testing::Pc;
using korvex_content::testing::read_file;
using korvex_content::testing::write_file;
using korvex_records::format;

// Each level's name: long, so that a walk holding every level's path at once
// holds the square of the depth.
const std::string LEVEL(40, 'd');

// The stack of Windows's main thread, and one that a walk of a few thousand
// levels fits in whatever it holds per level.
constexpr std::size_t SMALL_STACK = std::size_t{1} << 20;
constexpr std::size_t ROOMY_STACK = std::size_t{256} << 20;

// Runs `body` on a thread whose stack holds `bytes`, and waits for it.
void on_stack(std::size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  const auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Makes the chain `in`/LEVEL/LEVEL/… of `depth` folders, innermost first,
// through `staging` beside it, so that no path used is longer than three parts.
void make_chain(const fs::path& in, const fs::path& staging, std::size_t depth) {
  fs::create_directories(staging);
  fs::path chain = staging / "0";
  fs::create_directory(chain);
  for (std::size_t level = 1; level < depth; ++level) {
    const fs::path outer = staging / std::to_string(level);
    fs::create_directory(outer);
    fs::rename(chain, outer / LEVEL);
    chain = outer;
  }
  fs::rename(chain, in / LEVEL);
}

// Removes the chain `folder` the same way, one level at a time from the top
// (a walk down it by ever longer paths would take the square of its depth):
// how deep it went.
std::size_t remove_chain(const fs::path& folder, const fs::path& staging) {
  fs::create_directories(staging);
  fs::path top = folder;
  std::size_t depth = 0;
  while (fs::exists(top)) {
    ++depth;
    const fs::path inner = top / LEVEL;
    if (!fs::exists(inner)) {
      fs::remove(top);
      break;
    }
    const fs::path moved = staging / ("up" + std::to_string(depth % 2));
    fs::rename(inner, moved);
    fs::remove(top);
    top = staging / ("top" + std::to_string(depth % 2));
    fs::rename(moved, top);
  }
  return depth;
}

std::string quoted(const fs::path& path) { return korvex_content::testing::toml_quoted(path); }

// What a removal of the package `deep` cut off after deleting its files
// leaves: its journal, as the removal writes it, and the record it was about
// to write.
void cut_off_removal(const Pc& pc) {
  const auto& d = pc.dirs;
  const auto entries = pc.entries();
  ASSERT_EQ(entries.size(), 1u);
  const fs::path written = pc.root / "record-after.toml";
  ASSERT_TRUE(content::write_installed({}, written));
  std::string journal = "operation = \"remove\"\npackage = \"deep\"\nbefore = \"" +
                        content::file_digest(*read_file(d.record)) + "\"\nrecord = '''\n" + *read_file(written) +
                        "'''\nroots = [" + quoted(d.routers) + ", " + quoted(d.scenarios) + ", " + quoted(d.addons) +
                        ", " + quoted(d.devices) + "]\nfolders = [" + quoted(d.addons / "deep") + "]\n";
  for (const auto& [path, digest] : entries.front().files) {
    journal += "[[file]]\npath = " + quoted(files::path_from_utf8(path)) + "\ndigest = \"" + digest + "\"\n";
    fs::remove(files::path_from_utf8(path));
  }
  fs::remove(written);
  write_file(files::path_from_utf8(files::path_text(d.record) + ".journal"), journal);
}

TEST(DeepFolders, ARemovalWalksABoundedDepthInLittleStackAndMemory) {
  enum class How { removal, carried_on };
  struct Case {
    const char* what;
    How how;
    std::size_t depth;  // of the chain left in the addon's folder
    std::size_t stack;  // of the thread it runs on
  };
  const Case cases[] = {
      {"a removal, folders within its depth", How::removal, 100, SMALL_STACK},
      {"a removal carried on, folders within its depth", How::carried_on, 100, SMALL_STACK},
      {"a removal, folders far deeper", How::removal, 6000, SMALL_STACK},
      {"a removal carried on, folders far deeper", How::carried_on, 6000, SMALL_STACK},
      // What it holds, whatever stack it has.
      {"a removal, folders far deeper, on a roomy stack", How::removal, 2000, ROOMY_STACK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc pc("deep-folders");
    const fs::path folder = pc.dirs.addons / "deep";
    content::MessageLines lines;
    ASSERT_TRUE(content::install_items(
        make_package({{"addons/deep/init.lua", "return 1"}, {"addons/deep/lib/util.lua", "return 2"}}, "deep"),
        "deep.korvex", pc.dirs, lines));
    make_chain(folder / "lib", pc.root / "staging", c.depth);
    if (c.how == How::carried_on) cut_off_removal(pc);

    korvex_testing::counted_heap::reset_peak();
    const std::size_t held = korvex_testing::counted_heap::live_bytes();
    korvex::Result<content::MessageLines, std::string> removed = content::MessageLines{};
    on_stack(c.stack, [&] {
      if (c.how == How::removal) {
        removed = content::uninstall("deep", pc.dirs);
      } else if (const auto told = content::settle_for_showing(pc.dirs)) {
        removed = korvex::Err{*told};
      }
    });
    const std::size_t grown = korvex_testing::counted_heap::peak_bytes() - held;
    std::printf("%s: the heap grew by %.1f kB\n", c.what, static_cast<double>(grown) / 1024);
    EXPECT_LT(grown, std::size_t{4} << 20);

    ASSERT_TRUE(removed) << removed.error();
    EXPECT_TRUE(pc.entries().empty());
    EXPECT_FALSE(fs::exists(folder / "init.lua"));
    EXPECT_FALSE(fs::exists(folder / "lib" / "util.lua"));
    const std::string told = files::path_text(folder) + ": " + std::string(files::TOO_DEEP);
    const bool told_it = std::find(removed->begin(), removed->end(), told) != removed->end();
    if (c.depth < files::MOST_TREE_DEPTH) {
      EXPECT_FALSE(fs::exists(folder)) << "the emptied folders go, the chain with them";
      EXPECT_FALSE(told_it);
    } else {
      // Left whole, as a tree too deep to remove is; a removal says so (the
      // next operation carrying one on has no lines to say it in).
      EXPECT_EQ(told_it, c.how == How::removal);
      EXPECT_EQ(remove_chain(folder / "lib" / LEVEL, pc.root / "staging"), c.depth);
    }
  }
}

// A package whose file lies in folders nested deeper than a removal walks
// (its name may be 65,535 bytes long: some 30,000 levels) is refused before
// anything changes, and costs the stack and the memory of a few levels: the
// install runs on a thread with Windows's 1 MB main thread stack. One within
// the depth installs, and its removal takes every folder out again.
TEST(DeepFolders, AnInstallRefusesAFileDeeperThanARemovalWalks) {
  struct Case {
    const char* what;
    std::size_t folders;  // below the addon's folder, the file's own
    bool installs;
  };
  const Case cases[] = {
      {"as deep as a removal walks", files::MOST_TREE_DEPTH - 1, true},
      {"a level deeper", files::MOST_TREE_DEPTH, false},
      {"as deep as a name can go", 32000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc pc("deep-member");
    std::string file;
    for (std::size_t level = 0; level < c.folders; ++level) file += "d/";
    file += "x.lua";
    const auto package =
        make_package({{"addons/deep/init.lua", "return 1"}, {"addons/deep/" + file, "return 2"}}, "deep");

    korvex_testing::counted_heap::reset_peak();
    const std::size_t held = korvex_testing::counted_heap::live_bytes();
    korvex::Result<void, std::string> installed = korvex::ok();
    content::MessageLines lines;
    on_stack(SMALL_STACK, [&] { installed = content::install_items(package, "deep.korvex", pc.dirs, lines); });
    const std::size_t grown = korvex_testing::counted_heap::peak_bytes() - held;
    std::printf("%s: the heap grew by %.1f kB\n", c.what, static_cast<double>(grown) / 1024);
    // (Refused before anything is planned: next to nothing.)
    EXPECT_LT(grown, c.installs ? std::size_t{8} << 20 : std::size_t{1} << 20);

    const fs::path folder = pc.dirs.addons / "deep";
    if (c.installs) {
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(read_file(folder / files::path_from_utf8(file)), "return 2");
      korvex::Result<content::MessageLines, std::string> removed = content::MessageLines{};
      on_stack(SMALL_STACK, [&] { removed = content::uninstall("deep", pc.dirs); });
      ASSERT_TRUE(removed) << removed.error();
      EXPECT_FALSE(fs::exists(folder)) << "every folder it made goes";
    } else {
      ASSERT_FALSE(installed);
      EXPECT_TRUE(installed.error().starts_with("addon deep: `")) << installed.error();
      EXPECT_TRUE(
          installed.error().ends_with("` lies in folders nested more than 128 deep, more than Korvex "
                                      "installs or removes"))
          << installed.error();
      EXPECT_LT(installed.error().size(), 300u) << "the name shown is only its start";
      EXPECT_FALSE(fs::exists(folder)) << "nothing made";
      EXPECT_TRUE(pc.entries().empty());
    }
  }
}

// A chain of empty folders where an addon goes holds nothing within the
// depth a removal walks, and the addon is installed into it; a deeper chain
// is looked into no further than that depth (something there, so the addon
// is refused), in the stack and memory of a few levels.
TEST(DeepFolders, AChainOfEmptyFoldersIsLookedIntoToABoundedDepth) {
  struct Case {
    const char* what;
    std::size_t depth;  // of the chain, the addon's own folder the first
    bool installs;
  };
  const Case cases[] = {
      {"as deep as a removal walks", files::MOST_TREE_DEPTH, true},
      {"a level deeper", files::MOST_TREE_DEPTH + 1, false},
      {"far deeper", 6000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc pc("deep-empty");
    make_chain(pc.dirs.addons, pc.root / "staging", c.depth);
    const auto package = make_package({{"addons/" + LEVEL + "/init.lua", "return 1"}}, "deep");
    korvex_testing::counted_heap::reset_peak();
    const std::size_t held = korvex_testing::counted_heap::live_bytes();
    korvex::Result<void, std::string> installed = korvex::ok();
    content::MessageLines lines;
    on_stack(SMALL_STACK, [&] { installed = content::install_items(package, "deep.korvex", pc.dirs, lines); });
    const std::size_t grown = korvex_testing::counted_heap::peak_bytes() - held;
    std::printf("%s: the heap grew by %.1f kB\n", c.what, static_cast<double>(grown) / 1024);
    EXPECT_LT(grown, std::size_t{4} << 20);
    ASSERT_TRUE(installed) << installed.error();
    const std::string label = "addon " + LEVEL;
    EXPECT_EQ(lines, std::vector<std::string>{c.installs ? label + ": installed"
                                                         : label + ": " + format(content::OTHER_ADDON, LEVEL)});
    if (c.installs) {
      ASSERT_TRUE(content::uninstall("deep", pc.dirs));
      EXPECT_FALSE(fs::exists(pc.dirs.addons / LEVEL)) << "the chain goes with it";
    } else {
      EXPECT_EQ(remove_chain(pc.dirs.addons / LEVEL, pc.root / "staging"), c.depth);
    }
  }
}

}  // namespace
