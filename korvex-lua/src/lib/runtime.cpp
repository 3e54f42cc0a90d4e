// The addon runtime: scans the addons folder, loads each addon into a
// sandboxed state of its own (src/api), reloads it when its files or text
// change, unloads it when its folder is gone, and delivers hook events under
// the run-time limits. A source past MAX_SOURCE_BYTES is never compiled (nor
// an init.lua read past it). Problems become log lines; nothing is raised.
#include "korvex/lua/runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "../api/state.hpp"
#include "../api/watchdog.hpp"
#include "korvex/base/keyed_hash.hpp"
#include "korvex/base/siphash.hpp"
#include "korvex/lua/script_rules.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/folder_listing.hpp"
#include "korvex/platform/files/text_file.hpp"

namespace korvex_lua {

// The runtime's handle on one addon's sandboxed state.
class AddonState {
 public:
  // Takes sole ownership of the state. Both operators dereference it without a check, so it must
  // not be null; an addon without a state is shown by a null AddonState pointer in Addon instead.
  explicit AddonState(std::unique_ptr<detail::State> state) : state_(std::move(state)) {}
  detail::State& operator*() noexcept { return *state_; }
  detail::State* operator->() noexcept { return state_.get(); }

 private:
  std::unique_ptr<detail::State> state_;
};

namespace {

namespace fs = std::filesystem;

// The hash is keyed, so results compare only with others made under the same two keys. They are
// kept in memory as fingerprints and tested for equality, nothing more.
std::uint64_t hash_bytes(std::string_view bytes) {
  return korvex_base::siphash13(korvex_base::process_hash_key0(), korvex_base::process_hash_key1(),
                                std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// What an addon folder was loaded from: every file's path, size and time.
std::uint64_t folder_fingerprint(const fs::path& root) {
  // Member order is sort order: path first, then size and time.
  struct Record {
    std::string path;
    std::uintmax_t size;
    std::int64_t time;
    auto operator<=>(const Record&) const = default;
  };
  std::vector<Record> records;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    // Moved out before the pop, because the callback below pushes onto the same vector and a
    // reference into it could dangle.
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    // A folder that can't be listed is passed over; links (symbolic links,
    // junctions) are recorded, never walked.
    (void)korvex_platform::files::list_folder(folder, [&](const korvex_platform::files::FolderEntry& listed) {
      const fs::path path = folder / listed.name;
      if (listed.kind == korvex_platform::files::EntryKind::folder) {
        stack.push_back(path);
        return;
      }
      std::error_code e2;
      const auto size = fs::is_regular_file(path, e2) ? fs::file_size(path, e2) : 0;
      // On failure this gives the clock's minimum and sets e2, which makes the recorded size 0, so
      // an entry whose time can't be read still yields the same record on the next scan.
      const auto time = fs::last_write_time(path, e2).time_since_epoch().count();
      const auto text = path.u8string();
      records.push_back({std::string(reinterpret_cast<const char*>(text.c_str()), text.size()), e2 ? 0 : size,
                         static_cast<std::int64_t>(time)});
    });
  }
  // A folder lists its entries in no promised order; without the sort an unchanged addon could
  // hash differently and be reloaded.
  std::sort(records.begin(), records.end());
  std::string bytes = std::to_string(records.size());
  for (const Record& r : records) bytes += fmt::format("\n{}\n{}\n{}", r.path, r.size, r.time);
  return hash_bytes(bytes);
}

// Gives an empty string when neither limit was hit, which is how callers tell a stopped addon from
// a plain Lua error. The time limit is tested first, so it names the cause when both apply.
std::string limit_text(const AddonGuard& guard, const detail::CallError& error, const RuntimeLimits& limits,
                       bool loading, const std::string& event) {
  const std::string context = loading ? "while loading" : fmt::format("while handling `{}`", event);
  if (guard.stopped) {
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(loading ? limits.load_limit : limits.hook_limit);
    return fmt::format("it ran for more than {} ms {} without finishing (an endless loop?). {}", limit.count(), context,
                       FIX_ADDON);
  }
  if (error.memory)
    return fmt::format("it used more than {} MB of memory {}. {}", limits.memory_limit / 1048576, context, FIX_ADDON);
  return {};
}

}  // namespace

std::string source_too_big_text(std::string_view name) {
  return korvex_platform::files::bigger_than_text(name, MAX_SOURCE_BYTES) + ", the most an addon's source may hold";
}

// Three repeats of "x" read "repeated 3 times: x", and one reads "repeated 1 time: x".
std::string repeated_failure_text(std::uint64_t times, std::string_view failure) {
  return fmt::format("repeated {} {}: {}", times, times == 1 ? "time" : "times", failure);
}

// What start_addon hands to load_addon. The state is set only when the status stays running;
// otherwise the message says why there is none.
struct AddonRuntime::Outcome {
  AddonStatus status = AddonStatus::running;
  std::string message;
  std::unique_ptr<AddonState> state;
};

// Loads nothing yet: addons start at the first reload, step or set_sources. The HostState is
// shared with each state that start_addon builds, and `now` must be callable, since step calls it
// unchecked.
AddonRuntime::AddonRuntime(std::filesystem::path addons_dir, RuntimeLimits limits,
                           std::function<Clock::time_point()> now)
    : addons_dir_(std::move(addons_dir)),
      limits_(limits),
      host_(std::make_shared<HostState>()),
      now_(std::move(now)),
      watchdog_(std::make_unique<detail::Watchdog>()) {}

// Defined here because deleting through a unique_ptr needs the complete type, and AddonState is
// defined in this source.
AddonRuntime::~AddonRuntime() = default;

// Narrows the folder scan from the next reload on, and text sources are not affected. An empty
// list shuts out every folder, unlike never calling this.
void AddonRuntime::set_only(std::vector<std::string> names) { only_ = std::move(names); }

// Compares a fresh scan with what is loaded, unloads first, then loads what is new or changed. The
// result counts load attempts, failed ones included, but not unloads.
std::uint64_t AddonRuntime::reload() {
  std::map<std::string, std::uint64_t> scanned;
  std::error_code ec;
  fs::directory_iterator it(addons_dir_, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code e2;
      if (!fs::is_regular_file(it->path() / "init.lua", e2)) continue;
      const auto name8 = it->path().filename().u8string();
      const std::string name(reinterpret_cast<const char*>(name8.c_str()), name8.size());
      if (only_ && std::find(only_->begin(), only_->end(), name) == only_->end()) continue;
      scanned.emplace(name, folder_fingerprint(it->path()));
    }
  }
  for (auto a = addons_.begin(); a != addons_.end();) {
    if (!scanned.count(a->first) && !sources_.count(a->first)) {
      // The counts of repeated failures live in the Addon, so they are logged before the entry is
      // erased.
      report_repeats(a->first, a->second, std::nullopt);
      host_->push_log(a->first, "unloaded (its folder is gone)", false);
      a = addons_.erase(a);
    } else {
      ++a;
    }
  }
  std::uint64_t count = 0;
  for (const auto& [name, fingerprint] : scanned) {
    if (sources_.count(name)) continue;  // a text addon of the same name wins
    const auto found = addons_.find(name);
    // A failed or stopped addon keeps its entry and fingerprint, so it is not tried again at each
    // scan, only once its files change.
    if (found == addons_.end() || found->second.fingerprint != fingerprint) {
      load_addon(name, fingerprint);
      ++count;
    }
  }
  return count;
}

// Replaces whatever runs under this name. `name` must not refer to the key inside addons_, because
// the erase below would destroy it while it is still in use.
void AddonRuntime::load_addon(const std::string& name, std::uint64_t fingerprint) {
  if (const auto old = addons_.find(name); old != addons_.end()) report_repeats(name, old->second, std::nullopt);
  // The old state is destroyed before the new chunk runs, so two states of one addon never
  // overlap. `had` is also true after a failed load, so a repaired addon is logged as "reloaded".
  const bool had = addons_.erase(name) > 0;
  Outcome outcome;
  if (const auto source = sources_.find(name); source != sources_.end()) {
    // Lua takes a chunk name that begins with "@" as a file name and shows the rest of it in error
    // positions.
    outcome = start_addon(name, source->second, "@" + name);
  } else {
    const fs::path path = addons_dir_ / fs::u8path(name) / "init.lua";
    const std::string shown = korvex_platform::files::display_path(path);
    auto text = korvex_platform::files::read_at_most(path, MAX_SOURCE_BYTES);
    // Two layers: no `text` means the read failed, while a `text` holding nothing means the file
    // is larger than the cap.
    if (text && *text) {
      outcome = start_addon(name, **text, "@" + name + "/init.lua");
    } else {
      outcome.status = AddonStatus::failed;
      outcome.message = text ? source_too_big_text(shown) : fmt::format("can't read {}: {}", shown, text.error());
    }
  }
  Addon addon;
  addon.fingerprint = fingerprint;
  addon.status = outcome.status;
  if (outcome.status == AddonStatus::running) {
    host_->push_log(name, had ? "reloaded" : "loaded", false);
    addon.state = std::move(outcome.state);
  } else {
    // Only the log line is cut; the addon keeps the whole message for addons().
    host_->push_log(
        name, cut_text(outcome.status == AddonStatus::stopped ? "stopped: " + outcome.message : outcome.message), true);
    addon.message = std::move(outcome.message);
  }
  // Stored even when the load failed, so that addons() can list it and reload can compare its
  // fingerprint.
  addons_.emplace(name, std::move(addon));
}

AddonRuntime::Outcome AddonRuntime::start_addon(const std::string& name, const std::string& text,
                                                const std::string& chunk_name) {
  // Drops the tools of an earlier run before the chunk can register its own, so stale entries
  // don't answer for the new state.
  std::erase_if(host_->tools, [&](const ToolEntry& t) { return t.addon == name; });
  Outcome outcome;
  if (text.size() > MAX_SOURCE_BYTES) {
    outcome.status = AddonStatus::failed;
    outcome.message = source_too_big_text(chunk_name.substr(1));  // the chunk name without its "@"
    return outcome;
  }
  auto built = detail::build_state(name, host_, limits_);
  if (!built) {
    outcome.status = AddonStatus::failed;
    outcome.message = fmt::format("can't start Lua: {}", built.error());
    return outcome;
  }
  auto state = std::make_unique<AddonState>(std::move(*built));
  AddonGuard& guard = (*state)->ctx().guard;
  // The lambda's scope ends the guarded run as soon as the chunk returns, before its result is
  // examined.
  auto run = [&] {
    detail::GuardedRun guarded(*watchdog_, (*state)->ctx(), limits_.load_limit);
    return (*state)->run_chunk(text, chunk_name);
  }();
  if (!run) {
    const std::string limit = limit_text(guard, run.error(), limits_, true, {});
    outcome.status = limit.empty() ? AddonStatus::failed : AddonStatus::stopped;
    outcome.message = limit.empty() ? run.error().text : limit;
    return outcome;
  }
  outcome.state = std::move(state);
  return outcome;
}

// Delivers one event to each addon that has a state and a handler for it. A failing hook is logged
// through the callback and the addon goes on; an error returned by the state's own fire stops the
// addon.
void AddonRuntime::fire(const std::string& event, const std::vector<HookArg>& args) {
  for (auto& entry : addons_) {
    const std::string& name = entry.first;
    Addon& addon = entry.second;
    if (!addon.state) continue;
    if (!(*addon.state)->has_handlers(event)) continue;
    AddonGuard& guard = (*addon.state)->ctx().guard;
    auto fired = [&] {
      detail::GuardedRun guarded(*watchdog_, (*addon.state)->ctx(), limits_.hook_limit);
      return (*addon.state)->fire(event, args, [&](const detail::HookFailure& failure) {
        if (failure.hook.empty()) {
          log_failure(name, addon, failure.error.text);
        } else {
          log_failure(name, addon, fmt::format("hook `{}` / `{}` failed: {}", event, failure.hook, failure.error.text));
        }
      });
    }();
    if (!fired) {
      std::string limit = limit_text(guard, fired.error(), limits_, false, event);
      if (limit.empty()) limit = fired.error().text;
      report_repeats(name, addon, std::nullopt);
      host_->push_log(name, cut_text("stopped: " + limit), true);
      addon.status = AddonStatus::stopped;
      addon.message = std::move(limit);
      // Last, because `guard` refers into this state. The entry stays listed as stopped, and fire,
      // step and is_running pass over it from now on.
      addon.state.reset();
    }
  }
}

// A failure whose line (the text as cut for the log) the addon logged
// already is counted, and its count logged once REPEAT_INTERVAL has passed
// since that text's last line; any other is logged at once, and kept in
// place of the text seen longest ago.
void AddonRuntime::log_failure(const std::string& name, Addon& addon, const std::string& text) {
  const Clock::time_point now = now_();
  std::string line = cut_text(text);
  const auto same =
      std::find_if(addon.repeats.begin(), addon.repeats.end(), [&](const Repeat& r) { return r.text == line; });
  if (same != addon.repeats.end()) {
    ++same->count;
    // `seen` decides which text is dropped when the list is full, while `reported` times the next
    // count line, so the two move separately.
    same->seen = now;
    if (now - same->reported >= REPEAT_INTERVAL) report_repeat(name, addon, *same, now);
    return;
  }
  if (addon.repeats.size() >= REPEATS_KEPT) {
    const auto oldest = std::min_element(addon.repeats.begin(), addon.repeats.end(),
                                         [](const Repeat& a, const Repeat& b) { return a.seen < b.seen; });
    // The count would be lost with the entry, so it is logged first.
    if (oldest->count > 0) report_repeat(name, addon, *oldest, now);
    addon.repeats.erase(oldest);
  }
  addon.repeats.push_back({line, 0, now, now});
  push_failure(name, addon, std::move(line));
}

// The lines of failed handlers count against a limit per step of their own,
// as an addon's log lines do theirs, and are cut as long lines are.
void AddonRuntime::push_failure(const std::string& name, Addon& addon, std::string line) {
  ++addon.failures;
  // With a limit of 3, calls 1 to 3 log their lines, the 4th logs the notice that lines were
  // skipped, and later ones log nothing until step resets the counter.
  if (addon.failures > LOG_LINES_PER_FRAME + 1) return;
  host_->push_log(name, addon.failures == LOG_LINES_PER_FRAME + 1 ? lines_skipped_text() : std::move(line), true);
}

// The text is cut again because the "repeated" prefix lengthens it. The count restarts even if
// push_failure drops the line.
void AddonRuntime::report_repeat(const std::string& name, Addon& addon, Repeat& repeat, Clock::time_point now) {
  push_failure(name, addon, cut_text(repeated_failure_text(repeat.count, repeat.text)));
  repeat.count = 0;
  repeat.reported = now;
}

// With a time, only counts whose interval has passed are logged. With nullopt all pending counts
// are, which callers use when the addon is about to stop, reload or go.
void AddonRuntime::report_repeats(const std::string& name, Addon& addon, std::optional<Clock::time_point> now) {
  for (Repeat& repeat : addon.repeats) {
    if (repeat.count == 0 || (now && *now - repeat.reported < REPEAT_INTERVAL)) continue;
    report_repeat(name, addon, repeat, now.value_or(repeat.reported));
  }
}

// Order matters: the per-step counters are reset first, then folders are rescanned, so an addon
// loaded now already gets this step's Think, and signals come last.
void AddonRuntime::step(double delta) {
  const Clock::time_point now = now_();
  for (auto& [name, addon] : addons_) {
    if (!addon.state) continue;
    AddonGuard& guard = (*addon.state)->ctx().guard;
    guard.props = guard.requests = guard.log_lines = 0;
    addon.failures = 0;
    report_repeats(name, addon, now);  // a failure that stopped coming still has its count said
  }
  poll_timer_ += delta;
  if (poll_timer_ >= 0.5) {
    // Any surplus is dropped: steps of 0.2 scan at the third, when the timer holds 0.6, and it
    // restarts from 0, not 0.1.
    poll_timer_ = 0;
    reload();
  }
  fire("Korvex.Think", {HookArg(delta)});
  std::vector<std::string> signals;
  // Swapped out before delivery, so a signal queued by a handler of these signals waits for the
  // next step and can't change the list being walked.
  signals.swap(host_->signals);
  for (const std::string& signal : signals) fire("Korvex.Signal", {HookArg(signal)});
}

void AddonRuntime::update_entities(std::vector<ScriptEntity> entities) {
  // The binary search in `find` needs lists sorted by id. The previous list was sorted by the call
  // that stored it.
  std::sort(entities.begin(), entities.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  // The new list is in place before any event fires, so handlers run against the current entities.
  std::vector<ScriptEntity> previous = std::exchange(host_->entities, std::move(entities));
  const auto& now = host_->entities;
  std::vector<std::pair<const char*, std::vector<HookArg>>> events;
  auto find = [](const std::vector<ScriptEntity>& list, std::uint64_t id) -> const ScriptEntity* {
    const auto it =
        std::lower_bound(list.begin(), list.end(), id, [](const ScriptEntity& e, std::uint64_t v) { return e.id < v; });
    return it != list.end() && it->id == id ? &*it : nullptr;
  };
  for (const ScriptEntity& e : now) {
    const ScriptEntity* before = find(previous, e.id);
    if (!before) {
      events.push_back({"Korvex.EntitySpawned", {HookArg(e)}});
    } else if (before->health > e.health) {
      // A drop from 100 to 70 reports 30. Unchanged or rising health fires nothing.
      events.push_back({"Korvex.EntityDamaged", {HookArg(e), HookArg(static_cast<double>(before->health) - e.health)}});
      // Fires only on crossing zero: 10 to 0 is damage and death, while 0 to -5 is damage alone.
      if (before->health > 0 && e.health <= 0) events.push_back({"Korvex.EntityDied", {HookArg(e)}});
    }
  }
  for (const ScriptEntity& e : previous) {
    // Only the id is passed, as the entity is no longer in the host's list.
    if (!find(now, e.id)) events.push_back({"Korvex.EntityRemoved", {HookArg(EntityId{e.id})}});
  }
  for (const auto& [event, args] : events) fire(event, args);
}

void AddonRuntime::set_player(Vec3 eye, Vec3 aim) {
  host_->eye = eye;
  host_->aim = aim;
}

void AddonRuntime::set_blocks(std::vector<BlockEntry> blocks) { host_->blocks = std::move(blocks); }

// The list is complete: a name missing from it is removed, and of two entries with one name the
// later wins.
void AddonRuntime::set_sources(const std::vector<std::pair<std::string, std::string>>& sources) {
  // A source is measured before anything else is done with it: of one past
  // the cap only its first MAX_SOURCE_BYTES + 1 bytes are kept, compared and
  // hashed, which is all its refusal needs, so a source of any size costs
  // what one of the cap does.
  std::map<std::string, std::string_view> wanted;
  for (const auto& [name, text] : sources) wanted[name] = std::string_view(text).substr(0, MAX_SOURCE_BYTES + 1);
  for (auto it = sources_.begin(); it != sources_.end();) {
    if (!wanted.count(it->first)) {
      if (const auto old = addons_.find(it->first); old != addons_.end()) {
        report_repeats(it->first, old->second, std::nullopt);
      }
      // With the entry gone, a folder addon of the same name is loaded at the next reload.
      addons_.erase(it->first);
      host_->push_log(it->first, "removed", false);
      it = sources_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [name, text] : wanted) {
    const auto found = sources_.find(name);
    if (found != sources_.end() && found->second == text) continue;
    // Stored before loading, because load_addon looks the text up in sources_.
    sources_[name] = std::string(text);
    load_addon(name, hash_bytes(text));
  }
}

// Queued twice: for this runtime's addons at the next step, and as a request for the caller of
// take_requests.
void AddonRuntime::send_signal(const std::string& name) {
  host_->signals.push_back(name);
  host_->requests.push_back(request::Signal{name});
}

bool AddonRuntime::is_running(const std::string& name) const {
  const auto it = addons_.find(name);
  return it != addons_.end() && it->second.state != nullptr;
}

// False means no running addon has the tool. True does not mean that a handler ran: an alt fire on
// a tool without one is accepted and ignored.
bool AddonRuntime::fire_tool(const std::string& id, bool alt, Vec3 pos, Vec3 normal,
                             std::optional<std::uint64_t> entity) {
  const auto& tools = host_->tools;
  const auto tool =
      std::find_if(tools.begin(), tools.end(), [&](const ToolEntry& t) { return t.id == id && is_running(t.addon); });
  if (tool == tools.end()) return false;
  if (alt && !tool->has_alt_fire) return true;
  HookArg target;
  if (entity) {
    const auto& list = host_->entities;
    const auto it = std::find_if(list.begin(), list.end(), [&](const ScriptEntity& e) { return e.id == *entity; });
    // An id that is not in the current list leaves the target a default HookArg.
    if (it != list.end()) target = *it;
  }
  const std::string event = tool_event(id, alt);
  fire(event, {HookArg(pos), HookArg(normal), std::move(target)});
  return true;
}

std::vector<AddonInfo> AddonRuntime::addons() const {
  std::vector<AddonInfo> out;
  for (const auto& [name, addon] : addons_) out.push_back({name, addon.status, addon.message});
  return out;
}

std::vector<ToolEntry> AddonRuntime::tools() const {
  std::vector<ToolEntry> out;
  // Unloading or stopping an addon doesn't remove its tool entries in this code, so they are
  // filtered here, as in fire_tool.
  for (const ToolEntry& t : host_->tools) {
    if (is_running(t.addon)) out.push_back(t);
  }
  return out;
}

// Hands the list over and leaves an empty one, so a request is taken once.
std::vector<ScriptRequest> AddonRuntime::take_requests() { return std::exchange(host_->requests, {}); }

std::vector<LogLine> AddonRuntime::take_log() { return std::exchange(host_->log, {}); }

}  // namespace korvex_lua
