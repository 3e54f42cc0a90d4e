// Fills a message template of this system ("`{}` has no setting `{}`") with its
// values. The templates are constants, each written once where it is declared;
// the compiler checks every one against the values it is given, so a template
// whose fields don't match its arguments doesn't build.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace korvex_records {

template <class... Args>
std::string format(fmt::format_string<Args...> pattern, Args&&... args) {
  return fmt::format(pattern, std::forward<Args>(args)...);
}

}  // namespace korvex_records
