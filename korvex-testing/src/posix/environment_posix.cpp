// Linux: environment variables through setenv and unsetenv.
#include <stdlib.h>

#include "korvex/testing/environment.hpp"

namespace korvex_testing {

std::optional<std::string> read_variable(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  // Only an unset variable gives nullopt; one set to nothing gives an empty string.
  if (value == nullptr) return std::nullopt;
  // Copied, since a later setenv or unsetenv may invalidate getenv's pointer.
  return std::string(value);
}

// Passing back what read_variable returned restores the variable, as nullopt unsets it.
void write_variable(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

bool under_wine() { return false; }

}  // namespace korvex_testing
