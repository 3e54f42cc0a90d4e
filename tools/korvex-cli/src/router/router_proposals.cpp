// The three proposal sub-commands around korvex_content's proposal module:
// their words, their routers folders, the signing key and the printed lines.
// `propose` writes nothing before its proposal file (but the user's own key,
// made on first use); `accept` changes nothing before it applies. A failing
// router check stops neither: the proposal carries its verdict, and `accept`
// shows it beside the signer before it applies. A signer is shown by the name a
// trusted source gives for its key; the name a proposal claims is shown marked
// unverified beside its key.
#include "korvex/cli/router/router_proposals.hpp"

#include <vector>

#include "korvex/cli/router/looked_up.hpp"
#include "korvex/cli/router/router_check.hpp"
#include "korvex/cli/check_report/check_summary.hpp"
#include "korvex/cli/publish/keys_command.hpp"
#include "korvex/cli/publish/official_key.hpp"
#include "korvex/cli/where.hpp"
#include "korvex/content/proposal/proposal.hpp"
#include "korvex/content/proposal/work_copy.hpp"
#include "korvex/content/publish/feed_store.hpp"
#include "korvex/content/publish/short_texts.hpp"
#include "korvex/content/publish/trust.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/core/registry/load_routers_folders.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/steam.hpp"

namespace korvex_cli {

namespace {

namespace files = korvex_platform::files;
namespace proposal = korvex_content::proposal;
namespace publish = korvex_content::publish;

constexpr std::string_view NEXT_AFTER_GET =
    "next: edit it, `korvex-cli router check {0}`, then `korvex-cli router propose {0} --message \"...\"`";
constexpr std::string_view NOT_INSTALLED_TO_COMPARE =
    "router `{}` isn't installed in {}, so there's nothing to compare with";
constexpr std::string_view NOT_INSTALLED = "router `{}` isn't installed in {}";
constexpr std::string_view WROTE_PROPOSAL = "wrote {}: {} changed, {} added, {} removed; router check {}; signed by {}";
constexpr std::string_view CHECK_FAILS_NOTE = "note: the router check fails; the author will see that";

std::optional<fs::path> given_path(Words args, std::string_view option) {
  auto value = looked_up(args, option);
  if (!value) return std::nullopt;
  return files::path_from_utf8(*value);
}

}  // namespace

CommandResult run_router_get(Words args, std::ostream& out) {
  auto source = looked_up_operand(args);
  if (!source) return failure(std::string(GET_NEEDS_OPERAND));
  auto work = looked_up(args, "--out");
  if (!work) return failure(std::string(GET_NEEDS_OUT));
  const std::vector<fs::path> folders = routers_folders(given_path(args, "--routers"));
  auto message = proposal::get_work_copy(*source, folders, files::path_from_utf8(*work));
  if (!message) return failure(std::move(message).error());
  out << *message << "\n" << korvex_records::format(NEXT_AFTER_GET, *work) << "\n";
  return korvex::ok();
}

CommandResult run_router_propose(Words args, std::ostream& out) {
  auto work_word = looked_up_operand(args);
  if (!work_word) return failure(std::string(PROPOSE_NEEDS_OPERAND));
  auto message = looked_up(args, "--message");
  if (!message) return failure(std::string(PROPOSE_NEEDS_MESSAGE));
  const fs::path work = files::path_from_utf8(*work_word);
  // The folders `router get` copies from, so a work copy is compared with the
  // router it came from.
  const std::vector<fs::path> folders = routers_folders(given_path(args, "--routers"));

  auto manifest = korvex_core::manifest::load_router_manifest(work / "router.toml");
  if (!manifest) return failure(std::move(manifest).error());
  auto registry = korvex_core::registry::load_routers_folders(folders);
  if (!registry) return failure(std::move(registry).error());
  const auto installed = registry->folders.find(manifest->router.id);
  if (installed == registry->folders.end()) {
    return failure(
        korvex_records::format(NOT_INSTALLED_TO_COMPARE, manifest->router.id, routers_folders_text(folders)));
  }
  const CheckCounts counts =
      check_counts(run_router_check(work, folders, steam_games_of(korvex_platform::steam_folder()), tool_folders()));
  const std::string check = check_summary_text(counts);

  korvex::Result<publish::SigningKey, std::string> key = korvex::Err<std::string>{std::string()};
  if (auto key_file = given_path(args, "--key")) {
    key = publish::read_key_file(*key_file);
  } else {
    key = users_own_key(out);
  }
  if (!key) return failure(std::move(key).error());

  auto bundle = proposal::make_proposal(installed->second, work, *message, check, *key);
  if (!bundle) return failure(std::move(bundle).error());
  const fs::path file =
      given_path(args, "--out").value_or(files::path_from_utf8(proposal::default_proposal_file(manifest->router.id)));
  if (auto made = make_output_folder(file.parent_path()); !made) return made;
  auto written = proposal::write_proposal_file(*bundle, file);
  if (!written) return failure(std::move(written).error());
  const proposal::Proposal& made = bundle->proposal;
  out << korvex_records::format(WROTE_PROPOSAL, files::path_text(file), made.changed.size(), made.added.size(),
                                made.removed.size(), check, key->name)
      << "\n";
  if (counts.failed > 0) out << CHECK_FAILS_NOTE << "\n";
  return korvex::ok();
}

CommandResult run_router_accept(Words args, std::ostream& out) {
  auto file = looked_up_operand(args);
  if (!file) return failure(std::string(ACCEPT_NEEDS_OPERAND));
  const std::vector<fs::path> folders = routers_folders(given_path(args, "--routers"));
  auto bundle = proposal::read_proposal_file(files::path_from_utf8(*file));
  if (!bundle) return failure(std::move(bundle).error());
  auto registry = korvex_core::registry::load_routers_folders(folders);
  if (!registry) return failure(std::move(registry).error());
  const proposal::Proposal& made = bundle->proposal;
  const auto installed = registry->folders.find(made.router);
  if (installed == registry->folders.end()) {
    return failure(korvex_records::format(NOT_INSTALLED, made.router, routers_folders_text(folders)));
  }

  // The texts of the proposal are the contributor's: shown with their line
  // breaks and control characters replaced, so none can pass for another line.
  const auto shown = [](std::string_view text) { return publish::unverified_name_text(text); };
  const auto feed = publish::read_feed(publish::feed_dir(), official_feed_keys());
  const std::string signer = proposal::proposer_text(bundle->signature, feed, official_key());
  out << korvex_records::format("{}: {}\n", made.router, shown(made.message));
  out << korvex_records::format("  from {} (router check: {})\n", signer, shown(made.check));
  for (const auto& [word, paths] :
       {std::pair{"changed", &made.changed}, std::pair{"added", &made.added}, std::pair{"removed", &made.removed}}) {
    for (const std::string& path : *paths) out << korvex_records::format("  {} {}\n", word, shown(path));
  }

  auto lines = proposal::apply_proposal(*bundle, installed->second, looked_up(args, "--version"),
                                        publish::today_date_text(), feed, official_key());
  if (!lines) return failure(std::move(lines).error());
  for (const std::string& line : *lines) out << line << "\n";
  return korvex::ok();
}

}  // namespace korvex_cli
