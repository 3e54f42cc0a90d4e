// The addon runtime: every Lua addon of one KorvexLua node, each in a
// sandboxed state of its own, and the host data the script API reads and
// writes.
//
//   AddonRuntime runtime(folder, limits);
//   runtime.reload();                       // loads the addon folders
//   runtime.update_entities(entities);      // fires the entity events
//   runtime.step(delta);                    // "Korvex.Think", "Korvex.Signal"
//   for (auto& line : runtime.take_log()) ...
//   for (auto& request : runtime.take_requests()) ...
//
// Scripts never run outside a deadline: the top-level chunk has `load_limit`,
// one event's handlers of one addon together `hook_limit`; an addon past its
// deadline or its memory limit is stopped and its state closed. Problems of
// addons become log lines with the error flag, never errors of the caller.
// A handler that fails the same way again and again is logged in full once,
// and then, at most once every REPEAT_INTERVAL of the runtime's clock, how
// many times it failed so since; a failure of another text is logged at once.
// One thread at a time; the runtime keeps a watchdog thread of its own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvex_lua {

using Vec3 = std::array<float, 3>;
using Clock = std::chrono::steady_clock;

// The limits every addon is held to. The defaults are the addons' limits
// wherever they run; a host hands this record down as it is, and only tests
// and benchmarks set other values.
struct RuntimeLimits {
  Clock::duration load_limit = std::chrono::milliseconds(250);
  Clock::duration hook_limit = std::chrono::milliseconds(50);
  std::size_t memory_limit = 64u << 20;
  std::uint32_t props_per_frame = 32;
  std::uint32_t requests_per_frame = 64;
};

// The per-state accounting shared by the runtime, the interrupt and the API.
struct AddonGuard {
  std::optional<Clock::time_point> deadline;
  std::uint32_t interrupt_ticks = 0;
  std::uint32_t props = 0;
  std::uint32_t requests = 0;
  std::uint32_t log_lines = 0;
  bool stopped = false;
};

struct LogLine {
  std::string addon;
  std::string text;
  bool is_error = false;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

namespace request {
struct PropSpawn {
  std::uint64_t id = 0;
  std::uint8_t shape = 0;  // 0 box, 1 sphere, 2 cylinder
  Vec3 position{};
  Vec3 color{};
  Vec3 velocity{};
};
struct EntityAction {
  std::string action;
  std::uint64_t entity = 0;
  std::array<float, 8> args{};
};
struct Steer {
  std::uint64_t entity = 0;
  Vec3 target{};
};
struct GameSleep {
  std::string name;
  bool sleep = false;
};
struct Toast {
  std::string addon;
  std::string text;
  float seconds = 3;
};
struct HudText {
  std::string addon;
  std::string key;
  std::optional<std::string> text;
};
struct Signal {
  std::string name;
};
struct Finish {
  std::string addon;
  std::string text;
  bool won = false;
};
}  // namespace request

using ScriptRequest = std::variant<request::PropSpawn, request::EntityAction, request::Steer, request::GameSleep,
                                   request::Toast, request::HudText, request::Signal, request::Finish>;

struct ScriptEntity {
  std::string source;
  std::string kind;
  std::string name;
  std::uint64_t id = 0;
  Vec3 pos{};
  float health = 0;
  float max_health = 0;
  std::uint32_t team = 0;
};

struct BlockEntry {
  std::string instance;
  std::string name;
  std::string kind;
  std::string router;
  std::vector<std::string> actions;
};

struct ToolEntry {
  std::string addon;
  std::string id;
  std::string name;
  std::string description;
  bool has_alt_fire = false;
  friend bool operator==(const ToolEntry&, const ToolEntry&) = default;
};

// An entity id as a hook argument: an integer in the script, as in entity tables.
struct EntityId {
  std::uint64_t value = 0;
};

// One argument of a hook event.
using HookArg = std::variant<std::monostate, std::string, double, Vec3, bool, ScriptEntity, EntityId>;

enum class AddonStatus { running, failed, stopped };

struct AddonInfo {
  std::string name;
  AddonStatus status = AddonStatus::running;
  std::string message;
};

// What the script API reads and writes, shared by the runtime and every state.
struct HostState {
  std::vector<ScriptRequest> requests;
  std::vector<LogLine> log;
  std::vector<ScriptEntity> entities;  // by id
  std::vector<BlockEntry> blocks;
  std::vector<std::string> signals;
  std::vector<ToolEntry> tools;
  std::uint64_t last_prop_id = 0;
  Vec3 eye{0, 0, 0};
  Vec3 aim{0, 0, -1};

