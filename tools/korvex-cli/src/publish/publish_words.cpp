// The publishing commands' reading of their words.
#include "publish/publish_words.hpp"

namespace korvex_cli::publish_words {

korvex::Result<std::optional<std::string>, std::string> option_value(Words args, std::string_view option,
                                                                     std::string_view last_text) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The first match decides, and the word after it is taken whatever it looks like: sign, a,
    // --key, k gives k, found at i = 2.
    if (args[i] != option) continue;
    if (i + 1 == args.size()) return korvex::Err{std::string(last_text)};
    return std::optional<std::string>(args[i + 1]);
  }
  // An empty optional inside a success, so callers can tell a missing option from one without a
  // value.
  return std::optional<std::string>();
}

std::optional<std::string> word_at(Words args, std::size_t place) {
  if (place >= args.size()) return std::nullopt;
  return args[place];
}

std::string with_usage(std::string_view text) {
  std::string joined(text);
  joined += '\n';
  joined += publish_usage_text();
  return joined;
}

}  // namespace korvex_cli::publish_words
