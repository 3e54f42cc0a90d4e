// Scoped environment variables over the system calls of src/posix or src/win,
// and the scoped current folder.
#include "korvex/testing/environment.hpp"

namespace korvex_testing {

ScopedVariable::ScopedVariable(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), before_(read_variable(name_)) {
  write_variable(name_, value);
}

ScopedVariable::~ScopedVariable() { write_variable(name_, before_); }

ScopedCurrentFolder::ScopedCurrentFolder(const std::filesystem::path& folder)
    : before_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
  std::error_code ignored;
  std::filesystem::current_path(before_, ignored);
}

}  // namespace korvex_testing
