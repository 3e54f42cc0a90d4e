// The test guest's command line.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include "korvex/protocol/records.hpp"
#include "korvex/result.hpp"

namespace korvex_mock_guest {

using korvex_protocol::Vec3;

inline constexpr std::string_view USAGE =
    "mock-guest [--game-id ID] [--discovery NAME] [--fps N] [--cube X,Y,Z] [--size S] [--ramp X,Y,Z] "
    "[--npcs X,Y,Z] [--npc-count N] [--npc-kind KIND] [--no-window] [--frames N] [--log FILE] [--standalone]\n";

// The walkers' entity kind unless --npc-kind names another (one a router's
// entity rule can name, for a router that binds them).
inline constexpr std::string_view DEFAULT_NPC_KIND = "fake.npc";

struct MockGuestOptions {
  std::optional<std::uint64_t> frames;
  std::string game_id = "fake.cube";
  std::string discovery = "Local\\Korvex_Discovery";
  std::optional<Vec3> ramp;
  std::optional<Vec3> npcs;
  std::uint64_t npc_count = 3;
  std::string npc_kind{DEFAULT_NPC_KIND};
  float fps = 60.0f;
  Vec3 cube{0.0f, 1.0f, -4.0f};
  float size = 1.0f;
  bool window = true;
  bool standalone = false;
};

// What the command line asks for: run with these options, or show the usage.
struct Parsed {
  bool help = false;
  MockGuestOptions options;
};

// Reads the arguments after the program path. A later option replaces an
// earlier one; "-h"/"--help" ends the reading at once. `--log FILE` opens the
// log file as a side effect (the first one wins). The error is the stop message.
korvex::Result<Parsed, std::string> parse_options(std::span<const std::string> args);

// A 32-bit float in decimal or exponent notation, "inf" and "nan" included.
korvex::Result<float, std::string> parse_f32(std::string_view text);
// An unsigned 64-bit decimal integer with an optional leading "+".
korvex::Result<std::uint64_t, std::string> parse_u64(std::string_view text);
// "X,Y,Z": the first three comma-separated pieces as floats; further pieces ignored.
korvex::Result<Vec3, std::string> parse_xyz(std::string_view text);

}  // namespace korvex_mock_guest
