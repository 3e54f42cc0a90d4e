// A router's launch arguments with their placeholders and variables filled in,
// or the first argument's problem.
#include "korvex/core/session/launch_args.hpp"

namespace korvex_core::session {

korvex::Result<std::vector<std::string>, std::string> expand_launch_args(const std::vector<std::string>& args,
                                                                         const setup::Placeholders& placeholders) {
  std::vector<std::string> expanded;
  expanded.reserve(args.size());
  for (const std::string& arg : args) {
    auto one = setup::expand_argument(placeholders, arg, setup::process_variable);
    if (!one) return korvex::Err{std::move(one).error()};
    expanded.push_back(std::move(*one));
  }
  return expanded;
}

}  // namespace korvex_core::session
