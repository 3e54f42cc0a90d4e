// Environment variables a test sets for its own run and gives back: each
// ScopedVariable sets (or removes) one variable and restores what was there
// when it goes out of scope; and the current folder the same way.
//
//   korvex_testing::ScopedVariable local("LOCALAPPDATA", scratch.string());
//   korvex_testing::ScopedVariable home("HOME", std::nullopt);   // unset for now
//   korvex_testing::ScopedCurrentFolder here(scratch);
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvex_testing {

class ScopedVariable {
 public:
  // `value` none removes the variable; an empty value keeps it set, empty.
  ScopedVariable(std::string name, std::optional<std::string> value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> before_;
};

// The process's current folder, made `folder` and given back (as the
// folder was when it was set) when it goes out of scope.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::filesystem::path& folder);
  ~ScopedCurrentFolder();
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::filesystem::path before_;
};

// Whether the program runs under wine (a Windows program on Linux), for the
// few tests of system behaviour that wine doesn't reproduce.
bool under_wine();

// The system's calls behind ScopedVariable (UTF-8 names and values).
std::optional<std::string> read_variable(const std::string& name);
void write_variable(const std::string& name, const std::optional<std::string>& value);

}  // namespace korvex_testing
