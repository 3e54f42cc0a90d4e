// Confined folders: what each call does below its root, every link or
// junction on the way or at the name refused before anything changes, the
// stamps of files, the sweep of temporary files that processes which are
// gone left behind, and the names of what is set aside.
#include "korvex/platform/files/confined_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "korvex/base/system.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/folder_tree.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using Kind = files::ConfinedError::Kind;
using korvex_testing::folder_tree;

// The folders above come first, since an ofstream makes none. Binary mode keeps the bytes as
// given, with no newline translation on Windows, so the sizes compared later hold. A file already
// there is cut to nothing and written anew.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Takes the value without looking for an error, so it is for files that must be there by then.
std::string read(const fs::path& path) { return *files::read_whole(path); }

// One long sequence in a/b, where later steps rely on what earlier ones left: moved.txt, for
// example, is read in pieces and listed before it goes. Moving a step changes what the listing
// must hold.
TEST(ConfinedFolder, EachCallBelowTheRoot) {
  const fs::path root = korvex_testing::scratch_folder("confined");
  write(root / "a" / "b" / "old.txt", "old");
  auto top = files::ConfinedFolder::open_root(root);
  ASSERT_TRUE(top) << files::confined_error_text(top.error());
  // A second opened folder, two levels down. Names given to it count from a/b, while top stays
  // open for the moves between the two.
  auto b = top->open("a/b");
  ASSERT_TRUE(b) << files::confined_error_text(b.error());
  EXPECT_EQ(b->path(), root / "a" / "b");

  EXPECT_EQ(*b->kind("old.txt"), files::EntryKind::file);
  EXPECT_EQ(*b->kind("nothing"), files::EntryKind::none);
  EXPECT_EQ(*top->kind("a"), files::EntryKind::folder);
  EXPECT_EQ(top->open("a/missing").error().kind, Kind::missing);
  // a/../a would come out at a folder that exists, so it is the form of the path that is refused,
  // not what it leads to.
  EXPECT_EQ(top->open("a/../a").error().kind, Kind::other) << "no climbing";
  EXPECT_EQ(b->write_new("x/y.txt", "x", files::Flush::no).error().kind, Kind::other) << "one plain name";

  ASSERT_TRUE(b->make_folder("c"));
  EXPECT_EQ(b->make_folder("c").error().kind, Kind::exists);
  // This stamp is kept to the end of the test: it follows the file through the move onto old.txt
  // and is compared once more after that file is rewritten.
  auto stamp = b->write_new("new.txt", "new", files::Flush::yes);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->size, 3u);
  EXPECT_EQ(*b->stamp("new.txt"), *stamp) << "nothing wrote to it since";
  EXPECT_EQ(b->write_new("new.txt", "again", files::Flush::no).error().kind, Kind::exists);
  EXPECT_EQ(read(root / "a" / "b" / "new.txt"), "new");
  // Two layers: the outer one says whether the call worked, the inner one is empty when the file
  // holds more than the limit. At 3 bytes, "new" fits a limit of 3, and a limit of 2 gives a
  // success without bytes, not an error.
  EXPECT_EQ(**b->read("new.txt", 3), "new");
  EXPECT_FALSE(*b->read("new.txt", 2)) << "more than the most";
  EXPECT_EQ(b->read("gone.txt", 10).error().kind, Kind::missing);
  EXPECT_EQ(top->read("a", 10).error().kind, Kind::not_file);

  // The old bytes of old.txt go and the name new.txt with them. The 3 bytes listed for old.txt
  // further down are therefore "new".
  ASSERT_TRUE(b->move_over("new.txt", "old.txt", files::Flush::yes));
  EXPECT_EQ(read(root / "a" / "b" / "old.txt"), "new");
  ASSERT_TRUE(b->write_new("other.txt", "other", files::Flush::no));
  // The refused move must leave other.txt where it was, since the next line moves it.
  EXPECT_EQ(b->move_new("other.txt", "old.txt").error().kind, Kind::exists);
  ASSERT_TRUE(b->move_new("other.txt", "moved.txt"));
  // The folder c is empty and still isn't replaced. moved.txt has to outlive the refusal, as the
  // steps below read and list it.
  EXPECT_EQ(b->move_over("moved.txt", "c", files::Flush::no).error().kind, Kind::other) << "never over a folder";
  // Into another folder: never over what stands there, and back again.
  ASSERT_TRUE(b->write_new("across.txt", "across", files::Flush::no));
  ASSERT_TRUE(top->write_new("taken.txt", "taken", files::Flush::no));
  // The target is an opened folder and a name in it, not a path. The refusal leaves across.txt in
  // b for the move that follows.
  EXPECT_EQ(b->move_new_into("across.txt", *top, "taken.txt").error().kind, Kind::exists);
  ASSERT_TRUE(b->move_new_into("across.txt", *top, "across.txt"));
  EXPECT_EQ(read(root / "across.txt"), "across");
  EXPECT_FALSE(fs::exists(root / "a" / "b" / "across.txt"));
  ASSERT_TRUE(top->move_new_into("across.txt", *b, "across.txt"));
  EXPECT_EQ(read(root / "a" / "b" / "across.txt"), "across");
  // Both files go so that the listing below finds just c, moved.txt and old.txt.
  ASSERT_TRUE(b->remove_file("across.txt"));
  ASSERT_TRUE(top->remove_file("taken.txt"));

  std::string pieces;
  // Two bytes are fewer than the five of "other", so the joined text is right only if the pieces
  // come in order and the odd last byte isn't lost.
  std::vector<char> buffer(2);
  ASSERT_TRUE(b->read_pieces("moved.txt", buffer, [&](std::string_view piece) { pieces += piece; }));
  EXPECT_EQ(pieces, "other");

  auto entries = b->list();
  ASSERT_TRUE(entries);
  // A sorted map, so that the comparison doesn't hang on the order in which the system lists
  // entries. A folder is expected with size 0.
  std::map<std::string, std::pair<files::EntryKind, std::uint64_t>> kinds;
  for (const auto& entry : *entries) kinds[files::utf8_from_path(entry.name)] = {entry.kind, entry.size};
  EXPECT_EQ(kinds, (std::map<std::string, std::pair<files::EntryKind, std::uint64_t>>{
                       {"c", {files::EntryKind::folder, 0}},
                       {"moved.txt", {files::EntryKind::file, 5}},
                       {"old.txt", {files::EntryKind::file, 3}}}));

  {
    // The scope lets go of the file before it is removed below. The read inside it happens while
    // the file is still open for appending, so the bytes can't be waiting for a close.
    auto tally = b->make_appended("tally");
    ASSERT_TRUE(tally) << files::confined_error_text(tally.error());
    ASSERT_TRUE(tally->append("ab"));
    ASSERT_TRUE(tally->append("c"));
    EXPECT_EQ(read(root / "a" / "b" / "tally"), "abc") << "each append at the end, there at once";
  }
  // make_appended starts a new file and doesn't take up one that exists, not even one it made
  // itself. The bytes already there stay.
  EXPECT_EQ(b->make_appended("tally").error().kind, Kind::exists);
  EXPECT_EQ(b->make_appended("old.txt").error().kind, Kind::exists);
  EXPECT_EQ(read(root / "a" / "b" / "tally"), "abc");
  ASSERT_TRUE(b->remove_file("tally"));

  ASSERT_TRUE(b->remove_file("moved.txt"));
  ASSERT_TRUE(b->remove_file("moved.txt")) << "one that isn't there is no error";
  // a still holds b, and remove_folder takes an empty folder only; whole trees go by remove_tree.
  EXPECT_EQ(top->remove_folder("a").error().kind, Kind::other) << "not empty";
  ASSERT_TRUE(b->remove_folder("c"));
  ASSERT_TRUE(b->remove_folder("c"));
  write(root / "a" / "b" / "old.txt", "changed by hand");
  // old.txt is the file that was stamped as new.txt with 3 bytes. It now holds the 15 of "changed
  // by hand", so the stamps differ by size alone, however coarse the file times are.
  EXPECT_NE(*b->stamp("old.txt"), *stamp);
  // The overload with an error code doesn't throw, so a folder that can't be cleared away doesn't
  // fail the test.
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

