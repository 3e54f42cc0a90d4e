// System libraries come from the system folder and nowhere else: a library of
// the same name in the current folder is never loaded.
#include "korvex/platform/system/system_library.hpp"

#include "korvex/testing/scratch.hpp"

#include <windows.h>

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace korvex_platform;

// Makes `folder` the current folder while it lives.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST(SystemLibrary, FindsFunctionsOfSystemLibraries) {
  struct Case {
    const wchar_t* library;
    const char* function;
  };
  for (const Case& c : {Case{L"kernel32.dll", "GetTickCount"}, Case{L"dxgi.dll", "CreateDXGIFactory2"}}) {
    auto function = system_library_function(c.library, c.function);
    ASSERT_TRUE(function) << c.function << ": " << function.error().text();
    EXPECT_NE(*function, nullptr);
  }
  auto tick = system_function<DWORD WINAPI()>(L"kernel32.dll", "GetTickCount");
  ASSERT_TRUE(tick);
  EXPECT_EQ(*tick, &::GetTickCount);
}

TEST(SystemLibrary, MissingLibrariesAndFunctionsAreErrors) {
  EXPECT_FALSE(system_library_function(L"korvex_no_such_library.dll", "anything"));
  auto missing = system_library_function(L"kernel32.dll", "KorvexNoSuchFunction");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().code, 0u);
}

TEST(SystemLibrary, NeverLoadsALibraryPlantedInTheCurrentFolder) {
  const std::filesystem::path folder = korvex_testing::scratch_folder("planted");
  const wchar_t* planted_name = L"korvex_planted_d3dcompiler.dll";
  std::filesystem::copy_file(KORVEX_PLANTED_PROBE, folder / planted_name);
  InFolder inside(folder);

  // A bare name handed to LoadLibrary finds the planted copy.
  HMODULE bare = ::LoadLibraryW(planted_name);
  ASSERT_NE(bare, nullptr) << "the ordinary search should reach the current folder";
  EXPECT_NE(::GetProcAddress(bare, "korvex_planted_probe"), nullptr);
  ::FreeLibrary(bare);

  auto function = system_library_function(planted_name, "korvex_planted_probe");
  EXPECT_FALSE(function);
  EXPECT_EQ(::GetModuleHandleW(planted_name), nullptr);
}

}  // namespace
