// A C# program of ours under mono (Linux), as the tests run one: it finds our
// library through the library path, as a guest's author's program does, and
// in a build with the sanitizers mono (not built with them) has their runtime
// loaded first, its leak check off (what mono keeps until it exits is no leak
// of ours). Also the package a test names when mcs and mono are missing.
//
//   korvex_testing::MonoLibraries libraries(library_folder, KORVEX_SANITIZER_RUNTIME);
//   auto started = Child::start("mono", {program});   // while `libraries` lives
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "korvex/testing/environment.hpp"

namespace korvex_testing {

// What a test that needs mcs and mono says after what it couldn't do.
inline constexpr std::string_view MONO_PACKAGE = "Debian's mono-mcs has both (scripts/install-deps.sh)";

// The environment for as long as it lives: the library path names `folder`;
// `sanitizer_runtime` (empty in a build without the sanitizers) is preloaded.
class MonoLibraries {
 public:
  MonoLibraries(const std::filesystem::path& folder, const std::string& sanitizer_runtime)
      : library_path_("LD_LIBRARY_PATH", folder.string()) {
    if (sanitizer_runtime.empty()) return;
    preload_.emplace("LD_PRELOAD", sanitizer_runtime);
    leaks_.emplace("ASAN_OPTIONS", "detect_leaks=0");
  }

 private:
  ScopedVariable library_path_;
  std::optional<ScopedVariable> preload_;
  std::optional<ScopedVariable> leaks_;
};

}  // namespace korvex_testing
