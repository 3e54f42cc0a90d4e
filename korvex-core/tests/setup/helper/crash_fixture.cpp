// The crash fixture on disk: the game and router folders written out, the
// recipe and placeholders over them; and what the setup tests write with.
#include "setup/helper/crash_fixture.hpp"

#include <fstream>

#include "korvex/platform/files/files.hpp"

namespace korvex_core::setup::testing {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps the "\r\n" of the fixture's texts as given; a text stream on Windows would
  // store "\r\r\n".
  std::ofstream(path, std::ios::binary) << bytes;
}

std::optional<std::string> no_variables(std::string_view) { return std::nullopt; }

void make_crash_fixture(const fs::path& root) {
  write(root / "game" / "Game.exe", "MZ game");
  // The bytes differ from those of the router's dinput8.dll, so a test can tell which of the two
  // is in place.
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
  // A step names either something to copy or a line to add, then the target. The order decides
  // which change a break at N falls on, so moving a step changes what a given N means. The fixture
  // has no config/loader, so the last step meets a missing folder as well as a missing file.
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

}  // namespace korvex_core::setup::testing
