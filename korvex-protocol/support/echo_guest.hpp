// A guest that answers everything the host sends: the other process of the
// two-process tests, the demo and the benchmark.
//
// It claims the host's offer for its game id, opens the channel, describes one
// layer (generation 1, three buffers) and then, on every pass: beats; answers
// each Unknown message of kind ECHO_REQUEST with the same bytes under
// ECHO_REPLY, a Query with a QueryReply of the same text, a Spawn with Spawned
// and an ActionResult (unsent answers wait for room, in order); obeys Sleep and Wake;
// copies the newest Camera id into its View and the newest InputState id into
// its Pose; publishes a picture into a free buffer whenever it can. It ends
// when the host state becomes 4, or the host heartbeat stands still for 10 s.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace korvex_protocol::support {

inline constexpr std::uint32_t ECHO_REQUEST = 0x7001;
inline constexpr std::uint32_t ECHO_REPLY = 0x7002;
inline constexpr std::uint32_t DEMO_GENERATION = 1;

struct EchoGuestOptions {
  std::string discovery_name;
  std::string game_id;
  // Progress lines; empty: quiet.
  std::function<void(const std::string&)> log;
};

// The process's exit code: 0 after the host said it was exiting, 2 when the
// offer or channel could not be had within 20 s, 3 when the host stopped
// answering.
int run_echo_guest(const EchoGuestOptions& options);

}  // namespace korvex_protocol::support