// The links are planted once and shared by all the cases, which works because a refused call
// leaves them as they were. A case that removed or replaced one would upset those after it.
TEST(ConfinedFolder, EveryLinkOnTheWayOrAtTheNameIsRefused) {
  const fs::path root = korvex_testing::scratch_folder("confined-links");
  const fs::path outside = root / "outside";
  write(outside / "secret.txt", "secret");
  write(outside / "inner" / "deep.txt", "deep");
  write(root / "in" / "real.txt", "real");
  // The two kinds of link are tried apart, since a system may make one and not the other. The test
  // is skipped only when neither can be made; otherwise the loop leaves out the cases of the kind
  // that is lacking.
  auto folder_made = korvex_testing::folder_link(root / "in" / "linked", outside);
  auto file_made = korvex_testing::file_link(root / "in" / "file.txt", outside / "secret.txt");
  if (!folder_made && !file_made) GTEST_SKIP() << "this system makes no links here: " << folder_made.error();
  auto top = files::ConfinedFolder::open_root(root);
  ASSERT_TRUE(top);
  auto in = top->open("in");
  ASSERT_TRUE(in);
  const auto before = folder_tree(outside);

  using Call = std::function<files::Confined<void>()>;
  // The calls return different kinds of values. This drops the value and keeps the error, so that
  // all of them fit the one Call signature.
  const auto done = [](auto result) -> files::Confined<void> {
    if (!result) return korvex::Err{result.error()};
    return korvex::ok();
  };
  // The path in named is the one the error must blame, which is the link itself and not the path
  // asked for: opening in/linked/inner has to name in/linked.
  struct Case {
    const char* what;
    bool through_folder;  // the folder link, else the file link
    Call call;
    fs::path named;
  };
  // The calls are stored here and run in the loop below. They hold in and top by reference, so
  // both must stay open until the loop ends.
  const Case cases[] = {
      {"walking into it", true, [&] { return done(in->open("linked")); }, root / "in" / "linked"},
      {"walking through it", true, [&] { return done(top->open("in/linked/inner")); }, root / "in" / "linked"},
      {"a file in its place", true, [&] { return done(in->write_new("linked", "x", files::Flush::no)); },
       root / "in" / "linked"},
      {"a folder in its place", true, [&] { return in->make_folder("linked"); }, root / "in" / "linked"},
      {"a file to add to in its place", false, [&] { return done(in->make_appended("file.txt")); },
       root / "in" / "file.txt"},
      {"removing it as a folder", true, [&] { return done(in->remove_folder("linked")); }, root / "in" / "linked"},
      {"reading it", false, [&] { return done(in->read("file.txt", 100)); }, root / "in" / "file.txt"},
      {"reading it piece by piece", false,
       [&] {
         std::vector<char> buffer(16);
         return in->read_pieces("file.txt", buffer, [](std::string_view) {});
       },
       root / "in" / "file.txt"},
      {"its stamp", false, [&] { return done(in->stamp("file.txt")); }, root / "in" / "file.txt"},
      {"copying it", false,
       [&] {
         std::vector<char> buffer(16);
         return done(in->copy_new("copy.txt", *in, "file.txt", buffer, files::Flush::no));
       },
       root / "in" / "file.txt"},
      {"a copy in its place", true,
       [&] {
         std::vector<char> buffer(16);
         return done(in->copy_new("linked", *in, "real.txt", buffer, files::Flush::no));
       },
       root / "in" / "linked"},
      {"removing it", false, [&] { return in->remove_file("file.txt"); }, root / "in" / "file.txt"},
      {"moving a file over it", false,
       [&] {
         (void)in->write_new("fresh.txt", "fresh", files::Flush::no);
         // What is moved is a plain file made just before, so the link at the target is what the
         // refusal is about.
         return in->move_over("fresh.txt", "file.txt", files::Flush::no);
       },
       root / "in" / "file.txt"},
  };
  for (const Case& c : cases) {
    if (!(c.through_folder ? folder_made : file_made)) continue;
    auto result = c.call();
    // This has to stop the test on a success, because the next lines read the error, which is
    // there only after a failure.
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, Kind::link) << c.what << ": " << result.error().text;
    EXPECT_EQ(
        files::confined_error_text(result.error()),
        files::path_text(c.named) + " is a link or a junction, and Korvex neither follows nor replaces links there")
        << c.what;
    // Compared after each case and not once at the end, so that a change outside is laid to the
    // call that made it.
    EXPECT_EQ(folder_tree(outside), before) << c.what;
  }
  if (file_made) {
    // Asking for the kind is no refusal: it tells of the link itself. It also shows that the link
    // outlived all the calls above.
    EXPECT_EQ(*in->kind("file.txt"), files::EntryKind::link);
  }
  if (folder_made) {
    EXPECT_EQ(*in->kind("linked"), files::EntryKind::link);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

TEST(ConfinedFolder, ACopyIsMadeNewPieceByPieceFromAPlainFileAndNeverOverAnything) {
  const fs::path root = korvex_testing::scratch_folder("confined-copy");
  // The size is no multiple of the 4096-byte buffer: 24 full pieces make 98,304 bytes, which
  // leaves a last short one of 1,699.
  std::string big(100'003, '\0');
  // The second term makes neighbouring pieces differ. Bytes 4096 apart have the same i * 7 modulo
  // 256, but i / 256 is 16 more, so a piece copied twice or out of turn next to its neighbour
  // shows in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 256);
  write(root / "from" / "big.bin", big);
  write(root / "from" / "empty.bin", "");
  write(root / "to" / "taken.bin", "taken");
  fs::create_directories(root / "from" / "folder");
  auto from = files::ConfinedFolder::open_root(root / "from");
  auto to = files::ConfinedFolder::open_root(root / "to");
  ASSERT_TRUE(from && to);
  std::vector<char> buffer(4096);
  auto stamp = to->copy_new("big.bin", *from, "big.bin", buffer, files::Flush::yes);
  ASSERT_TRUE(stamp) << files::confined_error_text(stamp.error());
  EXPECT_EQ(read(root / "to" / "big.bin"), big);
  EXPECT_EQ(stamp->size, big.size());
  // The stamp a copy returns is that of the finished file, the same as one asked for afterwards.
  EXPECT_EQ(*to->stamp("big.bin"), *stamp);
  // The buffer still holds bytes of the big file here, and none of them may reach the copy of an
  // empty one.
  ASSERT_TRUE(to->copy_new("empty.bin", *from, "empty.bin", buffer, files::Flush::no));
  EXPECT_EQ(read(root / "to" / "empty.bin"), "");

  // The error names the side at fault: the target when something stands there, the source when it
  // is missing or no file.
  struct Case {
    const char* what;
    const char* name;
    const char* from_name;
    Kind kind;
    fs::path named;
  };
  const Case cases[] = {
      {"something stands there", "taken.bin", "big.bin", Kind::exists, root / "to" / "taken.bin"},
      {"no source", "new.bin", "gone.bin", Kind::missing, root / "from" / "gone.bin"},
      {"a folder as source", "new.bin", "folder", Kind::not_file, root / "from" / "folder"},
  };
  for (const Case& c : cases) {
    auto copied = to->copy_new(c.name, *from, c.from_name, buffer, files::Flush::no);
    ASSERT_FALSE(copied) << c.what;
    EXPECT_EQ(copied.error().kind, c.kind) << c.what << ": " << copied.error().text;
    EXPECT_EQ(copied.error().path, c.named) << c.what;
  }
  EXPECT_EQ(read(root / "to" / "taken.bin"), "taken");
  // The three are big.bin, empty.bin and taken.bin. new.bin, the target of two failed copies, must
  // not be among them.
  EXPECT_EQ(folder_tree(root / "to").size(), 3u) << "a failed copy leaves nothing";
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

#ifdef _WIN32
// A name Windows gives a device in every folder is told as one by its name,
// never opened, and nothing is ever made, copied or moved to it.
TEST(ConfinedFolder, NothingIsMadeAtTheNameOfADevice) {
  const fs::path root = korvex_testing::scratch_folder("confined-devices");
  auto folder = files::ConfinedFolder::open_root(root);
  ASSERT_TRUE(folder) << files::confined_error_text(folder.error());
  // The source of the copies and moves below. A move that went through would take it away, which
  // the read at the end of each round would show.
  ASSERT_TRUE(folder->write_new("a", "a", files::Flush::no));
  std::vector<char> buffer(64);
  // Generic, since the calls return different values. A success counts as not refused, and so does
  // an error of another kind.
  const auto refused = [](const auto& result) { return !result && result.error().kind == Kind::not_file; };
  // The names vary in case, and one has an extension, so a plain comparison with the upper-case
  // device names wouldn't catch them all.
  for (const char* name : {"NUL", "con.txt", "COM1", "aux", "CONOUT$"}) {
    SCOPED_TRACE(name);
    // kind answers with other instead of failing, unlike the calls below that would make or open
    // something.
    EXPECT_EQ(*folder->kind(name), files::EntryKind::other);
    EXPECT_TRUE(refused(folder->write_new(name, "x", files::Flush::no)));
    EXPECT_TRUE(refused(folder->write_whole(name, "x", files::Flush::no)));
    EXPECT_TRUE(refused(folder->make_folder(name)));
    EXPECT_TRUE(refused(folder->copy_new(name, *folder, "a", buffer, files::Flush::no)));
    EXPECT_TRUE(refused(folder->move_new("a", name)));
    EXPECT_TRUE(refused(folder->move_over("a", name, files::Flush::no)));
    EXPECT_TRUE(refused(folder->try_lock(name)));
    EXPECT_TRUE(refused(folder->stamp(name)));
    // Here any error will do; the kind isn't fixed as it is for the calls above.
    EXPECT_FALSE(folder->remove_file(name));
    EXPECT_EQ(**folder->read("a", 10), "a");
  }
  auto listed = folder->list();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u) << "nothing made beside the file";
  EXPECT_EQ(listed->front().name, fs::path("a"));
}
#endif

TEST(ConfinedFolder, TemporaryFilesOfProcessesThatAreGoneAreSwept) {
  const fs::path root = korvex_testing::scratch_folder("confined-stale");
  const std::string child = korvex_testing::sibling_program("korvex_platform_child");
  // Two real processes give the sweep ids it can look up: this one sleeps through the checks, the
  // next has ended before its id is used.
  auto living = korvex_testing::ChildProcess::start(child, {"sleep", "60"});
  ASSERT_TRUE(living) << living.error();
  auto ended = korvex_testing::ChildProcess::start(child, {"exit", "0"});
  ASSERT_TRUE(ended) << ended.error();
  // Without the wait the process might still be running during the sweep, and its file would
  // rightly stay.
  ASSERT_TRUE(ended->wait_for(std::chrono::seconds(30)));
  const std::string own = std::to_string(korvex_base::system::current_process_id());
  const std::string gone = std::to_string(ended->pid());
  const std::string alive = std::to_string(living->pid());
  // A leftover goes when it is the saved name, then .tmp-, the id of a process that is gone, and a
  // number. An x for the id or a lacking number doesn't fit that form. Leftovers of other.toml and
  // settings.tomlx aren't those of the file being saved, so this save leaves them.
  const std::map<std::string, bool> names = {
      // name: whether it stays
      {"settings.toml", true},
      {"settings.toml.tmp-" + gone + "-3", false},
      {"settings.toml.tmp-4000000000-0", false},
      {"settings.toml.tmp-" + alive + "-1", true},
      {"settings.toml.tmp-" + own + "-999999", true},
      {"settings.toml.tmp-x-1", true},
      {"settings.toml.tmp-" + gone, true},
      {"other.toml.tmp-" + gone + "-1", true},
      {"settings.tomlx.tmp-" + gone + "-1", true},
  };
  for (const auto& [name, stays] : names) write(root / name, "x");
  // This process's next temporary names are taken too: the save gives way.
  const std::string next = korvex_platform::files::utf8_from_path(files::temporary_name("settings.toml"));
  // The counter is what follows the last dash. If the name just given ends in 7, the files planted
  // end in 8, 9 and 10, and the save has to get past them.
  const std::string counter = next.substr(next.rfind('-') + 1);
  for (int ahead = 1; ahead <= 3; ++ahead) {
    write(root / ("settings.toml.tmp-" + own + "-" + std::to_string(std::stoul(counter) + ahead)), "x");
  }
  // No sweep is asked for here: saving settings.toml clears that file's own stale leftovers on the
  // way.
  ASSERT_TRUE(files::write_whole(root / "settings.toml", "saved"));
  for (const auto& [name, stays] : names) EXPECT_EQ(fs::exists(root / name), stays) << name;
  EXPECT_EQ(read(root / "settings.toml"), "saved");

  auto top = files::ConfinedFolder::open_root(root);
  ASSERT_TRUE(top);
  // This sweep isn't bound to one file name, so the two leftovers that the save passed over go
  // now, while that of the running process still stays.
  ASSERT_TRUE(top->remove_all_stale_temporaries());
  EXPECT_FALSE(fs::exists(root / ("other.toml.tmp-" + gone + "-1")));
  EXPECT_FALSE(fs::exists(root / ("settings.tomlx.tmp-" + gone + "-1")));
  EXPECT_TRUE(fs::exists(root / ("settings.toml.tmp-" + alive + "-1")));
  // Killed only after the last check, since its temporary file counts as stale once the process is
  // gone.
  living->kill();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

TEST(ConfinedFolder, WhatIsSetAsideKeepsItsBytesUnderTheFirstFreeRefusedName) {
  const fs::path root = korvex_testing::scratch_folder("confined-refused");
  auto top = files::ConfinedFolder::open_root(root);
  ASSERT_TRUE(top);
  // Only the form of a real stamp is checked. The moves below use the fixed "S" instead, so that
  // the names are known beforehand and are sure to collide.
  const std::string stamp = files::refused_stamp();
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2}-\d{6})"))) << stamp;

  // Each one set aside under the same stamp takes the next free form.
  for (const char* expected : {"journal.toml.refused-S", "journal.toml.refused-S-2", "journal.toml.refused-S-3"}) {
    // The bytes written are the name expected, so reading them back shows that it was this round's
    // file that moved there.
    write(root / "journal.toml", expected);
    auto moved = top->move_refused("journal.toml", "S");
    ASSERT_TRUE(moved) << files::confined_error_text(moved.error());
    // The result is the new name alone, without the folder.
    EXPECT_EQ(*moved, fs::path(expected));
    EXPECT_EQ(read(root / expected), expected);
    EXPECT_FALSE(fs::exists(root / "journal.toml"));
  }
  write(root / "backups" / "a.dll", "a");
  // A folder is set aside under the same kind of name, with what it holds.
  auto folder = top->move_refused("backups", "S");
  ASSERT_TRUE(folder) << files::confined_error_text(folder.error());
  EXPECT_EQ(read(root / "backups.refused-S" / "a.dll"), "a");

  // A link moves as itself, its target untouched.
  write(root / "target.txt", "target");
  if (korvex_testing::file_link(root / "linked.toml", root / "target.txt")) {
    auto link = top->move_refused("linked.toml", "S");
    ASSERT_TRUE(link) << files::confined_error_text(link.error());
    // is_symlink looks at the entry itself and not at what it leads to, so a copy of the target
    // under this name would fail here.
    EXPECT_TRUE(fs::is_symlink(root / "linked.toml.refused-S"));
    EXPECT_EQ(read(root / "target.txt"), "target");
  }

  // Nothing there is the system's error at once, not a search for a free name.
  auto missing = top->move_refused("gone.toml", "S");
  ASSERT_FALSE(missing);
  // The kind exists would mean that the name was taken for occupied, which is what sends the
  // search on to the next number.
  EXPECT_NE(missing.error().kind, Kind::exists);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
