// Reads a command line's parameter text back as the Windows C runtime does, to
// show that the shell's quoting round-trips: 2n backslashes + quote -> n
// backslashes and a quote toggle; 2n+1 backslashes + quote -> n backslashes and
// a literal quote.
#pragma once

#include <string>
#include <vector>

namespace korvex_platform::testing {

inline std::vector<std::string> parse_like_windows(const std::string& text) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < text.size() && text[i] == '\\') ++backslashes, ++i;
      if (i < text.size() && text[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t'))) arg += text[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace korvex_platform::testing
