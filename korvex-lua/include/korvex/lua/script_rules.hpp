// The rules the script API shares, as plain functions: the per-frame log-line
// limit, colour parsing, tool event names, and every text the API shows a
// script (written once here).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvex/lua/runtime.hpp"

namespace korvex_lua {

inline constexpr std::uint32_t LOG_LINES_PER_FRAME = 100;
// What an addon hands the host is bounded per call: a text shown to the
// player (a log line, an error, a toast, a HUD text, a tool's name and
// description, an experience's end) keeps at most TEXT_LIMIT characters and
// is cut with "…"; a name (a signal, a HUD key, an action, a game, a tool's
// id) longer than NAME_LIMIT bytes is refused. The per-frame quotas bound
// their count, and an addon keeps at most TOOLS_PER_ADDON tools.
inline constexpr std::size_t TEXT_LIMIT = 2000;  // characters
inline constexpr std::size_t NAME_LIMIT = 256;   // bytes
inline constexpr std::size_t TOOLS_PER_ADDON = 64;

// Default prop colours, used in turn when a spawn names none.
inline constexpr std::array<Vec3, 5> DEFAULT_PALETTE{{{0xe8 / 255.0f, 0x60 / 255.0f, 0x4c / 255.0f},
                                                      {0xf2 / 255.0f, 0xb1 / 255.0f, 0x34 / 255.0f},
                                                      {0x4f / 255.0f, 0xb4 / 255.0f, 0x77 / 255.0f},
                                                      {0x3a / 255.0f, 0x86 / 255.0f, 0xff / 255.0f},
                                                      {0x9b / 255.0f, 0x5d / 255.0f, 0xe5 / 255.0f}}};

inline constexpr const char* HOOK_ADD_USAGE =
    "hook.add needs an event name, a name for your hook and a function, e.g. hook.add(\"Korvex.KeyPressed\", "
    "\"my_hook\", function(key) ... end)";
inline constexpr const char* TOOL_DEFINE_USAGE =
    "Korvex.Tool.define needs an id and a table with onFire, e.g. Korvex.Tool.define(\"carrot_launcher\", { name = "
    "\"Carrot Launcher\", onFire = function(pos, normal, entity) ... end })";
inline constexpr const char* NEAR_USAGE =
    "Korvex.Entities.near needs a position and a radius, e.g. near(Korvex.Player.eyePos(), 10)";
inline constexpr const char* STEER_USAGE =
    "Korvex.Entities.steer needs an entity id and a position, e.g. steer(e.id, Vector(0, 0, 5))";

std::string request_quota_text(std::string_view function, std::uint32_t limit);
std::string prop_quota_text(std::uint32_t limit);
std::string prop_error_text(std::string_view phrase);
std::string tool_id_text(std::string_view id);
std::string tool_quota_text(std::size_t limit);
// "(more than {} lines this frame; the rest are skipped)" with the line limit.
std::string lines_skipped_text();
// "Korvex.Tool:<id>", with ":alt" for the alternate fire.
std::string tool_event(std::string_view id, bool alt);

// A colour name of the table or "#rgb" / "#rrggbb"; components 0..1.
std::optional<Vec3> parse_color(std::string_view text);

// The text cut after `limit` characters (Unicode scalar values; an
// ill-formed byte counts as one) with "…" appended, or whole when it has
// no more.
std::string cut_text(std::string_view text, std::size_t limit = TEXT_LIMIT);

// Appends a script's log line under the per-frame line limit and the length limit.
void push_script_log(AddonGuard& guard, HostState& host, const std::string& addon, std::string text, bool is_error);

}  // namespace korvex_lua
