// Every text the kit writes to its log or shows its scripts, written once.
// Templates take their values through fmt.
#pragma once

#include <string_view>

namespace korvex_unreal::texts {

inline constexpr std::string_view LOG_FILE = "korvex_kit.log";
inline constexpr std::string_view DEBUG_FILE = "debug.txt";
// Takes a number and the text. The number is padded to nine characters with three decimals, so
// 12.5 gives "[   12.500] ". The line break is part of the template, so the other texts carry
// none.
inline constexpr std::string_view LOG_LINE = "[{:9.3f}] {}\n";

// The version is also written in the mod object's ModVersion; change both together.
inline constexpr std::string_view LOADED = "Korvex Unreal kit 0.1.0 loaded into process {}";
inline constexpr std::string_view STOPPING = "stopping";
// Logged when the id is empty after its bytes are turned into text; no link is made then.
inline constexpr std::string_view CONNECT_NEEDS_ID = "KorvexKit_Connect needs a game id";
inline constexpr std::string_view LOOKING = "looking for Korvex as `{}`";
inline constexpr std::string_view ANCHOR_BEFORE_CONNECT = "KorvexKit_SetAnchor before KorvexKit_Connect; ignored";
inline constexpr std::string_view ANCHOR_SET = "anchor: Korvex's origin is at {} cm, forward yaw {}°";
inline constexpr std::string_view LUA_LINE = "lua: {}";
inline constexpr std::string_view LUA_REGISTERED = "Lua functions registered for KorvexKit";
inline constexpr std::string_view PANIC = "PANIC in {}: {}";
inline constexpr std::string_view PANIC_WITHOUT_TEXT = "?";

inline constexpr std::string_view NOT_CONNECTING = "Not connecting yet";
// The link's first status, set before its thread starts.
inline constexpr std::string_view STATUS_WAITING_AS = "Waiting for Korvex (as `{}`)";
inline constexpr std::string_view STATUS_CONNECTED = "Connected to Korvex";
// The first value is a phrase without a full stop: with HOST_CLOSED it reads "Korvex closed;
// waiting for it again".
inline constexpr std::string_view STATUS_LOST = "{}; waiting for it again";
inline constexpr std::string_view STATUS_LINE = "status: {}";
inline constexpr std::string_view WAITING = "waiting for Korvex ({})";
inline constexpr std::string_view CONNECTED = "connected to Korvex on {} (Korvex's GPU LUID {})";
inline constexpr std::string_view BAD_MESSAGE = "bad message: {}";
inline constexpr std::string_view IGNORING = "ignoring message {}";
inline constexpr std::string_view OFF_SCREEN = "moved the game's window off-screen (was at {})";
inline constexpr std::string_view OFF_SCREEN_FAILED = "could not move the game's window off-screen: {}";
inline constexpr std::string_view WINDOW_BACK = "moved the game's window back";
inline constexpr std::string_view HOST_CLOSED = "Korvex closed";
inline constexpr std::string_view HOST_SILENT = "Korvex stopped responding";

inline constexpr std::string_view NO_KIT_FOLDER = "can't find the kit's folder";
// Ends in a space because the error text is joined straight on.
inline constexpr std::string_view ROUTER_PREFIX = "router.toml: ";
inline constexpr std::string_view FILE_ERROR = "{}: {}";
inline constexpr std::string_view UNKNOWN_FIELD = "unknown field";
inline constexpr std::string_view INTEGER_RANGE = "the integer {} doesn't fit in 64 bits";

// Logged at the first part the ring refuses. The list's remaining parts are dropped, though
// earlier ones may already have gone out.
inline constexpr std::string_view WORLD_RING_FULL = "world: Korvex's ring is full; entity list {} skipped";
// Stands in for the counters until a first world operation has made the world.
inline constexpr std::string_view WORLD_NOT_STARTED = "world: not started";
// Five counters filled by position: traces, columns sampled, columns held, chunks, lists. All are
// numbers, so a swapped pair would still compile and only read wrongly.
inline constexpr std::string_view WORLD_STATS =
    "world: {} traces, {} columns sampled ({} held), {} chunk messages sent, {} entity lists sent";
inline constexpr std::string_view STATS = "{}; {}";

}  // namespace korvex_unreal::texts
