// The showcase's run on the engine stand-in, for the tests that meet the test
// guest in a real process: a stage with a guest view, mock_guest started
// against it, frames until the view shows the guest, the pictures and the
// bench report saved, one question asked, the walkers and the ramp awaited;
// each step's lines go to the output and its failure ends the run. (The
// two-game scenario is run_scenario's, scenario.cpp.)
#include "korvex/showcase/showcase.hpp"

#include <cmath>
#include <iostream>
#include <system_error>

#include "godot/class_db.hpp"
#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "korvex/showcase/png.hpp"
#include "korvex/testing/child_process.hpp"

namespace korvex_showcase {
namespace {

using korvex_testing::ChildProcess;
using namespace std::chrono_literals;

// Has the same text as PRINT_PREFIX in stage.cpp, so the run's own lines and the addons' printed
// requests carry one mark; change both together.
constexpr std::string_view PREFIX = "[showcase] ";
constexpr std::string_view COLOUR_FILE = "mock_guest.png";
constexpr std::string_view DEPTH_FILE = "mock_guest_depth.png";
// Sits inside options.out and is removed at the end of a successful run; a run that returns an
// error leaves it in place.
constexpr std::string_view PROJECT_FOLDER = "project";

std::string guest_never_showed(const std::string& status) {
  return "mock_guest showed no picture (the view says: " + status + ")";
}
std::string guest_ended(int code) { return "mock_guest ended early with exit code " + std::to_string(code); }
std::string no_answer(std::string_view query) { return "mock_guest did not answer \"" + std::string(query) + "\""; }
constexpr std::string_view GUEST_STAYED = "mock_guest did not end when the host exited";
constexpr std::string_view NO_PICTURE = "the view shows no picture";
constexpr std::string_view NO_WALKERS = "mock_guest's walkers never reached the entity registry";
constexpr std::string_view NO_RAMP = "mock_guest's ramp never became bodies of the collision hub";
constexpr std::string_view BENCH_TITLE = "Korvex showcase";
constexpr std::string_view BENCH_GAME = "mock_guest";
// The bench is told the folder but not these two file names. The run looks for them afterwards, so
// they have to match what the bench writes.
constexpr std::string_view BENCH_CSV = "bench.csv";
constexpr std::string_view BENCH_SUMMARY = "summary.txt";
constexpr std::string_view NO_BENCH_REPORT = "the bench wrote no report";

// With 3 entities, 1 list and 0 refused this gives: entity source "name": 3 entities (1 lists, 0
// refused). The caller adds the line end.
std::string registry_line(const EntitySourceCount& source) {
  return std::string(PREFIX) + "entity source \"" + source.name + "\": " + std::to_string(source.entities) +
         " entities (" + std::to_string(source.lists) + " lists, " + std::to_string(source.refused) + " refused)";
}

// std::endl flushes after each line, so what was printed is already out if a later step stalls.
void print_lines(std::ostream& out, const std::vector<std::string>& lines) {
  for (const auto& line : lines) out << line << std::endl;
}

}  // namespace

// Locals go in reverse order, so on an early return the guest's ChildProcess is destroyed before
// the stage it was started against.
korvex::Result<ShowcaseReport, std::string> run_showcase(const ShowcaseOptions& options, std::ostream& out) {
  std::error_code error;
  std::filesystem::create_directories(options.out, error);
  if (error) return korvex::Err(options.out.string() + ": " + error.message());
  const std::filesystem::path project = options.out / PROJECT_FOLDER;

  // Game id, entities source and collision source all get SHOWCASE_GAME, so the stage builds view,
  // registry and hub, and has_walkers below can find the source by that name.
  auto stage = Stage::open({options.library, std::string(SHOWCASE_GAME), project, std::string(SHOWCASE_GAME),
                            options.addons, std::string(SHOWCASE_GAME)});
  if (!stage) return korvex::Err(stage.error());
  Stage& host = **stage;
  // One frame before the guest starts, so that what the scene prints while coming up stands ahead
  // of the "starting" line.
  host.frame();
  print_lines(out, host.new_output());

  out << PREFIX << "starting " << options.guest << '\n';
  auto child = ChildProcess::start(options.guest, {"--game-id", std::string(SHOWCASE_GAME), "--no-window", "--npcs",
                                                   std::string(WALKERS_AT), "--ramp", std::string(RAMP_AT)});
  if (!child) return korvex::Err(child.error());
  ChildProcess guest = std::move(*child);

  // Filled by the wait's condition as a side effect. The || chain polls the guest when the view
  // neither shows a picture nor reports a link error; if the guest ended with code 3, this holds 3
  // and the wait stops at once instead of using up the patience.
  std::optional<int> ended;
  host.frames_until(
      [&] { return host.showing() || host.link_state() == "error" || (ended = guest.wait_for(0ms)).has_value(); },
      options.patience);
  print_lines(out, host.new_output());
  if (ended) return korvex::Err(guest_ended(*ended));
  // The result of frames_until is not used, because it cannot tell the outcomes apart: a link
  // error and a timeout both arrive here, and the view's status text explains which.
  if (!host.showing()) return korvex::Err(guest_never_showed(host.status()));
  // A bench measures the run: the host, the guest's process and its pictures.
  auto* bench = static_cast<godot::Node*>(godot::ClassDB::instantiate("KorvexBench"));
  host.tree().get_root()->add_child(bench);
  bench->set("title", godot::String(BENCH_TITLE));
  bench->set("interval_s", 0.25);
  bench->call("watch", godot::String(BENCH_GAME), host.view());
  bench->call("start");
  host.run_for(options.run_for);
  // stop gets the folder for the report files and returns the summary text, which is printed once
  // both files are found.
  const std::string summary = godot::String(bench->call("stop", godot::String(options.out.string()))).utf8();

  ShowcaseReport report;
  auto picture = host.picture();
  if (!picture) return korvex::Err(std::string(NO_PICTURE));
  report.width = picture->width;
  report.height = picture->height;
  report.frames_shown = host.frames_shown();
  report.colour_png = options.out / COLOUR_FILE;
  if (auto written = write_rgba_png(report.colour_png, picture->width, picture->height, picture->rgba); !written)
    return korvex::Err(written.error());
  // A picture without depth is no failure: report.depth_png stays unset and no second file is
  // written.
  if (!picture->depth.empty()) {
    report.depth_png = options.out / DEPTH_FILE;
    auto grey = depth_to_grey(picture->depth);
    if (auto written = write_grey_png(*report.depth_png, picture->width, picture->height, grey); !written)
      return korvex::Err(written.error());
  }
  report.bench_csv = options.out / BENCH_CSV;
  report.bench_summary = options.out / BENCH_SUMMARY;
  // With an error code, exists returns false when the check itself fails, so that counts as a
  // missing report too.
  if (!std::filesystem::exists(report.bench_csv, error) || !std::filesystem::exists(report.bench_summary, error))
    return korvex::Err(std::string(NO_BENCH_REPORT));
  out << PREFIX << "bench: wrote " << report.bench_csv.string() << " and " << report.bench_summary.string() << '\n'
      << summary;
  out << PREFIX << "the view showed " << report.frames_shown << " pictures of " << picture->width << "x"
      << picture->height << '\n';

  const std::int64_t id = host.query(std::string(INFO_QUERY));
  std::optional<QueryReply> reply;
  // An id of 0 means the question was not sent, and the || then skips the wait. Otherwise the
  // condition stores the reply as it polls. A refused reply still counts as an answer and is
  // printed as such.
  if (id == 0 || !host.frames_until([&] { return (reply = host.query_reply(id)).has_value(); }, options.patience))
    return korvex::Err(no_answer(INFO_QUERY));
  report.info = *reply;
  out << PREFIX << "asked \"" << INFO_QUERY << "\", mock_guest answered " << (reply->ok ? "" : "(refused) ")
      << reply->text << '\n';

  // A source that is listed but still has 0 entities does not end the wait.
  auto has_walkers = [&] {
    for (const auto& source : host.entity_sources())
      if (source.name == SHOWCASE_GAME && source.entities > 0) return true;
    return false;
  };
  if (!host.frames_until(has_walkers, options.patience)) return korvex::Err(std::string(NO_WALKERS));
  report.entity_sources = host.entity_sources();
  for (const auto& source : report.entity_sources) out << registry_line(source) << '\n';

  // The picture is taken: a camera by the ramp lets the hub build its chunks as bodies.
  host.place_camera(HUB_CAMERA[0], HUB_CAMERA[1], HUB_CAMERA[2]);
  if (!host.frames_until([&] { return host.imported_chunks() > 0; }, options.patience))
    return korvex::Err(std::string(NO_RAMP));
  report.collision_stats = host.collision_stats().value_or("");
  out << PREFIX << "collision hub: " << report.collision_stats << '\n';

  // Taking the view out of the scene is the guest's cue to end; nothing here stops the process.
  // The output is read afterwards so that it includes what leaving printed.
  host.leave();
  print_lines(out, host.new_output());
  auto code = guest.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(options.patience));
  if (!code) return korvex::Err(std::string(GUEST_STAYED));
  // A nonzero code does not fail the run; it is handed to the caller in the report.
  report.guest_exit = *code;
  out << PREFIX << "mock_guest ended with exit code " << *code << '\n';
  // The stage closes before its project folder is deleted, and host must not be used after this
  // line. The error of remove_all is ignored, so a leftover folder does not spoil a finished run.
  stage->reset();
  std::filesystem::remove_all(project, error);
  return korvex::Ok(std::move(report));
}

}  // namespace korvex_showcase
