// Scoped environment variables over the system calls of src/posix or src/win.
#include "korvex/testing/environment.hpp"

namespace korvex_testing {

ScopedVariable::ScopedVariable(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), before_(read_variable(name_)) {
  write_variable(name_, value);
}

ScopedVariable::~ScopedVariable() { write_variable(name_, before_); }

}  // namespace korvex_testing
