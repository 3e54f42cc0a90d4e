// Where a setup may write, judged on path text by each system's rules: the
// Windows forms (drives, drive-relative texts, shares, "\\?\" and "\\.\",
// ".." past a root, mixed separators, case, names Windows trims or opens as
// devices) and POSIX paths, on either system.
#include <gtest/gtest.h>

#include <filesystem>

#include "korvex/core/setup/confine.hpp"

namespace korvex_core::setup {
namespace {

struct Case {
  const char* path;
  const char* folder;
  bool inside;
};

void check(const Case* begin, const Case* end, PathRules rules) {
  for (const Case* c = begin; c != end; ++c) {
    EXPECT_EQ(lies_inside(c->path, c->folder, rules), c->inside) << c->path << " in " << c->folder;
  }
}

TEST(SetupConfinement, WindowsForms) {
  const Case cases[] = {
      {"C:\\Games\\X\\kit.dll", "C:\\Games\\X", true},
      {"C:\\Games\\X", "C:\\Games\\X", true},
      {"C:\\Games\\X\\", "C:\\Games\\X", true},
      {"c:/games/x/Mods/../kit.dll", "C:\\Games\\X", true},
      {"C:\\Games\\X\\.\\a\\.\\b", "C:\\Games\\X\\", true},
      {"C:\\Games\\X\\..\\Y\\kit.dll", "C:\\Games\\X", false},
      {"C:\\Games\\X\\..\\X\\kit.dll", "C:\\Games\\X", true},
      {"C:\\Games\\XY\\kit.dll", "C:\\Games\\X", false},
      {"C:\\Games\\X\\..\\..\\..\\..\\Windows", "C:\\Games\\X", false},
      {"C:\\..\\..\\Games\\X\\a", "C:\\Games\\X", true},  // ".." stops at the drive's root
      {"D:\\Games\\X\\a", "C:\\Games\\X", false},
      {"C:Games\\X\\a", "C:\\Games\\X", false},  // relative to the drive's current folder
      {"C:Games\\X\\a", "C:Games\\X", true},
      {"\\Games\\X\\a", "C:\\Games\\X", false},  // the current drive's root
      {"Games\\X\\a", "C:\\Games\\X", false},
      {"..\\X\\a", "X", false},
      {"\\\\nas\\share\\Steam\\X\\a", "\\\\nas\\share\\Steam\\X", true},
      {"//NAS/Share/Steam/X/a", "\\\\nas\\share\\Steam\\X", true},
      {"\\\\nas\\share\\..\\other\\X", "\\\\nas\\share", true},  // ".." stops at the share
      {"\\\\nas\\share\\..\\other\\X", "\\\\nas\\share\\Steam", false},
      {"\\\\nas\\other\\Steam\\X\\a", "\\\\nas\\share\\Steam\\X", false},
      {"\\\\nas\\share\\..\\..\\Steam\\X\\a", "\\\\nas\\share\\Steam\\X", true},  // stops at the share
      {"\\\\nas", "\\\\nas\\share", false},
      {"\\\\?\\C:\\Games\\X\\a", "C:\\Games\\X", true},
      {"\\\\?\\UNC\\nas\\share\\X\\a", "\\\\nas\\share\\X", true},
      {"\\\\?\\GLOBALROOT\\Device\\X", "C:\\Games\\X", false},
      {"\\\\.\\C:\\Games\\X\\a", "C:\\Games\\X", false},
      {"\\\\.\\PhysicalDrive0", "C:\\Games\\X", false},
      {"\\??\\C:\\Games\\X\\a", "C:\\Games\\X", false},
      {"C:\\Games\\X\\Mods.. \\a", "C:\\Games\\X\\Mods", true},  // trailing dots and blanks go
      {"C:\\Games\\X\\...\\a", "C:\\Games\\X", false},
      {"C:\\Games\\X\\CON", "C:\\Games\\X", false},
      {"C:\\Games\\X\\nul.txt", "C:\\Games\\X", false},
      {"C:\\Games\\X\\kit.dll:stream", "C:\\Games\\X", true},
      {"C:\\GAMES\\\xC3\x84\\a", "C:\\Games\\\xC3\xA4", false},  // only A to Z fold
      {"C:\\Games\\X\\a", "", false},
      {"C:\\Games\\X\\a", ".", false},
      {"\\kit", "", false},  // "{router}\kit" with no router folder
  };
  check(std::begin(cases), std::end(cases), PathRules::windows);
}

TEST(SetupConfinement, PosixPaths) {
  const Case cases[] = {
      {"/games/x/kit.so", "/games/x", true},
      {"/games/x", "/games/x/", true},
      {"//games//x/./mods/../kit.so", "/games/x", true},
      {"/games/x/../y/kit.so", "/games/x", false},
      {"/../../games/x/a", "/games/x", true},
      {"/Games/X/a", "/games/x", false},
      {"/games/x\\..\\..\\etc", "/games/x", false},  // a sibling of x whose name holds backslashes
      {"/games/x/..\\y", "/games/x", true},
      {"/games/xy", "/games/x", false},
      {"games/x/a", "/games/x", false},
      {"../a", "", false},
      {"/kit", "", false},
      {"/games/x/CON", "/games/x", true},
  };
  check(std::begin(cases), std::end(cases), PathRules::posix);
}

TEST(SetupConfinement, TheNativeRulesAreThisSystems) {
  EXPECT_EQ(native_path_rules(),
            std::filesystem::path::preferred_separator == '\\' ? PathRules::windows : PathRules::posix);
}

}  // namespace
}  // namespace korvex_core::setup
