// settings.toml: read with its defaults and skipped keys, written in its four
// lines, loaded with the fall-backs (a note for a file that is there but can't
// be used), saved whole so that a failed save never cuts the old file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "korvex/core/session/settings.hpp"
#include "korvex/records/record/error.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/faults.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/special_files.hpp"
#include "support/reading_errors.hpp"
#include "support/toml_reference.hpp"

namespace korvex_core::session {
namespace {

namespace fs = std::filesystem;
using testing::ExpectedError;

// Binary mode keeps `\n` from becoming `\r\n` on Windows, so the bytes on disk are the ones given.
// The temporary stream closes at the end of the statement, so the file can be loaded as soon as
// this returns.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Returns the bytes with no newline translation, so comparisons with written text are exact. A
// path that can't be opened gives empty text, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Changes a fresh copy of the defaults, so a case names only the fields that differ and the rest
// follow the defaults if those change. It builds both the expected settings and the ones to save.
Settings with(std::function<void(Settings&)> change) {
  Settings s = default_settings();
  change(s);
  return s;
}

TEST(SettingsFormat, DefaultsAreTheMakersHttpsAddresses) {
  const Settings d = default_settings();
  // A plain `Settings{}` must hold the same values as `default_settings()`, so code that builds
  // one directly still starts from the defaults.
  EXPECT_EQ(d, Settings{});
  // This one is an ASSERT because the next line reads `hubs[0]`, which must not run on an empty
  // list.
  ASSERT_EQ(d.hubs.size(), 1u);
  EXPECT_TRUE(d.hubs[0].starts_with("https://") && d.hubs[0].ends_with("/korvex/hub/index.toml")) << d.hubs[0];
  EXPECT_FALSE(d.compat_reports);
  EXPECT_TRUE(d.report_url.starts_with("https://") && d.report_url.ends_with("/api/korvex/compat"));
  EXPECT_TRUE(d.update_url.starts_with("https://") && d.update_url.ends_with("/korvex/releases/releases.toml"));
}

TEST(SettingsFormat, ReadsWhatIsGivenAndDefaultsTheRest) {
  struct Case {
    const char* what;
    const char* text;
    Settings want;
  };
  // A given value replaces the default whole: `hubs` with two entries gives those two, without the
  // default hub, and the spaces in " b " stay. Only a missing key brings the default back, so
  // `hubs = []` means no hubs at all. Keys are matched by case, which makes `Hubs` an unknown key
  // that is skipped.
  const Case cases[] = {
      {"an empty file", "", default_settings()},
      {"only compat_reports", "compat_reports = true\n", with([](Settings& s) { s.compat_reports = true; })},
      {"only hubs", "hubs = [\"https://a/index.toml\", \" b \"]\n", with([](Settings& s) {
         s.hubs = {"https://a/index.toml", " b "};
       })},
      {"an empty hub list stays empty; an empty address too", "hubs = []\nreport_url = \"\"\n", with([](Settings& s) {
         s.hubs.clear();
         s.report_url = "";
       })},
      {"Hubs is another key, skipped", "Hubs = [\"x\"]\n", default_settings()},
      {"keys of a later version and sections of their own are skipped",
       "theme = \"dark\"\nupdate_url = \"u\"\n[window]\nsize = [1, 2]\n[[recent]]\nat = 1979-05-27\n",
       with([](Settings& s) { s.update_url = "u"; })},
  };
  for (const Case& c : cases) {
    auto settings = Settings::from_toml(c.text);
    // Stops the whole test on a refused text, because the next line reads the value inside the
    // result.
    ASSERT_TRUE(settings) << c.what << "\n" << settings.error().render();
    EXPECT_EQ(*settings, c.want) << c.what;
  }
}

TEST(SettingsFormat, RefusesWrongKindsAndOverflowsInSkippedKeys) {
  struct Case {
    const char* what;
    const char* text;
    // Holds the message, the line, the column and the key path, with line and column counted from
    // 1. In `compat_reports = "yes"` the key takes columns 1 to 14 and ` = ` takes 15 to 17, so
    // the value starts at 18. A fault inside a list still names only the key: the `7` in `hubs` is
    // at column 14 with the path `hubs`.
    ExpectedError want;
  };
  // Skipping a key doesn't skip the check of its numbers. `zoom` and `[window]` are not settings,
  // yet a number too big for its type makes the whole text fail, here with an empty key path. The
  // test above shows that the same kind of section passes when its values fit.
  const Case cases[] = {
      {"compat_reports as a text",
       "compat_reports = \"yes\"\n",
       {"invalid type: string \"yes\", expected a boolean", 1, 18, {"compat_reports"}}},
      {"hubs as one text",
       "hubs = \"https://a\"\n",
       {"invalid type: string \"https://a\", expected a sequence", 1, 8, {"hubs"}}},
      {"a number among the hubs",
       "hubs = [\"a\", 7]\n",
       {"invalid type: integer `7`, expected a string", 1, 14, {"hubs"}}},
      {"report_url as a table", "report_url = {}\n", {"invalid type: map, expected a string", 1, 14, {"report_url"}}},
      {"an overflowing integer in a key the record lacks",
       "zoom = 1234567890123456789012345678901234567890\n",
       {"integer number overflowed", 1, 8, {}}},
      {"an overflowing float deep in a skipped section",
       "[window]\nsize = [1, { w = 1e999 }]\n",
       {"floating-point number overflowed", 2, 18, {}}},
  };
  for (const Case& c : cases) {
    auto settings = Settings::from_toml(c.text);
    ASSERT_FALSE(settings) << c.what;
    EXPECT_TRUE(testing::is_error(settings.error(), c.want)) << c.what;
  }
}

TEST(SettingsFormat, WritesFourLinesThatReadBack) {
  auto text = settings_to_toml(default_settings());
  ASSERT_TRUE(text);
  // The whole text is compared, so the order of the keys, the spacing and the last newline are all
  // fixed by this line.
  EXPECT_EQ(*text, "hubs = [\"" + std::string(DEFAULT_HUB) + "\"]\ncompat_reports = false\nreport_url = \"" +
                       std::string(DEFAULT_REPORT_URL) + "\"\nupdate_url = \"" + std::string(DEFAULT_UPDATE_URL) +
                       "\"\n");
  // The last entry gathers texts that are easy to damage: outer spaces, a quote and a backslash
  // that need escaping, a two-byte UTF-8 letter, an empty address and a lone tab. Each must come
  // back byte for byte.
  const Settings cases[] = {
      default_settings(),
      with([](Settings& s) { s.hubs.clear(); }),
      with([](Settings& s) {
        s.hubs = {"a", " spaced ", "quote\" back\\slash", "caf\xC3\xA9"};
        s.compat_reports = true;
        s.report_url = "";
        s.update_url = "\t";
      }),
  };
  for (const Settings& settings : cases) {
    auto written = settings_to_toml(settings);
    ASSERT_TRUE(written);
    auto back = Settings::from_toml(*written);
    ASSERT_TRUE(back) << back.error().render();
    EXPECT_EQ(*back, settings) << *written;
    // Reading back with `from_toml` would also succeed if the writer and the reader shared a
    // mistake, so the text is checked against the reference as well.
    EXPECT_TRUE(testing::reads_alike_in_reference(*written));
  }
  // An empty list has to be written as `hubs = []`. If the line were left out, the next load would
  // put the default hub back.
  EXPECT_EQ(*settings_to_toml(cases[1]), "hubs = []\ncompat_reports = false\nreport_url = \"" +
                                             std::string(DEFAULT_REPORT_URL) + "\"\nupdate_url = \"" +
                                             std::string(DEFAULT_UPDATE_URL) + "\"\n");
}

TEST(UserSettings, LoadFallsBackAndSaysWhyWhenTheFileIsThere) {
  const fs::path folder = korvex_testing::scratch_folder("settings-load");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    Settings want;
    std::optional<std::string> note;  // "{}" stands for the path, "\u2026" for the system's or reader's own text
  };
  // A file that can't be used gives all the defaults, never a mix: the good `hubs` line is dropped
  // along with the faulty `compat_reports`. The byte `\xE9` starts a sequence in UTF-8 that the
  // quote after it doesn't continue. The big file is one comment of 16,777,216 letters plus three
  // bytes, so it is valid TOML and only its size can make it fail.
  const Case cases[] = {
      {"no file: the defaults, silently", [](const fs::path&) {}, default_settings(), std::nullopt},
      {"only hubs", [](const fs::path& p) { write_file(p, "hubs = [\"h\"]\n"); },
       with([](Settings& s) { s.hubs = {"h"}; }), std::nullopt},
      {"a syntax error", [](const fs::path& p) { write_file(p, "hubs = [\n"); }, default_settings(),
       "{}: TOML parse error at line \u2026\n; using the defaults"},
      {"one faulty value drops every setting",
       [](const fs::path& p) { write_file(p, "hubs = [\"h\"]\ncompat_reports = \"yes\"\n"); }, default_settings(),
       "{}: TOML parse error at line 2, column 18\n  |\n2 | compat_reports = \"yes\"\n  |                  ^^^^^\n"
       "invalid type: string \"yes\", expected a boolean\n; using the defaults"},
      {"not UTF-8: the player is told before a save replaces it",
       [](const fs::path& p) { write_file(p, "hubs = [\"caf\xE9\"]\n"); }, default_settings(),
       "{}: stream did not contain valid UTF-8; using the defaults"},
      {"a folder where the file should be", [](const fs::path& p) { fs::create_directories(p); }, default_settings(),
       "{}: \u2026; using the defaults"},
      {"bigger than 16 MB",
       [](const fs::path& p) { write_file(p, "# " + std::string(std::size_t{16} << 20, 'x') + "\n"); },
       default_settings(), "{}: the file is bigger than 16 MB; using the defaults"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case has a numbered folder of its own, so no case finds the file of another. Only the
    // parent is made here; whether `settings.toml` exists, and as what, is left to `make`.
    const fs::path path = folder / std::to_string(n++) / "settings.toml";
    fs::create_directories(path.parent_path());
    c.make(path);
    // Taken after `make` and before the load, for the comparison at the end of the loop. A missing
    // file or a folder has no bytes to compare and is left out there too.
    const auto before = fs::is_regular_file(path) ? read_file(path) : std::string();
    SettingsLoad loaded = load_settings(path);
    EXPECT_EQ(loaded.settings, c.want) << c.what;
    if (!c.note) {
      // The note must be absent, not merely empty: a missing file or a good one gives the player
      // nothing to read.
      EXPECT_EQ(loaded.note, std::nullopt) << c.what;
    } else {
      ASSERT_TRUE(loaded.note) << c.what;
      std::string want = *c.note;
      want.replace(want.find("{}"), 2, path.string());
      // Looked up after the path is filled in, because the longer text moves the position.
      const std::size_t any = want.find("\u2026");
      if (any == std::string::npos) {
        EXPECT_EQ(*loaded.note, want) << c.what;
      } else {
        // The mark is one character but three bytes in UTF-8, so the tail starts at `any + 3`.
        const std::string head = want.substr(0, any), tail = want.substr(any + 3);
        // The length must be greater than head and tail together. That way the two can't overlap
        // in a short note, and the mark stands for at least one byte of real text.
        EXPECT_TRUE(loaded.note->size() > head.size() + tail.size() && loaded.note->starts_with(head) &&
                    loaded.note->ends_with(tail))
            << c.what << ": " << *loaded.note;
      }
    }
    // Loading must leave the file alone even when it can't be used, so that the player can still
    // repair it.
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(read_file(path), before) << c.what << ": the file was changed";
    }
  }
}

TEST(UserSettings, OnlyAPlainFileIsRead) {
  // A link (to settings elsewhere) or a pipe in the file's place is not
  // read: the defaults, and a note saying why. What the system can't make
  // here is left out, said so.
  const fs::path folder = korvex_testing::scratch_folder("settings-kinds");
  // The target is a valid file with a hub that isn't the default. If the link were followed, the
  // settings would hold "h" and the comparison with the defaults would fail.
  write_file(folder / "elsewhere.toml", "hubs = [\"h\"]\n");
  struct Case {
    const char* what;
    // Making a link or a pipe can fail on some systems, so the maker returns the reason, which the
    // loop prints before it goes on to the next case.
    std::function<korvex::Result<void, std::string>(const fs::path&)> make;
    std::string why;
  };
  const Case cases[] = {
      {"a link", [&](const fs::path& p) { return korvex_testing::file_link(p, folder / "elsewhere.toml"); },
       "it is a link or a junction, which Korvex never follows"},
      {"a pipe", [](const fs::path& p) { return korvex_testing::make_pipe(p); }, "it isn't a plain file"},
  };
  for (const Case& c : cases) {
    // `what` is also used as the folder name here, so a new case needs a text that is valid in a
    // path.
    const fs::path path = folder / c.what / "settings.toml";
    fs::create_directories(path.parent_path());
    if (auto made = c.make(path); !made) {
      std::cout << c.what << " left out: " << made.error() << "\n";
      continue;
    }
    SettingsLoad loaded = load_settings(path);
    EXPECT_EQ(loaded.settings, default_settings()) << c.what;
    EXPECT_EQ(loaded.note, path.string() + ": " + c.why + "; using the defaults") << c.what;
  }
}

TEST(UserSettings, SaveMakesTheFolderAndWritesTheWholeFile) {
  const fs::path folder = korvex_testing::scratch_folder("settings-save");
  // Neither `not` nor `yet` exists, so the save has to make more than one level of folders.
  const fs::path path = folder / "not" / "yet" / "settings.toml";
  const Settings settings = with([](Settings& s) { s.compat_reports = true; });
  ASSERT_TRUE(save_settings_file(settings, path));
  EXPECT_EQ(read_file(path), *settings_to_toml(settings));
  EXPECT_EQ(load_settings(path).settings, settings);
  // Nothing but the file is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(UserSettings, SaveFailuresNameTheirCauseAndLeaveTheOldFile) {
  const fs::path folder = korvex_testing::scratch_folder("settings-save-fail");
  // The target is a folder: the error names the path, then the system's text.
  const fs::path taken = folder / "taken.toml";
  // The inner folder keeps the target from being empty, so it can't be cleared away by removing a
  // single empty folder.
  fs::create_directories(taken / "inside");
  auto refused = save_settings_file(default_settings(), taken);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(taken.string() + ": ")) << refused.error();
  // The folder can't be made (a file stands in its way): the system's text alone.
  write_file(folder / "file", "x");
  auto no_folder = save_settings_file(default_settings(), folder / "file" / "settings.toml");
  ASSERT_FALSE(no_folder);
  // Here the error must not hold the scratch folder's path, unlike the case above, where the path
  // comes first.
  EXPECT_EQ(no_folder.error().find(folder.string()), std::string::npos) << no_folder.error();
  // The writer refuses a value: its text, and the old file stays as it was.
  const fs::path path = folder / "settings.toml";
  write_file(path, "hubs = [\"old\"]\n");
  // The byte `\xFF` can't occur anywhere in UTF-8, so the settings can't be turned into text. The
  // message names the key, not the file, and the old file must keep its bytes.
  auto unwritable = save_settings_file(with([](Settings& s) { s.update_url = "\xFF"; }), path);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), "`update_url` holds text that isn't valid UTF-8, which a TOML file can't hold");
  EXPECT_EQ(read_file(path), "hubs = [\"old\"]\n");
}

