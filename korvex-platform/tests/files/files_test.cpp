#include "korvex/platform/files/files.hpp"

#include "korvex/testing/environment.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/timing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace korvex_platform;

std::size_t entries_in(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(Files, WritesWholeAndLeavesNoTemporaryFile) {
  auto folder = korvex_testing::scratch_folder("files");
  auto file = folder / "mixer.txt";
  ASSERT_TRUE(files::write_whole(file, "first"));
  ASSERT_TRUE(files::write_whole(file, "second, longer"));
  EXPECT_EQ(*files::read_whole(file), "second, longer");
  EXPECT_EQ(entries_in(folder), 1u);

  // A target that cannot be replaced (a folder) fails, and nothing is left behind.
  std::filesystem::create_directories(folder / "taken");
  EXPECT_FALSE(files::write_whole(folder / "taken", "x"));
  EXPECT_FALSE(files::write_whole(folder / "missing" / "f.txt", "x"));
  EXPECT_EQ(entries_in(folder), 2u);
  EXPECT_EQ(*files::read_whole(file), "second, longer");

  ASSERT_TRUE(files::remove(file));
  EXPECT_TRUE(files::remove(file));  // already gone: no error
  auto missing = files::read_whole(file);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with(" (os error 2)")) << missing.error();
}

TEST(Files, UnflushedWholeWritesReplaceAndFailAsWholeWritesDo) {
  auto folder = korvex_testing::scratch_folder("files-unflushed");
  auto file = folder / "init.lua";
  ASSERT_TRUE(files::write_whole_unflushed(file, "first, longer"));
  ASSERT_TRUE(files::write_whole_unflushed(file, "second"));
  EXPECT_EQ(*files::read_whole(file), "second");
  std::filesystem::create_directories(folder / "taken");
  EXPECT_FALSE(files::write_whole_unflushed(folder / "taken", "x"));
  EXPECT_FALSE(files::write_whole_unflushed(folder / "missing" / "f.txt", "x"));
  EXPECT_EQ(entries_in(folder), 2u);
}

TEST(Files, DurableWholeWritesReplaceAndFailAsWholeWritesDo) {
  auto folder = korvex_testing::scratch_folder("files-durable");
  auto file = folder / "journal.toml";
  ASSERT_TRUE(files::write_whole_durable(file, "first"));
  ASSERT_TRUE(files::write_whole_durable(file, "second"));
  EXPECT_EQ(*files::read_whole(file), "second");
  EXPECT_FALSE(files::write_whole_durable(folder / "missing" / "f.txt", "x"));
  EXPECT_EQ(entries_in(folder), 1u);
}

TEST(Files, ALockIsHeldByOneTakerAtATime) {
  auto folder = korvex_testing::scratch_folder("files-lock");
  auto first = files::FileLock::try_take(folder / "lock");
  ASSERT_TRUE(first) << first.error().text;
  auto second = files::FileLock::try_take(folder / "lock");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().held) << second.error().text;
  first->release();
  auto third = files::FileLock::try_take(folder / "lock");
  ASSERT_TRUE(third) << third.error().text;
  files::FileLock moved = std::move(*third);
  EXPECT_FALSE(files::FileLock::try_take(folder / "lock"));
  auto nowhere = files::FileLock::try_take(folder / "missing" / "lock");
  ASSERT_FALSE(nowhere);
  EXPECT_FALSE(nowhere.error().held);
  EXPECT_TRUE(nowhere.error().text.ends_with(")")) << nowhere.error().text;
}

TEST(Files, SharedHoldersExcludeAWriterThatWaitsForThem) {
  auto folder = korvex_testing::scratch_folder("files-lock-modes");
  const auto lock = folder / "feed.lock";
  auto first = files::FileLock::take(lock, files::LockMode::shared);
  ASSERT_TRUE(first) << first.error();
  auto second = files::FileLock::take(lock, files::LockMode::shared);
  ASSERT_TRUE(second) << second.error();
  auto refused = files::FileLock::try_take(lock);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().held) << refused.error().text;

  auto writer = std::async(std::launch::async, [&] { return files::FileLock::take(lock, files::LockMode::exclusive); });
  first->release();
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  second->release();
  auto written = writer.get();
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(files::FileLock::try_take(lock));
  EXPECT_FALSE(files::FileLock::take(folder / "missing" / "feed.lock", files::LockMode::shared));
}

