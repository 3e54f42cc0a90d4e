// What the next reader of installed.toml does with a journal an operation
// cut off left beside it (journals written here by hand, as each moment of
// an install or a removal leaves them): an install not yet recorded is taken
// back, its files set aside put back; one recorded only loses its journal
// and the old copies; a removal not yet recorded is carried to its end.
#include <gtest/gtest.h>

#include "install_fixture.hpp"
#include "korvex/content/content/install.hpp"
#include "korvex/platform/files/files.hpp"

namespace {

namespace content = korvex_content::content;
namespace fs = std::filesystem;
using korvex_content::testing::make_package;
using korvex_content::testing::Pc;
using korvex_content::testing::read_file;
using korvex_content::testing::write_file;

std::string quoted(const fs::path& path) {
  std::string text = "\"";
  for (char c : korvex_platform::files::path_text(path)) {
    if (c == '\\' || c == '"') text += '\\';
    text += c;
  }
  return text + "\"";
}

fs::path journal(const Pc& pc) {
  return korvex_platform::files::path_from_utf8(korvex_platform::files::path_text(pc.dirs.record) + ".journal");
}

std::string roots(const Pc& pc) {
  return "roots = [" + quoted(pc.dirs.routers) + ", " + quoted(pc.dirs.scenarios) + ", " + quoted(pc.dirs.addons) +
         ", " + quoted(pc.dirs.devices) + "]\n";
}

TEST(Settle, AnInstallNotRecordedIsTakenBackWithItsFilesSetAsidePutBack) {
  Pc pc("settle-install");
  const auto& d = pc.dirs;
  ASSERT_TRUE(content::write_installed({}, d.record));
  const std::string before = *read_file(d.record);
  // Stopped after setting the old init.lua aside and writing the new one, and
  // before setting ui.lua aside; new.lua written, the folder "extra" made.
  write_file(d.addons / "hud" / "init.lua.old.tmp-1-1", "old init");
  write_file(d.addons / "hud" / "init.lua", "new init, cut sh");
  write_file(d.addons / "hud" / "ui.lua", "old ui");
  write_file(d.addons / "hud" / "extra" / "new.lua", "new");
  write_file(journal(pc), "operation = \"install\"\npackage = \"pack\"\nbefore = \"" + content::file_digest(before) +
                              "\"\n" + roots(pc) + "folders = [" + quoted(d.addons / "hud" / "extra") + "]\n" +
                              "[[file]]\npath = " + quoted(d.addons / "hud" / "init.lua") + "\n" +
                              "[[file]]\npath = " + quoted(d.addons / "hud" / "ui.lua") + "\n" +
                              "[[file]]\npath = " + quoted(d.addons / "hud" / "extra" / "new.lua") + "\n" +
                              "[[aside]]\npath = " + quoted(d.addons / "hud" / "init.lua") +
                              "\naside = " + quoted(d.addons / "hud" / "init.lua.old.tmp-1-1") + "\n" +
                              "[[aside]]\npath = " + quoted(d.addons / "hud" / "ui.lua") +
                              "\naside = " + quoted(d.addons / "hud" / "ui.lua.old.tmp-1-2") + "\n");
  EXPECT_TRUE(content::read_installed(d.record).empty());
  EXPECT_EQ(read_file(d.addons / "hud" / "init.lua"), "old init");
  EXPECT_EQ(read_file(d.addons / "hud" / "ui.lua"), "old ui") << "never set aside: the old copy itself";
  EXPECT_FALSE(fs::exists(d.addons / "hud" / "extra"));
  EXPECT_FALSE(fs::exists(d.addons / "hud" / "init.lua.old.tmp-1-1"));
  EXPECT_FALSE(fs::exists(journal(pc)));
  EXPECT_EQ(read_file(d.record), before);
}

TEST(Settle, AnInstallRecordedOnlyLosesItsJournalAndTheOldCopies) {
  Pc pc("settle-recorded");
  const auto& d = pc.dirs;
  write_file(d.addons / "hud" / "init.lua", "new init");
  write_file(d.addons / "hud" / "init.lua.old.tmp-1-1", "old init");
  ASSERT_TRUE(content::write_installed({{.id = "pack",
                                         .name = "Pack",
                                         .version = "2",
                                         .items = {"addon:hud"},
                                         .files = {{korvex_platform::files::path_text(d.addons / "hud" / "init.lua"),
                                                    content::file_digest("new init")}}}},
                                       d.record));
  write_file(journal(pc), "operation = \"install\"\npackage = \"pack\"\nbefore = \"\"\n" + roots(pc) +
                              "[[file]]\npath = " + quoted(d.addons / "hud" / "init.lua") + "\n" +
                              "[[aside]]\npath = " + quoted(d.addons / "hud" / "init.lua") +
                              "\naside = " + quoted(d.addons / "hud" / "init.lua.old.tmp-1-1") + "\n");
  ASSERT_EQ(content::read_installed(d.record).size(), 1u);
  EXPECT_EQ(read_file(d.addons / "hud" / "init.lua"), "new init");
  EXPECT_FALSE(fs::exists(d.addons / "hud" / "init.lua.old.tmp-1-1"));
  EXPECT_FALSE(fs::exists(journal(pc)));
}

TEST(Settle, ARemovalNotRecordedIsCarriedToItsEnd) {
  Pc pc("settle-removal");
  const auto& d = pc.dirs;
  content::MessageLines lines;
  ASSERT_TRUE(content::install_items(
      make_package({{"addons/hud/init.lua", "i"}, {"addons/hud/ui/a.lua", "a"}, {"devices/crane.lua", "c"}}), "p", d,
      lines));
  const std::string before = *read_file(d.record);
  // Stopped after deleting init.lua; the player changed a.lua since.
  fs::remove(d.addons / "hud" / "init.lua");
  write_file(d.addons / "hud" / "ui" / "a.lua", "changed");
  write_file(journal(pc),
             "operation = \"remove\"\npackage = \"pack\"\nbefore = \"" + content::file_digest(before) +
                 "\"\nrecord = \"package = []\\n\"\n" + roots(pc) + "folders = [" + quoted(d.addons / "hud") + "]\n" +
                 "[[file]]\npath = " + quoted(d.addons / "hud" / "init.lua") + "\ndigest = \"" +
                 content::file_digest("i") + "\"\n" + "[[file]]\npath = " + quoted(d.addons / "hud" / "ui" / "a.lua") +
                 "\ndigest = \"" + content::file_digest("a") + "\"\n" + "[[file]]\npath = " +
                 quoted(d.devices / "crane.lua") + "\ndigest = \"" + content::file_digest("c") + "\"\n");
  EXPECT_TRUE(content::read_installed(d.record).empty());
  EXPECT_FALSE(fs::exists(d.devices / "crane.lua"));
  EXPECT_EQ(read_file(d.addons / "hud" / "ui" / "a.lua"), "changed") << "a changed file stays, as a removal keeps it";
  EXPECT_FALSE(fs::exists(journal(pc)));
  EXPECT_EQ(read_file(d.record), "package = []\n");
}

TEST(Settle, AJournalThatDoesntReadRefusesEveryChangeAndStays) {
  Pc pc("settle-damaged");
  const auto& d = pc.dirs;
  write_file(journal(pc), "operation = ");
  const auto package = make_package({{"addons/other/init.lua", "o"}}, "other");
  content::MessageLines lines;
  auto installed = content::install_items(package, "p", d, lines);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with(korvex_platform::files::path_text(journal(pc)) + ": "))
      << installed.error();
  EXPECT_FALSE(fs::exists(d.addons / "other"));
  EXPECT_EQ(read_file(journal(pc)), "operation = ");
}

}  // namespace