TEST(UserSettings, AWriteThatFailsHalfwayLeavesTheOldFileWhole) {
  const fs::path folder = korvex_testing::scratch_folder("settings-save-cut");
  const fs::path path = folder / "settings.toml";
  const Settings old = with([](Settings& s) { s.hubs = {"https://my.own/hub/index.toml"}; });
  // Saved before the limit starts, because the old text is itself longer than 64 bytes and
  // couldn't be written under it.
  ASSERT_TRUE(save_settings_file(old, path));
  const std::string old_text = read_file(path);
  // Forty addresses of 30 bytes make at least 1,200 bytes of text, far beyond the limit, so the
  // write must stop partway.
  const Settings bigger = with([](Settings& s) { s.hubs.assign(40, "https://another.hub/index.toml"); });
  {
    // Every file stops growing at 64 bytes: the new text can't be written whole.
    auto limit = korvex_testing::FileSizeLimit::start(64);
    // Skipping returns from the test, so the checks below run only where the limit was really in
    // force.
    if (!limit) GTEST_SKIP() << "no file size limit to inject here: " << limit.error();
    auto saved = save_settings_file(bigger, path);
    ASSERT_FALSE(saved);
    // The error starts with the path of the settings file itself, not with that of a temporary
    // file the player has never seen.
    EXPECT_TRUE(saved.error().starts_with(path.string() + ": ")) << saved.error();
  }
  EXPECT_EQ(read_file(path), old_text);
  SettingsLoad loaded = load_settings(path);
  EXPECT_EQ(loaded.settings, old);
  EXPECT_EQ(loaded.note, std::nullopt);
  // The one entry is the old file. A second one would be what remains of the failed write.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "a temporary file was left";
}