// A holder that removes the lock file as it gives the lock back (as a setup run
// that recorded nothing does) while another taker waits on it never leaves two
// holders: whichever file the waiter ends up holding, a third taker is refused.
TEST(Files, ALockFileRemovedByItsHolderLeavesOneHolder) {
  auto folder = korvex_testing::scratch_folder("files-lock-removed");
  const auto lock = folder / "lock";
  for (int round = 0; round < 20; ++round) {
    auto holder = files::FileLock::try_take(lock);
    ASSERT_TRUE(holder) << holder.error().text;
    auto waiter =
        std::async(std::launch::async, [&] { return files::FileLock::take(lock, files::LockMode::exclusive); });
    holder->remove_and_release();
    auto waited = waiter.get();
    ASSERT_TRUE(waited) << waited.error();
    auto third = files::FileLock::try_take(lock);
    ASSERT_FALSE(third) << "round " << round;
    EXPECT_TRUE(third.error().held) << third.error().text;
    waited->remove_and_release();
    EXPECT_FALSE(std::filesystem::exists(lock));
  }
}

TEST(Files, ReadTextRefusesBytesThatAreNotUtf8) {
  auto folder = korvex_testing::scratch_folder("files-text");
  ASSERT_TRUE(files::write_whole(folder / "good.txt", "caf\xC3\xA9"));
  ASSERT_TRUE(files::write_whole(folder / "bad.txt", "caf\xE9"));
  EXPECT_EQ(*files::read_text(folder / "good.txt"), "caf\xC3\xA9");
  auto bad = files::read_text(folder / "bad.txt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), files::NOT_UTF8);
  auto missing = files::read_text(folder / "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with(" (os error 2)")) << missing.error();
}

TEST(Files, UnicodePathsRoundTrip) {
  auto folder = korvex_testing::scratch_folder("files-unicode");
  std::string name = "Spi\xC3\xABl \xE2\x9C\x93.txt";
  auto file = folder / files::path_from_utf8(name);
  ASSERT_TRUE(files::write_whole(file, "ok"));
  EXPECT_EQ(files::utf8_from_path(file.filename()), name);
  EXPECT_EQ(*files::read_whole(file), "ok");
}

TEST(Files, JoinNameTakesOnePlainPartOnly) {
  const std::filesystem::path base = files::path_from_utf8("base");
  struct Case {
    std::string_view name;
    bool accepted;
  };
  const Case cases[] = {
      {"index.toml", true},
      {"0123456789abcdef", true},
      {"a b", true},
      {".hidden", true},
      {"\xC3\xA9t\xC3\xA9", true},
      {"", false},
      {".", false},
      {"..", false},
      {"...", false},
      {"a.", false},
      {"a ", false},
      {"a/b", false},
      {"/abs", false},
      {"a\\b", false},
      {"\\\\server", false},
      {"C:", false},
      {"C:x", false},
      {"x:stream", false},
      {std::string_view("a\0b", 3), false},
      // Characters no Windows name holds, as a "<Project>" left to fill in.
      {"<Project>", false},
      {"a|b", false},
      {"what?", false},
      {"*.lua", false},
      {"say \"hi\"", false},
      {"tab\there", false},
      {"del\x7F", false},
      // Not UTF-8: a stray byte, a cut sequence, an overlong "/", a surrogate, past U+10FFFF.
      {"a\xFF"
       "b",
       false},
      {"\xC3", false},
      {"a\xC0\xAF"
       "b",
       false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xEF\xBF\xBD", true},
      {"\xF0\x9F\x8E\xAE.toml", true},
      // Names Windows opens as devices in any folder, with or without an extension.
      {"CON", false},
      {"nul", false},
      {"aux.lua", false},
      {"Prn.tar.gz", false},
      {"com1", false},
      {"LPT9.txt", false},
      {"COM0", false},
      {"nul .txt", false},
      {"COM\xC2\xB9", false},
      {"conin$", false},
      {"CONOUT$.log", false},
      {"con:", false},
      {"Aux:stream", false},
      {"console", true},
      {"com10", true},
      {"lpt", true},
      {"nul_", true},
      {"aux-tools.lua", true},
      {"x.con", true},
      {"COM\xC2\xB4", true},
  };
  for (const Case& c : cases) {
    auto joined = files::join_name(base, c.name);
    EXPECT_EQ(bool(joined), c.accepted) << c.name;
    if (joined) {
      EXPECT_EQ(*joined, base / files::path_from_utf8(c.name));
      EXPECT_EQ(joined->parent_path(), base);
    } else {
      EXPECT_EQ(joined.error(), files::bad_name_text(c.name));
    }
  }
  EXPECT_EQ(files::bad_name_text(".."), "`..` can't be used as a file name");
}

// A name is too long past the most the system's names hold, counted in its
// own units: bytes on Linux, UTF-16 units on Windows (where a letter of two
// bytes is one unit). The system agrees: a file of the longest name is
// made, one of a byte more nowhere.
TEST(Files, ANameLongerThanTheSystemHoldsIsTooLong) {
  std::string accented;  // 128 letters of two bytes each
  for (int i = 0; i < 128; ++i) accented += "\xC3\xA9";
  std::string emoji;  // 128 characters of four bytes and two UTF-16 units each
  for (int i = 0; i < 128; ++i) emoji += "\xF0\x9F\x8E\xAE";
#ifdef _WIN32
  constexpr bool WINDOWS = true;
#else
  constexpr bool WINDOWS = false;
#endif
  struct Case {
    std::string name;
    bool too_long;
  };
  const Case cases[] = {
      {"a", false},
      {std::string(files::NAME_UNITS_MOST, 'a'), false},
      {std::string(files::NAME_UNITS_MOST + 1, 'a'), true},
      {accented.substr(0, 254), false},
      {accented, !WINDOWS},
      {emoji.substr(0, 4 * 127), !WINDOWS},
      {emoji, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files::name_too_long(c.name), c.too_long) << c.name.size() << " bytes";
  }
  const auto folder = korvex_testing::scratch_folder("files-long-name");
  for (const std::size_t length : {files::NAME_UNITS_MOST, files::NAME_UNITS_MOST + 1}) {
    const auto file = folder / files::path_from_utf8(std::string(length, 'a'));
    { std::ofstream(file, std::ios::binary) << "x"; }
    std::error_code not_there;
    EXPECT_EQ(std::filesystem::exists(file, not_there), length == files::NAME_UNITS_MOST) << length;
  }
}

// Two names in one folder have one file key exactly where the system opens
// one file at both (a file made at the first is found at the second): on
// Linux names that differ in letter case only, or in letters that look
// alike, are two files with two keys; on Windows "hud" and "HUD" are one file
// with one key, while letters that only look alike (the Kelvin sign and k)
// stay two files with two keys.
TEST(Files, FileKeysAreEqualWhereTheSystemOpensOneFile) {
  struct Case {
    std::string made, looked, what;
  };
  const Case cases[] = {
      {"hud", "HUD", "ASCII letter case"},
      {"Castle.png", "castle.png", "ASCII letter case"},
      {"\u00C4rger.lua", "\u00E4rger.lua", "A and a with diaereses"},
      {"key", "\u212Aey", "k and the Kelvin sign"},
      {"init", "\u0130nit", "i and I with a dot above"},
      {"Init", "\u0131nit", "I and the dotless i"},
      {"\u03C3.lua", "\u03C2.lua", "sigma and final sigma"},
      {"Sun", "\u017Fun", "S and the long s"},
      {"\u03A9", "\u2126", "Omega and the Ohm sign"},
      {"\u00C5", "\u212B", "A with a ring and the Angstrom sign"},
      {"\U00010400", "\U00010428", "Deseret's long I and long i"},
      {"stra\u00DFe", "STRASSE", "sharp s and SS"},
      {"same.lua", "same.lua", "one name"},
      {"hud", "hub", "two names"},
  };
  const auto folder = korvex_testing::scratch_folder("files-file-key");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto here = folder / std::to_string(n++);
    std::filesystem::create_directories(here);
    const auto made = here / files::path_from_utf8(c.made);
    const auto looked = here / files::path_from_utf8(c.looked);
    ASSERT_TRUE(files::write_whole(made, "x"));
    std::error_code not_there;
    const bool one_file = std::filesystem::exists(looked, not_there);
    const bool one_key = files::file_key(made) == files::file_key(looked);
    EXPECT_EQ(one_key, one_file) << "one file: " << one_file;
  }
}

// Every name Windows opens as a device, in any letter case, with or without an
// extension, in any part of a path: refused by the checked joins before
// anything opens it, with the name check's sentence naming that part.
TEST(Files, DeviceNamesAreRefusedInEveryPart) {
  const std::filesystem::path base = files::path_from_utf8("base");
  std::vector<std::string> devices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* kind : {"COM", "LPT"}) {
    for (char digit = '0'; digit <= '9'; ++digit) devices.push_back(std::string(kind) + digit);
    for (const char* superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
      devices.push_back(std::string(kind) + superscript);
  }
  const auto lower = [](std::string text) {
    for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
  };
  for (const std::string& device : devices) {
    const std::string mixed = lower(device.substr(0, 1)) + device.substr(1, 1) + lower(device.substr(2));
    for (const std::string& name :
         {device, lower(device), mixed, device + ".png", lower(device) + ".tar.gz", mixed + " .txt", device + ":"}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(files::is_device_name(name));
      EXPECT_EQ(files::join_name(base, name).error(), files::bad_name_text(name));
      for (const std::string& path : {name, "pics/" + name, name + "/icon.png", "a/" + name + "/b.png"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(files::join_relative(base, path).error(), files::bad_name_text(name));
        EXPECT_EQ(files::device_part(path), std::optional<std::string_view>(name));
        EXPECT_EQ(files::device_part("{game}\\" + path), std::optional<std::string_view>(name));
      }
    }
  }
  // Names that only look like devices are plain names.
  for (std::string_view name : {"console", "CONX", "con_", "xcon", "COM10", "LPT", "COMA", "nul-tools.lua", "x.aux",
                                "COM\xC2\xB4", "LPT\xC2\xB9\xC2\xB9"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(files::is_device_name(name));
    EXPECT_EQ(files::device_part("a/" + std::string(name) + "\\b"), std::nullopt);
    EXPECT_EQ(*files::join_relative(base, "pics/" + std::string(name)),
              base / files::path_from_utf8("pics") / files::path_from_utf8(name));
  }
}

TEST(Files, JoinRelativeChecksEveryPart) {
  const std::filesystem::path base = files::path_from_utf8("base");
  EXPECT_EQ(*files::join_relative(base, "ui/panel.lua"), base / "ui" / "panel.lua");
  EXPECT_EQ(*files::join_relative(base, "init.lua"), base / "init.lua");
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"", ""},         {"a//b", ""},   {"a/", ""},       {"/a", ""},     {"../a", ".."},
      {"a/../b", ".."}, {"a/./b", "."}, {"a\\b", "a\\b"}, {"C:/a", "C:"}, {"a/b:c", "b:c"},
  };
  for (const auto& [relative, part] : refused) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(files::join_relative(base, relative).error(), files::bad_name_text(part));
  }
}

// A path of many parts (a package's member name may be 65,535 bytes: some
// 30,000 parts) is joined at a cost that grows with its length: joining one
// of 8,000 parts takes about the processor time of joining 8 of 1,000 parts,
// where a join that copied the path, or took it apart again, for each part
// takes 8 times that (Windows's paths are taken apart at every addition).
// Each figure is the processor time of joins taken in turns with the
// other's (a busy spell of the machine weighs on both alike), added up over
// rounds until each spans 200 ms at least: a clock counting in the
// scheduler's ticks (4-16 ms) misreads such a sum by a few in a hundred.
TEST(Files, JoinRelativeCostsTheLengthOfThePath) {
  const std::filesystem::path base = files::path_from_utf8("base");
  const auto parts = [](std::size_t count) {
    std::string relative;
    for (std::size_t part = 0; part < count; ++part) relative += "ab/";
    return relative + "x.lua";
  };
  const std::string deep = parts(8000);
  const std::string shallow = parts(1000);
  const auto cpu_of = [](const auto& work) {
    const auto start = korvex_testing::thread_cpu_time();
    work();
    return korvex_testing::thread_cpu_time() - start;
  };
  constexpr auto SPAN = std::chrono::milliseconds(200);
  constexpr int MOST_ROUNDS = 20000;
  std::chrono::nanoseconds one_deep{0};      // one join of 8,000 parts a round
  std::chrono::nanoseconds many_shallow{0};  // eight of 1,000 a round
  int rounds = 0;
  // A join far over its bound (seconds where the others take milliseconds)
  // is not measured again.
  do {
    one_deep += cpu_of([&] { ASSERT_TRUE(files::join_relative(base, deep)); });
    many_shallow += cpu_of([&] {
      for (int i = 0; i < 8; ++i) ASSERT_TRUE(files::join_relative(base, shallow));
    });
    ++rounds;
  } while (std::min(one_deep, many_shallow) < SPAN && rounds < MOST_ROUNDS && one_deep < std::chrono::seconds(5));
  const auto ms = [&](std::chrono::nanoseconds total) {
    return std::chrono::duration<double, std::milli>(total).count() / rounds;
  };
  std::printf("one path of 8,000 parts: %.3f ms; 8 of 1,000 parts: %.3f ms (processor time, over %d rounds)\n",
              ms(one_deep), ms(many_shallow), rounds);
  EXPECT_LT(one_deep, 3 * many_shallow);
}

TEST(Files, UserDataFolderFollowsLocalAppData) {
  auto local = files::environment("LOCALAPPDATA");
  if (!local) GTEST_SKIP() << "LOCALAPPDATA is not set for this run";
  auto folder = files::user_data_folder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, files::path_from_utf8(*local) / "Korvex");
}

