// The lines of a dump or a script: split at each line feed, a carriage return
// before it dropped, a last line without one kept.
#pragma once

#include <string_view>

namespace korvex_tooling::dump {

template <class F>
void for_each_line(std::string_view text, F&& on_line) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line(line);
    start = end + 1;
  }
}

}  // namespace korvex_tooling::dump
