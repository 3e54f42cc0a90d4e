// The conformance run of `router conform`: the tool takes the host's place
// (the discovery table, one channel for the router's game, its adapter, the
// offer), optionally starts the game by its launch recipe, waits for it, then
// judges each port the router gives in a 10 s window, measures how far its
// picture lags behind the host's camera, tries requests it can't do, its
// actions, possession, and sleep and wake, and ends (host state exiting, a
// started game given 3 s, then terminated). Every judgement is one check
// line, in a fixed order; an error (a host already running, a channel that
// can't be made, a game that can't start) ends the run without lines.
//
//   ConformanceOptions options{.start = true, .wait = 20};
//   auto lines = run_conformance_tests(folder, manifest, options);
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "korvex/cli/conform/conformance_host.hpp"
#include "korvex/tooling/conformance/check_lines.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/result.hpp"

namespace korvex_cli::conform {

using Seconds = std::chrono::duration<double>;

// How long each window of the run lasts (the standard lengths by default;
// tests shorten them).
struct ConformanceWindows {
  Clock::duration ports = std::chrono::seconds(10);
  Clock::duration held_still = std::chrono::seconds(1);
  Clock::duration lag = std::chrono::seconds(8);
  Clock::duration collision_lag = std::chrono::seconds(8);
  Clock::duration after_probes = std::chrono::seconds(5);
  Clock::duration finding_entity = std::chrono::milliseconds(1500);
  Clock::duration spawn_try = std::chrono::milliseconds(500);
  Clock::duration spawn_search = std::chrono::seconds(10);
  Clock::duration action_answers = std::chrono::seconds(3);
  Clock::duration possessed_still = std::chrono::seconds(2);
  Clock::duration holding_forward = std::chrono::milliseconds(1500);
  Clock::duration released = std::chrono::milliseconds(500);
  Clock::duration given_back = std::chrono::milliseconds(300);
  Clock::duration before_suspend = std::chrono::milliseconds(300);
  Clock::duration suspended = std::chrono::seconds(3);
  Clock::duration after_wake = std::chrono::seconds(15);
};

struct ConformanceOptions {
  bool start = false;
  float wait = 120;  // seconds; finite, not negative
  std::string discovery{korvex_protocol::names::DISCOVERY_NAME};
  ConformanceWindows windows;
  // Given each line once it is decided, in order, before the run waits on
  // the game again (and the last ones before the run ends); none when unset.
  std::function<void(const korvex_tooling::conformance::CheckLine&)> decided;
};

// "{} (is Korvex running? Close it first)"
std::string host_running_text(std::string_view error);

// The lines of a run, and whether the game connected at all: a run that
// never saw its game tested nothing of it.
struct ConformanceRun {
  korvex_tooling::conformance::CheckReport lines;
  bool game_connected = false;
};

korvex::Result<ConformanceRun, std::string> run_conformance_tests(const std::filesystem::path& folder,
                                                                  const korvex_core::manifest::RouterManifest& manifest,
                                                                  const ConformanceOptions& options);

// Whether a block gives a port kind: a `gives` text equal to the kind, or
// with the kind before its first ':'.
bool block_gives_port(const korvex_core::manifest::BlockManifest& block, std::string_view kind);
const korvex_core::manifest::BlockManifest* first_block_giving(const korvex_core::manifest::RouterManifest& manifest,
                                                               std::string_view kind);
// Metres per unit of a router's `units.length`: cm and unreal 0.01, mm
// 0.001, in 0.0254, ft 0.3048, anything else 1.
float meters_per_unit(std::string_view length);

// ---- the interactive checks, in the order the run calls them ----

// Requests no game can do (a spawn, an action, a question); gives whether
// their window counted frames.
bool check_probe_requests(ConformanceHost& host, korvex_tooling::conformance::CheckReport& lines,
                          const ConformanceWindows& windows);
// The first entities block with "move_to" or "stop" among its actions, and
// the first character block that needs "input" (none when absent).
const korvex_core::manifest::BlockManifest* actions_block(const korvex_core::manifest::RouterManifest& manifest);
const korvex_core::manifest::BlockManifest* possession_block(const korvex_core::manifest::RouterManifest& manifest);
void check_block_actions(ConformanceHost& host, const korvex_core::manifest::BlockManifest& block,
                         korvex_tooling::conformance::CheckReport& lines, const ConformanceWindows& windows);
void check_possession(ConformanceHost& host, const korvex_core::manifest::BlockManifest& block,
                      korvex_tooling::conformance::CheckReport& lines, const ConformanceWindows& windows);
void check_sleep_and_wake(ConformanceHost& host, bool frames_expected, korvex_tooling::conformance::CheckReport& lines,
                          const ConformanceWindows& windows);

}  // namespace korvex_cli::conform
