// The stamps a removal trusts in place of reading a file: an edit that keeps
// the file's size, its modification time put back, even a stamps file written
// after the edit, or another file of that size and time put in its place, is
// still seen as a change, and the file stays.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "install_fixture.hpp"
#include "korvex/content/content/install.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/testing/eventually.hpp"

namespace {

namespace content = korvex_content::content;
namespace fs = std::filesystem;
using korvex_content::testing::make_package;
using korvex_content::testing::Pc;
using korvex_content::testing::read_file;
using korvex_content::testing::write_file;

TEST(Stamps, AnEditThatKeepsTheSizeIsSeenByTheRemoval) {
  struct Case {
    const char* what;
    bool time_put_back;  // the file's modification time set back to the install's
    bool replaced;       // another file put in its place rather than written over
    bool stamps_later;   // the stamps file's time moved past the edit
  };
  const Case cases[] = {
      {"written over with as many bytes", false, false, false},
      {"the same, its modification time put back", true, false, false},
      {"the same, and a stamps file written after the edit", true, false, true},
      {"another file of that size and time put in its place", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc pc("stamps-edit");
    const auto& d = pc.dirs;
    content::MessageLines lines;
    ASSERT_TRUE(content::install_items(make_package({{"addons/hud/init.lua", "-- hud 1"}, {"addons/hud/ui.lua", "u"}}),
                                       "p", d, lines));
    const fs::path file = d.addons / "hud" / "init.lua";
    const fs::path stamps = d.record.parent_path() / "stamps" / "pack.txt";
    ASSERT_TRUE(fs::exists(stamps));
    const auto installed_at = fs::last_write_time(file);
    // The edit falls in a later tick of the file system's clock than the
    // install's write (a write within the same tick can't be told by time).
    const fs::path probe = pc.root / "probe";
    ASSERT_TRUE(korvex_testing::eventually(
        [&] {
          write_file(probe, "tick");
          return fs::last_write_time(probe) > installed_at;
        },
        std::chrono::seconds(10)));

    if (c.replaced) {
      write_file(d.addons / "hud" / "other", "-- hud 2");
      fs::rename(d.addons / "hud" / "other", file);
    } else {
      write_file(file, "-- hud 2");
    }
    if (c.time_put_back) fs::last_write_time(file, installed_at);
    if (c.stamps_later) fs::last_write_time(stamps, fs::file_time_type::clock::now() + std::chrono::hours(1));

    auto removed = content::uninstall("pack", d);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed,
              content::MessageLines{"addon:hud: removed, but kept " + korvex_platform::files::path_text(file) +
                                    " (changed since it was installed)"});
    EXPECT_EQ(read_file(file), "-- hud 2");
    EXPECT_FALSE(fs::exists(d.addons / "hud" / "ui.lua"));
  }
}

}  // namespace