TEST(Files, EnvironmentValueKeepsEmptyValuesAndRefusesImpossibleNames) {
  const std::string name = "KORVEX_FILES_ENV_VALUE";
  {
    korvex_testing::ScopedVariable set(name, "C:\\Games;\xC3\xA9");
    EXPECT_EQ(files::environment_value(name), std::optional<std::string>("C:\\Games;\xC3\xA9"));
  }
  {
    korvex_testing::ScopedVariable empty(name, "");
    EXPECT_EQ(files::environment_value(name), std::optional<std::string>(""));
    EXPECT_EQ(files::environment(name), std::nullopt);  // the other lookup counts empty as unset
  }
  korvex_testing::ScopedVariable unset(name, std::nullopt);
  EXPECT_EQ(files::environment_value(name), std::nullopt);
  EXPECT_EQ(files::environment_value(""), std::nullopt);
  EXPECT_EQ(files::environment_value(std::string_view("PATH\0X", 6)), std::nullopt);
}

TEST(Files, PathTextIsTheUtf8OfAUnicodePath) {
  const std::string name = "Spi\xC3\xABl \xF0\x9F\x8E\xAE";
  EXPECT_EQ(files::path_text(files::path_from_utf8(name)), name);
  const auto joined = files::path_from_utf8("a") / files::path_from_utf8(name);
  EXPECT_EQ(files::path_text(joined), files::utf8_from_path(joined));
}

