// Compatibility reports: stored on the calling thread, then sent by one
// detached thread that prints its failure and hands nothing back.
#include "korvex/host/sessions/compat.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "korvex/base/text.hpp"
#include "korvex/content/hub/compat.hpp"
#include "korvex/core/games/detect.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/session/settings.hpp"
#include "korvex/host/sessions/games.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/network/http.hpp"

namespace korvex_host::sessions {

namespace hub = korvex_content::hub;
namespace kg = korvex_core::games;
namespace ks = korvex_core::setup;
namespace kr = korvex_core::registry;

namespace {

// Looks up how a router did last time and records new verdicts. Both sides identify a case by
// router id, router version and the game's build, with the build worked out by the same function,
// so a stored report can be found again. A new report is stored before the settings are read, and
// sending depends on those settings, so a report that is switched off or fails to send doesn't
// touch the stored copy.
constexpr std::chrono::seconds SEND_LIMIT{15};
// The report endpoint's answer is never read: a few words at most.
constexpr std::uint64_t ANSWER_CAP = 64 << 10;

std::string compat_line(std::string_view text) { return fmt::format("[compat] {}", text); }
std::string couldnt_send_report(std::string_view error) {
  return fmt::format("[compat] couldn't send a report: {}", error);
}

// This is all the detached thread runs, and an exception leaving a thread ends the program. One
// thrown by the post is therefore turned into a printed line, or dropped if it carries no text.
void send(const std::string& url, const std::string& body, const LineSink& print) noexcept {
  try {
    auto sent = korvex_platform::http::post_json(url, body, SEND_LIMIT, ANSWER_CAP);
    if (!sent) print(couldnt_send_report(sent.error()));
  } catch (const std::exception& e) {
    print(couldnt_send_report(e.what()));
  } catch (...) {
  }
}

}  // namespace

// Without a router there is nothing to look up, so the text is empty.
std::string compat_text(const korvex_core::manifest::RouterInfo* router, const std::vector<kg::SteamGame>& steam,
                        const ks::MyGame& game, const std::vector<hub::Report>& reports) {
  if (!router) return {};
  std::string build = kg::build_id(*router, steam, game.location);
  return hub::last_time_text(hub::find_report(reports, router->id, router->version, build));
}

void report_compat(std::string_view router, bool works, std::string_view detail, std::string_view routers_dir,
                   std::string_view tools_dir, const CompatLines& lines) {
  auto loaded = kr::load_installed_routers(korvex_platform::files::path_from_utf8(routers_dir));
  // A failed load leaves an empty registry, so the router isn't found and the call ends without
  // storing or sending anything.
  kr::RouterRegistry registry = loaded ? std::move(*loaded) : kr::RouterRegistry{};
  const korvex_core::manifest::RouterInfo* found = kr::find_installed_router(registry, router);
  if (!found) return;
  const korvex_core::manifest::RouterInfo info = *found;
  GameLocations where = game_locations(routers_dir, tools_dir);
  // Stays empty when the game isn't detected; the report is still made, with the build worked out
  // without a folder.
  std::optional<std::filesystem::path> location;
  auto games = detect_games(registry, where);
  if (const ks::MyGame* game = game_of_router(games, info.id)) location = game->location;
  hub::Report report = hub::new_report(info.id, info.version, kg::build_id(info, where.steam_games, location), works,
                                       std::string(detail));
  // A report that can't be stored gives a warning, but it may still be sent.
  if (auto added = hub::append_report(hub::compat_reports_path(), report); !added)
    lines.warning(compat_line(added.error()));

  // With no settings path the defaults decide whether anything is sent.
  auto settings_file = korvex_core::session::settings_path();
  korvex_core::session::Settings settings = settings_file ? korvex_core::session::load_settings(*settings_file).settings
                                                          : korvex_core::session::default_settings();
  if (!settings.compat_reports) return;
  if (korvex_base::text::trim(settings.report_url).empty()) return;
  try {
    // The thread may outlive this call, so it takes its own copies of the address, the body and
    // the print function. Nobody joins it, so whatever `print` refers to must stay alive until the
    // send is over.
    std::thread([url = settings.report_url, body = hub::report_to_json(report), print = lines.print]() noexcept {
      send(url, body, print);
    }).detach();
  } catch (const std::system_error& e) {
    // The report stays stored; it just isn't sent.
    lines.print(couldnt_send_report(e.what()));
  }
}

}  // namespace korvex_host::sessions
