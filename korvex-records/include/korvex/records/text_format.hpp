// Fills a message template of this system ("`{}` has no setting `{}`") with its
// values. The templates are constants, checked by the tests rather than at
// compile time, so that each text stays written once where it is declared.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace korvex_records {

template <class... Args>
std::string format(std::string_view pattern, Args&&... args) {
  return fmt::format(fmt::runtime(pattern), std::forward<Args>(args)...);
}

}  // namespace korvex_records
