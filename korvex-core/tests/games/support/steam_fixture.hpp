// The fixture Steam folder of the games tests, copied into a scratch folder:
// "Steam" (the Steam folder, with a library of its own) and "D_SteamLibrary"
// (a second library), tied together by a libraryfolders.vdf written from its
// template with the real paths: the Steam folder again, written with doubled
// backslashes as Steam writes it, the second library, and that library again
// in lower case with a trailing "/".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "korvex/records/text/unicode.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_core::games::testing {

struct SteamFixture {
  std::filesystem::path steam;
  std::filesystem::path library;
};

// `text` as a quoted KeyValues text holds it: each backslash doubled.
inline std::string escaped(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

inline void replace(std::string& text, std::string_view word, const std::string& by) {
  text.replace(text.find(word), word.size(), by);
}

inline SteamFixture steam_fixture(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path fixtures = KORVEX_GAMES_FIXTURES;
  const fs::path scratch = korvex_testing::scratch_folder(name);
  SteamFixture fixture{scratch / "Steam", scratch / "D_SteamLibrary"};
  fs::copy(fixtures / "steam", fixture.steam, fs::copy_options::recursive);
  fs::copy(fixtures / "library", fixture.library, fs::copy_options::recursive);

  std::string steam_text = korvex_platform::files::path_text(fixture.steam);
  for (char& c : steam_text) c = c == '/' ? '\\' : c;
  std::string repeat = korvex_records::text::to_lower(korvex_platform::files::path_text(fixture.library));
  for (char& c : repeat) c = c == '\\' ? '/' : c;
  auto vdf = korvex_platform::files::read_text(fixtures / "libraryfolders.vdf.in");
  EXPECT_TRUE(vdf);
  std::string text = vdf ? *vdf : std::string();
  replace(text, "{steam_backslashed}", escaped(steam_text));
  replace(text, "{library}", escaped(korvex_platform::files::path_text(fixture.library)));
  replace(text, "{library_repeat}", escaped(repeat + "/"));
  EXPECT_TRUE(korvex_platform::files::write_whole(fixture.steam / "steamapps" / "libraryfolders.vdf", text));
  return fixture;
}

}  // namespace korvex_core::games::testing