TEST(UserSettings, TheFileLivesInTheUserDataFolder) {
  const fs::path folder = korvex_testing::scratch_folder("settings-data");
  // Points the user data folder at the scratch folder, so the test neither reads nor replaces the
  // settings of whoever runs it. It must stand before the first call that looks up the path.
  korvex_testing::ScopedVariable local("LOCALAPPDATA", folder.string());
  EXPECT_EQ(settings_path(), folder / "Korvex" / "settings.toml");
  EXPECT_EQ(load_user_settings().settings, default_settings());
  // Only a save may make the `Korvex` folder. This has to be checked before `save_user_settings`
  // below, which does make it.
  EXPECT_FALSE(fs::exists(folder / "Korvex")) << "loading made something";
  const Settings settings = with([](Settings& s) { s.update_url = "u"; });
  ASSERT_TRUE(save_user_settings(settings));
  EXPECT_EQ(load_user_settings().settings, settings);
}

TEST(UserSettings, WithoutAUserDataFolderLoadingGivesTheDefaultsAndSavingFails) {
  korvex_testing::ScopedVariable local("LOCALAPPDATA", std::nullopt);
  korvex_testing::ScopedVariable xdg("XDG_DATA_HOME", std::nullopt);
  korvex_testing::ScopedVariable home("HOME", std::nullopt);
  // Even with the three variables gone a system may know the folder in another way. The case can't
  // be made there, so the test is skipped.
  if (settings_path()) GTEST_SKIP() << "this system always has a user data folder";
  SettingsLoad loaded = load_user_settings();
  EXPECT_EQ(loaded.settings, default_settings());
  // Having no folder counts as having no file: the defaults come without a note. The save below
  // must report it, since the player's change would otherwise be lost in silence.
  EXPECT_EQ(loaded.note, std::nullopt);
  auto saved = save_user_settings(default_settings());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), NO_USER_DATA_FOLDER);
}

}  // namespace
}  // namespace korvex_core::session