// Where a path leads: the folder itself, absolute, whether it is named
// through "..", from the current folder, through a link (a junction on
// Windows) or a link to that link; a file in a linked folder is the file in
// the folder; nothing there is an error naming the path.
TEST(Files, RealPathIsWhereAPathLeads) {
  const auto folder = korvex_testing::scratch_folder("real-path");
  std::filesystem::create_directories(folder / "store" / "Game");
  ASSERT_TRUE(files::write_whole(folder / "store" / "Game" / "Game.exe", "MZ"));
  auto real = files::real_path(folder / "store" / "Game");
  ASSERT_TRUE(real) << real.error();
  const std::filesystem::path game = *real;
  EXPECT_TRUE(game.is_absolute()) << files::path_text(game);
  EXPECT_EQ(files::real_path(folder / "store" / "Game" / ".." / "Game").value_or(""), game);
  {
    korvex_testing::ScopedCurrentFolder here(folder / "store");
    EXPECT_EQ(files::real_path("Game").value_or(""), game);
  }
  auto missing = files::real_path(folder / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), files::path_text(folder / "none") + ": " + files::os_error_text(2));
  EXPECT_FALSE(files::real_path(std::filesystem::path()));

  std::filesystem::create_directories(folder / "games");
  if (auto made = korvex_testing::folder_link(folder / "games" / "Game", folder / "store" / "Game"); !made) {
    GTEST_SKIP() << made.error();
  }
  ASSERT_TRUE(korvex_testing::folder_link(folder / "drive", folder / "games"));
  const std::pair<std::filesystem::path, std::filesystem::path> cases[] = {
      {folder / "games" / "Game", game},
      {folder / "drive" / "Game", game},
      {folder / "games" / "Game" / "Game.exe", game / "Game.exe"},
  };
  for (const auto& [path, leads_to] : cases) {
    auto found = files::real_path(path);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, leads_to) << files::path_text(path);
  }
}

}  // namespace
