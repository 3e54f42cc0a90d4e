// The content rules of a read `router.toml`, and two judgements of a router
// against outside facts (a running anti-cheat).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/core/manifest/records.hpp"

namespace korvex_core::manifest {

// Every problem of the manifest, in a fixed order; empty when it is valid.
std::vector<std::string> validate_router_manifest(const RouterManifest& manifest);

// True for exactly m, cm, mm, in, ft and unreal.
bool is_length_unit(std::string_view text);

// Meters per game unit of a `units.length` text; 1.0 for an unknown text.
double meters_per_unit(std::string_view length);

// The text that refuses to attach to a game whose anti-cheat runs, or nothing.
std::optional<std::string> anticheat_refusal(const AntiCheat& anticheat, std::string_view game,
                                             const std::vector<std::string>& running,
                                             const std::vector<std::string>& modules);

// Problems joined with a line feed between neighbours.
std::string join_problems(const std::vector<std::string>& problems);

}  // namespace korvex_core::manifest