  void push_log(std::string addon, std::string text, bool is_error) {
    log.push_back({std::move(addon), std::move(text), is_error});
  }
};

class AddonState;
namespace detail {
class Watchdog;
}

class AddonRuntime {
 public:
  // `now` is the clock the counts of repeated failures go by (tests give one
  // of their own); the limits go by the steady clock whatever it is.
  AddonRuntime(std::filesystem::path addons_dir, RuntimeLimits limits,
               std::function<Clock::time_point()> now = &Clock::now);
  ~AddonRuntime();
  AddonRuntime(const AddonRuntime&) = delete;
  AddonRuntime& operator=(const AddonRuntime&) = delete;

  void set_only(std::vector<std::string> names);
  std::uint64_t reload();
  void step(double delta);
  void fire(const std::string& event, const std::vector<HookArg>& args);
  void update_entities(std::vector<ScriptEntity> entities);
  void set_player(Vec3 eye, Vec3 aim);
  void set_blocks(std::vector<BlockEntry> blocks);
  // Text addons, (name, Lua source) pairs. A source past MAX_SOURCE_BYTES is
  // refused by its size: no more than one byte past the cap is read of it.
  void set_sources(const std::vector<std::pair<std::string, std::string>>& sources);
  void send_signal(const std::string& name);
  bool fire_tool(const std::string& id, bool alt, Vec3 pos, Vec3 normal, std::optional<std::uint64_t> entity);
  std::vector<AddonInfo> addons() const;
  std::vector<ToolEntry> tools() const;
  std::vector<ScriptRequest> take_requests();
  std::vector<LogLine> take_log();

  const HostState& host() const noexcept { return *host_; }

 private:
  // A failure logged in full, and how many times it came again since its
  // last line.
  struct Repeat {
    std::string text;  // as logged
    std::uint64_t count = 0;
    Clock::time_point reported;  // of its last line
    Clock::time_point seen;      // last time it came
  };
  struct Addon {
    AddonStatus status = AddonStatus::running;
    std::string message;
    std::unique_ptr<AddonState> state;
    std::uint64_t fingerprint = 0;
    std::uint32_t failures = 0;   // lines of failed handlers since the last step
    std::vector<Repeat> repeats;  // at most REPEATS_KEPT, the latest seen
  };
  struct Outcome;

  void load_addon(const std::string& name, std::uint64_t fingerprint);
  Outcome start_addon(const std::string& name, const std::string& text, const std::string& chunk_name);
  void log_failure(const std::string& name, Addon& addon, const std::string& text);
  void push_failure(const std::string& name, Addon& addon, std::string line);
  void report_repeat(const std::string& name, Addon& addon, Repeat& repeat, Clock::time_point now);
  // The counts not yet logged: those due at `now`, or, with no time, all.
  void report_repeats(const std::string& name, Addon& addon, std::optional<Clock::time_point> now);
  bool is_running(const std::string& name) const;

  std::filesystem::path addons_dir_;
  std::optional<std::vector<std::string>> only_;
  RuntimeLimits limits_;
  std::shared_ptr<HostState> host_;
  std::map<std::string, Addon> addons_;
  std::map<std::string, std::string> sources_;
  double poll_timer_ = 0.5;
  std::function<Clock::time_point()> now_;
  std::unique_ptr<detail::Watchdog> watchdog_;  // stops runs past their deadline
};

// The texts the runtime logs.
inline constexpr const char* FIX_ADDON = "Fix the addon and save; Korvex reloads it automatically.";

// An addon's source (its init.lua, or the text of a text addon) of more than
// this is refused before it is compiled, and an init.lua is never read past
// it: compiling is one step that no time limit interrupts, and the slowest
// source of this size to compile takes a fraction of the load limit (the
// biggest real addons are a few kilobytes). The same as a device template.
inline constexpr std::size_t MAX_SOURCE_BYTES = std::size_t{1} << 20;
// "{name} is bigger than 1 MB, the most an addon's source may hold".
std::string source_too_big_text(std::string_view name);

// A handler's failure of the same text is counted, not logged again, for
// this long after its last line. An addon keeps the texts (cut as logged)
// of this many failures at once, a new one in place of the one seen longest
// ago (whose count not yet said is logged then): an addon that fails in
// more ways than that every frame has its failures logged as they come,
// under the per-frame line limit.
inline constexpr Clock::duration REPEAT_INTERVAL = std::chrono::seconds(1);
inline constexpr std::size_t REPEATS_KEPT = 32;
// "repeated {} times: {}" (the count, "1 time" for one; the failure's text).
std::string repeated_failure_text(std::uint64_t times, std::string_view failure);

}  // namespace korvex_lua
