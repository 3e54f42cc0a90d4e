// Compatibility reports (report_compat): the report is stored on this PC on
// the calling thread, then, when the player switched reports on, sent by one
// detached thread that prints its failure and hands nothing back.
#include "sessions/compat.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>

#include "korvex/content/hub/compat.hpp"
#include "korvex/core/games/detect.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/session/settings.hpp"
#include "korvex/host/sessions/games.hpp"
#include "korvex/win/http.hpp"
#include "sessions/sessions.hpp"
#include "sessions/texts.hpp"
#include "sessions/values.hpp"

namespace korvex_godot::sessions {

namespace hub = korvex_content::hub;
namespace kg = korvex_core::games;
namespace kr = korvex_core::registry;
namespace hs = korvex_host::sessions;

namespace {

// Only the detached thread in send waits this long, so a slow server doesn't hold up the caller of
// report_compat.
constexpr std::chrono::seconds SEND_LIMIT{15};
// The report endpoint's answer is never read: a few words at most.
constexpr std::uint64_t ANSWER_CAP = 64 << 10;
// An address made up of nothing but these characters counts as no address, so a setting of two
// spaces sends nothing, the same as an empty one.
constexpr std::string_view BLANKS = " \t\r\n\v\f";

// Takes both strings by value because the thread can outlive the call that started it. An
// exception that leaves a thread's function ends the whole program, so post_json's exceptions are
// caught here as well as its error result.
void send(std::string url, std::string body) noexcept {
  try {
    auto sent = korvex_win::http::post_json(url, body, SEND_LIMIT, ANSWER_CAP);
    if (!sent) godot::UtilityFunctions::print(gstr(texts::couldnt_send_report(sent.error())));
  } catch (const std::exception& e) {
    godot::UtilityFunctions::print(gstr(texts::couldnt_send_report(e.what())));
  } catch (...) {
  }
}

}  // namespace

std::string compat_text(const korvex_core::manifest::RouterInfo* router, const std::vector<kg::SteamGame>& steam,
                        const kg::MyGame& game, const std::vector<hub::Report>& reports) {
  if (!router) return {};
  // Has to be worked out by the same build_id call as in report_compat. With any other recipe the
  // stored reports would no longer match the installed build.
  std::string build = kg::build_id(*router, steam, game.location);
  return hub::last_time_text(hub::find_report(reports, router->id, router->version, build));
}

void report_compat(const String& router, bool works, const String& detail, const String& routers_dir,
                   const String& tools_dir) {
  auto loaded = kr::load_installed_routers(path_of(routers_dir));
  // A failed load becomes an empty registry, so the router isn't found below and the call ends
  // without storing or sending anything.
  kr::RouterRegistry registry = loaded ? std::move(*loaded) : kr::RouterRegistry{};
  const korvex_core::manifest::RouterInfo* found = kr::find_installed_router(registry, router.utf8());
  if (!found) return;
  const korvex_core::manifest::RouterInfo info = *found;
  hs::GameLocations where = hs::game_locations(routers_dir.utf8(), tools_dir.utf8());
  // Stays empty when the router's game isn't detected. The report is still made, with a build id
  // worked out without a location.
  std::optional<std::filesystem::path> location;
  auto games = hs::detect_games(registry, where);
  if (const kg::MyGame* game = hs::game_of_router(games, info.id)) location = game->location;
  hub::Report report =
      hub::new_report(info.id, info.version, kg::build_id(info, where.steam_games, location), works, detail.utf8());
  // A failed write only warns. The code carries on, so the report can still be sent.
  if (auto added = hub::append_report(hub::compat_reports_path(), report); !added)
    WARN_PRINT(gstr(texts::compat_line(added.error())));

  auto settings_file = korvex_core::session::settings_path();
  korvex_core::session::Settings settings = settings_file ? korvex_core::session::load_settings(*settings_file).settings
                                                          : korvex_core::session::default_settings();
  if (!settings.compat_reports) return;
  if (settings.report_url.find_first_not_of(BLANKS) == std::string::npos) return;
  try {
    // The JSON is made on the calling thread before the new one starts, and std::thread keeps its
    // own copies of both strings, so nothing here refers to locals that are gone once this
    // function returns.
    std::thread(send, settings.report_url, hub::report_to_json(report)).detach();
  } catch (const std::system_error& e) {
    // The report stays stored; it just isn't sent.
    godot::UtilityFunctions::print(gstr(texts::couldnt_send_report(e.what())));
  }
}

}  // namespace korvex_godot::sessions
