// The router command's dispatch: eight sub-command words, compared exactly; any
// other word, or none, fails with the router section of the usage text.
#include "korvex/cli/router/router_command.hpp"
#include "korvex/cli/router/router_check.hpp"
#include "korvex/cli/conform/conform_command.hpp"
#include "korvex/cli/router/router_new.hpp"
#include "korvex/cli/router/router_proposals.hpp"
#include "korvex/cli/router/router_recon.hpp"
#include "korvex/cli/router/router_reload.hpp"

#include <fmt/format.h>

namespace korvex_cli {

namespace {

// The placeholder takes the router usage text, so both failure paths of the dispatch end with the
// same message.
constexpr std::string_view EXPECTED_SUB_COMMAND = "expected `router new`, `router check` or `router conform`\n{}";

}  // namespace

// The empty test has to come first, because args[0] on an empty list is undefined. Each handler
// gets the words after its own: `router new abc --kit sdk` arrives here as `new abc --kit sdk` and
// reaches run_router_new as `abc --kit sdk`. A sub-command with nothing behind it passes on an
// empty list, and the handler decides what that means.
CommandResult run_router_command(Words args, std::ostream& out) {
  if (args.empty()) return failure(fmt::format(EXPECTED_SUB_COMMAND, router_usage_text()));
  if (args[0] == "new") return run_router_new(args.subspan(1), out);
  if (args[0] == "recon") return run_router_recon(args.subspan(1), out);
  if (args[0] == "get") return run_router_get(args.subspan(1), out);
  if (args[0] == "propose") return run_router_propose(args.subspan(1), out);
  if (args[0] == "accept") return run_router_accept(args.subspan(1), out);
  if (args[0] == "check") return run_router_check_command(args.subspan(1), out);
  if (args[0] == "reload") return run_router_reload(args.subspan(1), out);
  if (args[0] == "conform") return run_conform_command(args.subspan(1), out);
  return failure(fmt::format(EXPECTED_SUB_COMMAND, router_usage_text()));
}

}  // namespace korvex_cli
