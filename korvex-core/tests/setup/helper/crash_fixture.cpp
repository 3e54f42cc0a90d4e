// The crash fixture on disk: the game and router folders written out, the
// recipe and placeholders over them, and a snapshot of a folder to compare
// before a setup and after its undo.
#include "setup/helper/crash_fixture.hpp"

#include <fstream>

#include "korvex/platform/files/files.hpp"

namespace korvex_core::setup::testing {

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

void make_crash_fixture(const fs::path& root) {
  write(root / "game" / "Game.exe", "MZ game");
  write(root / "game" / "bin" / "dinput8.dll", "the game's own dinput8");
  write(root / "game" / "config" / "settings.ini", "[video]\r\nwidth=1920\r\n");
  write(root / "router" / "kit" / "kit.dll", "kit library");
  write(root / "router" / "kit" / "Scripts" / "main.lua", "print('kit')\r\n");
  write(root / "router" / "kit" / "Scripts" / "lib" / "util.lua", "return {}\r\n");
  write(root / "router" / "dinput8.dll", "the loader's dinput8");
}

Recipe crash_recipe() {
  Recipe recipe;
  recipe.installed_when = "{game}/Mods/Korvex/kit.dll";
  recipe.step = {
      {"{router}/kit", std::nullopt, "{game}/Mods/Korvex"},
      {"{router}/dinput8.dll", std::nullopt, "{game}/bin/dinput8.dll"},
      {std::nullopt, "korvex=1", "{game}/config/settings.ini"},
      {std::nullopt, "mods=Korvex", "{game}/config/loader/mods.ini"},
  };
  return recipe;
}

Placeholders crash_placeholders(const fs::path& root) {
  return Placeholders{root / "game", root / "program", root / "program" / "tools", root / "router", {}};
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(folder, error); entry != fs::recursive_directory_iterator();
       entry.increment(error)) {
    const std::string name = korvex_platform::files::utf8_from_path(entry->path().lexically_relative(folder));
    if (entry->is_symlink()) {
      entries[name] = "<link>";
    } else if (entry->is_directory()) {
      entries[name] = "<dir>";
    } else if (entry->is_regular_file()) {
      entries[name] = *korvex_platform::files::read_whole(entry->path());
    } else {
      entries[name] = "<special>";
    }
  }
  return entries;
}

}  // namespace korvex_core::setup::testing
