// The checks of a router manifest after reading: the router's id, name, build
// and units, each block's fields and ports, and the rules between them; each
// problem is a text with the key path of what it is about, which the text of
// the file turns into the line the problem names, and join_problems puts
// them on lines of their own.
#include "korvex/core/manifest/validate.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <set>

#include "korvex/platform/files/relative_path.hpp"
#include "korvex/core/manifest/launch_settings.hpp"
#include "korvex/core/manifest/port.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/records/text_rules.hpp"
#include "korvex/records/toml/parse.hpp"
#include "korvex/base/text.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::manifest {

namespace text = korvex_records::text;
namespace toml = korvex_records::toml;

using korvex_records::format;

namespace {

// Router checks.
constexpr std::string_view BAD_ROUTER_ID = "router id `{}` must be lowercase letters, digits, `_` or `-`";
constexpr std::string_view EMPTY_ROUTER_NAME = "router name is empty";
constexpr std::string_view BAD_TESTED_BUILD = "tested build `{}` must look like `sha256:` followed by 64 hex digits";
constexpr std::string_view BAD_LENGTH = "units.length `{}` must be one of m, cm, mm, in, ft, unreal";
constexpr std::string_view BAD_UP_AXIS = "units.up_axis `{}` must be x, y or z";
constexpr std::string_view BAD_HANDEDNESS = "units.handedness `{}` must be left or right";
constexpr std::string_view BAD_HEALTH_MAX = "units.health_max must be positive";
constexpr std::string_view ENDLESS_HEALTH_MAX = "units.health_max must be a finite number";
constexpr std::string_view EMPTY_GAME_ID = "link.game_id is empty";
constexpr std::string_view BUILTIN_LAUNCH = "a builtin router has no game to launch; remove [router.launch]";
constexpr std::string_view LAUNCH_BOTH = "[router.launch] has both steam_app and exe; keep one";
constexpr std::string_view LAUNCH_NEITHER = "[router.launch] needs steam_app or exe";
constexpr std::string_view LAUNCH_ARGS_WITHOUT_EXE = "[router.launch] args only work with exe";
constexpr std::string_view ANTICHEAT_NAMES =
    "[router.anticheat] needs its name and off_mode (the game's own option that turns it off)";
constexpr std::string_view ANTICHEAT_SIGNS =
    "[router.anticheat] needs processes or modules: how Korvex tells it's running (it refuses to attach then)";
constexpr std::string_view ANTICHEAT_LAUNCH =
    "[router.anticheat]: [router.launch] must start the game in its official anti-cheat-off mode (\"{}\") with exe "
    "and args; steam_app starts the default mode";
constexpr std::string_view DETECT_EMPTY = "[router.detect] needs steam_app or paths";
// Added as it stands, not through format, so `{game}` keeps single braces. UNDECLARED_SETTING
// below is formatted and has to double the braces it shows.
constexpr std::string_view GAME_WITHOUT_DETECT =
    "[router.launch] uses {game}, the game's folder, which Korvex finds through [router.detect]; add "
    "[router.detect] with the game's steam_app or paths (e.g. paths = [\"%PROGRAMFILES%/MyGame/MyGame.exe\"])";
constexpr std::string_view BAD_BASED_ON = "based_on `{}` must look like `<router id>@<version>`, e.g. `vein@0.3.0`";
constexpr std::string_view EMPTY_CONTRIBUTOR = "contributors has an empty name";
constexpr std::string_view NO_BLOCKS = "the router has no [[block]] entries";
constexpr std::string_view UNDECLARED_SETTING =
    "[router.launch] uses {{setting.{}}}, but no block declares a setting `{}` ([[block.setting]])";

// Block checks.
constexpr std::string_view BLOCK_LABEL = "block `{}`";
constexpr std::string_view RULE_LABEL = "{}: bind.entity {}";
constexpr std::string_view SETTING_TWICE =
    "{}: setting `{}` is declared twice in the router (launch recipes name settings by id)";
constexpr std::string_view BLOCK_TWICE = "{} is listed twice";
constexpr std::string_view BAD_BLOCK_ID = "{}: block ids look like `{}.<name>` (lowercase, digits, `_`, `-`)";
constexpr std::string_view BAD_KIND = "{}: kind `{}` must be one of {}";
constexpr std::string_view PORT_PROBLEM = "{}: {}";
constexpr std::string_view BAD_ACTION = "{}: action `{}` must be lowercase letters, digits, `_` or `-`";
constexpr std::string_view NEGATIVE_RAM = "{}: cost.ram_gb can't be negative";
constexpr std::string_view ENDLESS_RAM = "{}: cost.ram_gb must be a finite number";
constexpr std::string_view BAD_GPU = "{}: cost.gpu `{}` must be none, low, medium or high";
constexpr std::string_view BIND_WORLD_ONLY = "{}: bind.{} only works on a world block";
constexpr std::string_view ENDLESS_ANCHOR = "{}: bind.anchor must be four finite numbers";
constexpr std::string_view BIND_NEEDS_ENTITIES = "{}: bind.entity lists entities, so the block must give `entities`";
constexpr std::string_view RULE_CLASS_AND_IS_A = "{} has both class and is_a; keep one";
constexpr std::string_view RULE_NEEDS_CLASS = "{} needs class or is_a";
constexpr std::string_view RULE_BAD_KIND = "{}: kind `{}` must be lowercase letters, digits, `_` or `-`";
constexpr std::string_view RULE_BAD_FIELD_PATH = "{}: {} must be a field path like `Health.Health`";
constexpr std::string_view RULE_SPAWN_TWICE = "{}: two entities spawn kind `{}`";
// A block's docs page is joined to the router's folder by the tools that show it.
constexpr std::string_view DOCS_OUTSIDE = "{}: docs `{}` must be a path inside the router's folder";

// A problem where the file shows where it stands.
constexpr std::string_view AT_LINE = "line {}: {}";

constexpr std::string_view ANTICHEAT_REFUSAL =
    "{} is running with {} on ({}). Korvex only uses it in its own \"{}\" mode: close it and let Korvex start it.";

// Has to stay the same text as PLACEHOLDER_START in launch_settings.cpp, or this check and the
// filling in would look for different placeholders.
constexpr std::string_view SETTING_PLACEHOLDER = "{setting.";
constexpr std::string_view GAME_PLACEHOLDER = "{game}";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length is settled first: 7 characters of prefix and 64 digits make 71. The prefix must match
// exactly, while the digits may be in either case.
bool is_tested_build(std::string_view text) {
  constexpr std::string_view prefix = "sha256:";
  if (text.size() != prefix.size() + 64 || text.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(text.begin() + prefix.size(), text.end(), is_hex);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The problems found so far, each with where it stands in the file.
class Problems {
 public:
  // Formatted texts are moved in here; the constant sentences go through the overload below, which
  // copies them into a string.
  void add(ProblemPlace place, std::string text) { list_.push_back({std::move(text), std::move(place)}); }
  void add(ProblemPlace place, std::string_view text) { add(std::move(place), std::string(text)); }
  // Moves the list out, so this is the last call on the object once all checks have run.
  std::vector<ManifestProblem> take() { return std::move(list_); }

 private:
  std::vector<ManifestProblem> list_;
};

// Goes on after a finding, so one pass can report several problems; they come out in the order of
// the checks here.
void check_router(const RouterManifest& manifest, Problems& problems) {
  const RouterInfo& router = manifest.router;
  if (auto problem = router_id_problem(router.id)) problems.add({"router", "id"}, std::move(*problem));
  if (auto problem = router_name_problem(router.name)) problems.add({"router", "name"}, std::move(*problem));
  for (std::size_t i = 0; i < router.tested_builds.size(); ++i) {
    const std::string& build = router.tested_builds[i];
    // The last step of the place carries the index, so the problem points to the one build that is
    // wrong and not to the whole array.
    if (!is_tested_build(build)) problems.add({"router", {"tested_builds", i}}, format(BAD_TESTED_BUILD, build));
  }
  const Units& units = router.units;
  if (!is_length_unit(units.length)) problems.add({"router", "units", "length"}, format(BAD_LENGTH, units.length));
  if (units.up_axis != "x" && units.up_axis != "y" && units.up_axis != "z") {
    problems.add({"router", "units", "up_axis"}, format(BAD_UP_AXIS, units.up_axis));
  }
  if (units.handedness != "left" && units.handedness != "right") {
    problems.add({"router", "units", "handedness"}, format(BAD_HANDEDNESS, units.handedness));
  }
  // Numbers a router gives are finite: NaN and the infinities pass no
  // comparison, so they would slip past every other check.
  if (units.health_max && !std::isfinite(*units.health_max)) {
    problems.add({"router", "units", "health_max"}, ENDLESS_HEALTH_MAX);
  } else if (units.health_max && *units.health_max <= 0) {
    problems.add({"router", "units", "health_max"}, BAD_HEALTH_MAX);
  }
  if (router.link.game_id && text::is_blank(*router.link.game_id))
    problems.add({"router", "link", "game_id"}, EMPTY_GAME_ID);

  const auto& launch = router.launch;
  if (launch) {
    // The cases exclude each other and their order matters: a builtin router is refused a recipe
    // whatever it holds, and args are looked at only once exactly one of steam_app and exe is
    // known to be set.
    if (router.link.protocol == Protocol::builtin) {
      problems.add({"router", "launch"}, BUILTIN_LAUNCH);
    } else if (launch->steam_app && launch->exe) {
      problems.add({"router", "launch"}, LAUNCH_BOTH);
    } else if (!launch->steam_app && !launch->exe) {
      problems.add({"router", "launch"}, LAUNCH_NEITHER);
    } else if (launch->steam_app && !launch->args.empty()) {
      problems.add({"router", "launch", "args"}, LAUNCH_ARGS_WITHOUT_EXE);
    }
  }

  if (const auto& anticheat = router.anticheat) {
    if (text::is_blank(anticheat->name) || text::is_blank(anticheat->off_mode)) {
      problems.add({"router", "anticheat"}, ANTICHEAT_NAMES);
    }
    // One of the two lists is enough, as anticheat_refusal searches both and a match in either
    // counts.
    if (anticheat->processes.empty() && anticheat->modules.empty())
      problems.add({"router", "anticheat"}, ANTICHEAT_SIGNS);
    // A missing [router.launch] is a problem here too, not only one that has steam_app alone. A
    // recipe with both passes this line, because exe is there, and is reported by the launch
    // checks above.
    if (!launch || !launch->exe) problems.add({"router", "anticheat"}, format(ANTICHEAT_LAUNCH, anticheat->off_mode));
  }

  if (const auto& detect = router.detect) {
    if (!detect->steam_app && detect->paths.empty()) problems.add({"router", "detect"}, DETECT_EMPTY);
  } else if (launch) {
    // Reached only without [router.detect]. The placeholder counts anywhere in a text, so
    // `-dir={game}/mods` needs detection as well, and several uses still give one problem.
    bool uses_game = launch->exe && contains(*launch->exe, GAME_PLACEHOLDER);
    for (const auto& arg : launch->args) uses_game = uses_game || contains(arg, GAME_PLACEHOLDER);
    if (uses_game) problems.add({"router", "launch"}, GAME_WITHOUT_DETECT);
  }

  if (router.setup) {
    // check_recipe returns plain texts, so the place is the setup table as a whole; the step's
    // number is in the sentence.
    for (auto& problem : setup::check_recipe(*router.setup)) problems.add({"router", "setup"}, std::move(problem));
  }

  if (const auto& based_on = router.based_on) {
    std::size_t at = based_on->find('@');
    bool ok = at != std::string::npos && korvex_records::text::is_id_text(std::string_view(*based_on).substr(0, at)) &&
              !text::is_blank(std::string_view(*based_on).substr(at + 1));
    if (!ok) problems.add({"router", "based_on"}, format(BAD_BASED_ON, *based_on));
  }

  for (std::size_t i = 0; i < router.contributors.size(); ++i) {
    if (text::is_blank(router.contributors[i])) {
      problems.add({"router", {"contributors", i}}, EMPTY_CONTRIBUTOR);
      // One blank name is enough to report; the place is that of the first.
      break;
    }
  }

  // The place is empty because there is no key to point to, so PlaceLines::of finds nothing and
  // the sentence appears without a line.
  if (manifest.block.empty()) problems.add({}, NO_BLOCKS);

  if (launch) {
    std::set<std::string> declared;
    declared_setting_ids(manifest.block, declared);
    // Pointers into the manifest, which doesn't change during the check, each paired with the
    // place to report. Gathering them first lets exe and the args share one loop.
    std::vector<std::pair<const std::string*, ProblemPlace>> texts;
    if (launch->exe) texts.emplace_back(&*launch->exe, ProblemPlace{"router", "launch", "exe"});
    for (std::size_t i = 0; i < launch->args.size(); ++i) {
      texts.emplace_back(&launch->args[i], ProblemPlace{"router", "launch", {"args", i}});
    }
    for (const auto& [text, place] : texts) {
      std::size_t pos = 0;
      while ((pos = text->find(SETTING_PLACEHOLDER, pos)) != std::string::npos) {
        // Stepping over the prefix gives the start of the name and keeps the search moving
        // forward. For `{setting.fov}`, `pos` goes from 0 to 9, `close` is 12 and the name is the
        // 3 characters `fov`.
        pos += SETTING_PLACEHOLDER.size();
        std::size_t close = text->find('}', pos);
        // Without a closing brace the rest of the text is taken as the name.
        std::string name = text->substr(pos, close == std::string::npos ? std::string::npos : close - pos);
        if (!declared.count(name)) problems.add(place, format(UNDECLARED_SETTING, name, name));
      }
    }
  }
}

// `block.bind` must be set, since it is dereferenced without a test; check_blocks looks first.
// `at` is the block's own place. `spawn_kinds` belongs to the caller and is carried from block to
// block, so a kind spawned twice is found across the whole router.
void check_bind(const BlockManifest& block, const ProblemPlace& at, const std::string& label,
                std::set<std::string>& spawn_kinds, Problems& problems) {
  // Extends a copy of the block's place, leaving `at` as it was. For block 0, `{entry, "kind"}` on
  // the second rule becomes block[0], bind, entity[1], kind; an empty list means the bind table
  // itself.
  const auto in_bind = [&at](std::initializer_list<toml::PathStep> steps) {
    ProblemPlace place = at;
    place.emplace_back("bind");
    place.insert(place.end(), steps.begin(), steps.end());
    return place;
  };
  const Bind& bind = *block.bind;
  // Presence counts, not the value: one of these keys on another kind of block is a problem
  // whatever it is set to. `entity` isn't among them, because any kind of block may list entities
  // if it gives them.
  if (block.kind != "world") {
    const std::pair<const char*, bool> world_keys[] = {
        {"map", bind.map.has_value()},
        {"player", bind.player.has_value()},
        {"player_follows_camera", bind.player_follows_camera.has_value()},
        {"hide_game_view", bind.hide_game_view.has_value()},
        {"camera", bind.camera.has_value()},
        {"anchor", bind.anchor.has_value()},
    };
    for (const auto& [key, present] : world_keys) {
      if (present) problems.add(in_bind({key}), format(BIND_WORLD_ONLY, label, key));
    }
  }
  if (bind.anchor &&
      !std::all_of(bind.anchor->begin(), bind.anchor->end(), [](double v) { return std::isfinite(v); })) {
    problems.add(in_bind({"anchor"}), format(ENDLESS_ANCHOR, label));
  }
  // The port must be the bare text `entities`; one with a detail, such as `entities:x`, doesn't
  // match. The rule is about the list as a whole, so it is reported once, at the bind table.
  if (!bind.entity.empty() && std::find(block.gives.begin(), block.gives.end(), "entities") == block.gives.end()) {
    problems.add(in_bind({}), format(BIND_NEEDS_ENTITIES, label));
  }
  for (std::size_t n = 0; n < bind.entity.size(); ++n) {
    const EntityRule& rule = bind.entity[n];
    // The label counts from 1 for the reader, while the place below keeps the index from 0: the
    // first rule is `bind.entity 1` and entity[0].
    std::string rule_label = format(RULE_LABEL, label, n + 1);
    const toml::PathStep entry("entity", n);
    // This test and the next exclude each other, so a rule gets at most one of the two sentences.
    if (rule.class_name && rule.is_a) problems.add(in_bind({entry}), format(RULE_CLASS_AND_IS_A, rule_label));
    if (!rule.class_name && !rule.is_a) problems.add(in_bind({entry}), format(RULE_NEEDS_CLASS, rule_label));
    if (!korvex_records::text::is_id_text(rule.kind)) {
      problems.add(in_bind({entry, "kind"}), format(RULE_BAD_KIND, rule_label, rule.kind));
    }
    // The field is optional: an absent path passes, and only one that is given is checked.
    if (rule.health && !korvex_records::text::is_field_path(*rule.health)) {
      problems.add(in_bind({entry, "health"}), format(RULE_BAD_FIELD_PATH, rule_label, "health"));
    }
    if (rule.max_health && !korvex_records::text::is_field_path(*rule.max_health)) {
      problems.add(in_bind({entry, "max_health"}), format(RULE_BAD_FIELD_PATH, rule_label, "max_health"));
    }
    // The order of the two operands matters: only rules that spawn enter their kind in the set.
    // Several rules may therefore share a kind as long as no more than one of them spawns it. The
    // later of two spawning rules is the one reported.
    if (rule.spawn && !spawn_kinds.insert(rule.kind).second) {
      problems.add(in_bind({entry, "spawn"}), format(RULE_SPAWN_TWICE, rule_label, rule.kind));
    }
  }
}

void check_blocks(const RouterManifest& manifest, Problems& problems) {
  // These three sets outlive the loop's single rounds, so setting ids, block ids and spawn kinds
  // are compared over the whole router. The first use passes and each later one is reported.
  std::set<std::string> setting_ids;
  std::set<std::string> block_ids;
  std::set<std::string> spawn_kinds;
  const std::string& router_id = manifest.router.id;
  for (std::size_t b = 0; b < manifest.block.size(); ++b) {
    const BlockManifest& block = manifest.block[b];
    std::string label = format(BLOCK_LABEL, block.id);
    // Builds a place that starts at this block's entry in the array; with no steps it means the
    // block itself.
    const auto in_block = [b](std::initializer_list<toml::PathStep> steps) {
      ProblemPlace place{{"block", b}};
      place.insert(place.end(), steps.begin(), steps.end());
      return place;
    };
    // Collected before the settings are checked, because validate_block_settings takes the names
    // of the block's content lists.
    std::vector<std::string> content_names;
    for (const auto& list : block.content) content_names.push_back(list.what);
    for (std::size_t i = 0; i < block.setting.size(); ++i) {
      const auto& setting = block.setting[i];
      for (auto& problem : block_settings::validate_block_settings(setting, block.id, content_names)) {
        problems.add(in_block({{"setting", i}}), std::move(problem));
      }
      // Two blocks can't share a setting id either: `{setting.<id>}` names no block, and
      // expand_text looks the id up by itself.
      if (!setting_ids.insert(setting.id).second) {
        problems.add(in_block({{"setting", i}, "id"}), format(SETTING_TWICE, label, setting.id));
      }
    }
    if (!block_ids.insert(block.id).second) problems.add(in_block({"id"}), format(BLOCK_TWICE, label));

    std::size_t dot = block.id.find('.');
    // Split at the first dot: for router `vein`, `vein.mobs` gives `vein` and `mobs`. The npos
    // test must come first, as in the based_on check, or a block called just `vein` would be
    // compared whole on both sides. The prefix is compared with the router id as written, so a
    // malformed router id is reported by check_router and not again for each block that repeats
    // it.
    bool id_ok = dot != std::string::npos && std::string_view(block.id).substr(0, dot) == router_id &&
                 korvex_records::text::is_id_text(std::string_view(block.id).substr(dot + 1));
    if (!id_ok) problems.add(in_block({"id"}), format(BAD_BLOCK_ID, label, router_id));

    if (std::find(BLOCK_KINDS.begin(), BLOCK_KINDS.end(), block.kind) == BLOCK_KINDS.end()) {
      problems.add(in_block({"kind"}),
                   format(BAD_KIND, label, block.kind, korvex_records::text::join_words(BLOCK_KINDS, ", ")));
    }
    // One loop serves both lists. The pairs hold pointers, so the lists aren't copied, and `key`
    // becomes the step of the place that tells them apart.
    for (const auto& [key, ports] : {std::pair{"needs", &block.needs}, std::pair{"gives", &block.gives}}) {
      for (std::size_t i = 0; i < ports->size(); ++i) {
        // Parsed only for its error; the port itself is dropped, and the manifest keeps the text.
        auto parsed = parse_port((*ports)[i]);
        if (!parsed) problems.add(in_block({{key, i}}), format(PORT_PROBLEM, label, parsed.error()));
      }
    }
    for (std::size_t i = 0; i < block.actions.size(); ++i) {
      const std::string& action = block.actions[i];
      if (!korvex_records::text::is_id_text(action)) {
        problems.add(in_block({{"actions", i}}), format(BAD_ACTION, label, action));
      }
    }
    // The finite test goes first: NaN < 0 is false, so NaN would pass the second test, and
    // negative infinity would be reported as merely negative. Zero is allowed, unlike for
    // health_max.
    if (!std::isfinite(block.cost.ram_gb)) {
      problems.add(in_block({"cost", "ram_gb"}), format(ENDLESS_RAM, label));
    } else if (block.cost.ram_gb < 0) {
      problems.add(in_block({"cost", "ram_gb"}), format(NEGATIVE_RAM, label));
    }
    const std::string& gpu = block.cost.gpu;
    if (gpu != "none" && gpu != "low" && gpu != "medium" && gpu != "high") {
      problems.add(in_block({"cost", "gpu"}), format(BAD_GPU, label, gpu));
    }
    // Only here is check_bind called, after the test it depends on. It gets this block's label and
    // place, so its problems read like the others of the block.
    if (block.bind) check_bind(block, in_block({}), label, spawn_kinds, problems);
    for (std::size_t i = 0; i < block.content.size(); ++i) {
      // The label is already in the sentences that check returns, so only the place is added.
      for (auto& problem : block.content[i].check(label)) problems.add(in_block({{"content", i}}), std::move(problem));
    }
    if (block.docs && !files::stays_inside(*block.docs)) {
      problems.add(in_block({"docs"}), format(DOCS_OUTSIDE, label, *block.docs));
    }
  }
}

}  // namespace

// A unit added here needs its factor in meters_per_unit as well.
bool is_length_unit(std::string_view text) {
  return text == "m" || text == "cm" || text == "mm" || text == "in" || text == "ft" || text == "unreal";
}

// Meant for units that passed is_length_unit: `m` and any unknown text alike end at 1.0, so a
// wrong unit isn't noticed here. A length of 250 in `cm` or `unreal` is 250 * 0.01 = 2.5 meters.
double meters_per_unit(std::string_view length) {
  if (length == "cm" || length == "unreal") return 0.01;
  if (length == "mm") return 0.001;
  if (length == "in") return 0.0254;
  if (length == "ft") return 0.3048;
  return 1.0;
}

// None means the id is fine; otherwise the result is the sentence to show, which check_router
// files under router.id.
std::optional<std::string> router_id_problem(std::string_view id) {
  if (korvex_records::text::is_id_text(id)) return std::nullopt;
  return format(BAD_ROUTER_ID, id);
}

std::optional<std::string> router_name_problem(std::string_view name) {
  if (!text::is_blank(name)) return std::nullopt;
  return std::string(EMPTY_ROUTER_NAME);
}

// The router's problems come before those of the blocks, and the blocks are checked even when the
// router's part has failed. An empty list means that no check found anything.
std::vector<ManifestProblem> manifest_problems(const RouterManifest& manifest) {
  Problems problems;
  check_router(manifest, problems);
  check_blocks(manifest, problems);
  return problems.take();
}

// The texts alone, without their places. The temporary list lives until the loop ends, so its
// texts can be moved out.
std::vector<std::string> validate_router_manifest(const RouterManifest& manifest) {
  std::vector<std::string> texts;
  for (ManifestProblem& problem : manifest_problems(manifest)) texts.push_back(std::move(problem.text));
  return texts;
}

// The line table is made from the tree's own source, so that the spans of its values and the lines
// refer to the same text.
PlaceLines::PlaceLines(const korvex_records::toml::Tree& tree) : tree_(tree), lines_(tree.source()) {}

// Follows the place step by step and keeps the deepest value it reaches, so a missing key is
// reported at the nearest thing above it. For router, units, length in a file without units,
// `router` is found, `units` is not, and the line is that of `router`.
std::optional<std::size_t> PlaceLines::of(const ProblemPlace& place) const {
  const toml::Value* found = nullptr;
  const toml::Table* table = &tree_.root();
  for (const toml::PathStep& step : place) {
    const toml::Value* value = table ? table->find(step.key) : nullptr;
    if (value && step.index) {
      const toml::Array* array = value->as_array();
      // An index past the end, or one on something that isn't an array, counts as not found. The
      // walk then ends with the value of the step before, not with the array.
      value = array && *step.index < array->size() ? &(*array)[*step.index] : nullptr;
    }
    if (!value) break;
    found = value;
    // Null when the value isn't a table, which makes the next step, if there is one, find nothing
    // and end the walk.
    table = value->as_table();
  }
  // Happens for an empty place and when even the first key is absent.
  if (!found) return std::nullopt;
  return lines_.line_of(found->span());
}

// Problems carry key paths, not positions, so the text is parsed again to find their lines. It
// must be the text the manifest was read from, or the lines would be wrong. If it doesn't parse,
// the problems are still listed, without lines.
std::string problems_with_lines(const std::vector<ManifestProblem>& problems, std::string_view text) {
  auto tree = toml::parse(std::string(text));
  std::optional<PlaceLines> places;
  if (tree) places.emplace(*tree);
  std::vector<std::string> lines;
  for (const ManifestProblem& problem : problems) {
    const std::optional<std::size_t> line = places ? places->of(problem.place) : std::nullopt;
    lines.push_back(line ? at_line_text(*line, problem.text) : problem.text);
  }
  return join_problems(lines);
}

std::string at_line_text(std::size_t line, std::string_view problem) { return format(AT_LINE, line, problem); }

std::string join_problems(const std::vector<std::string>& problems) {
  return korvex_records::text::join(problems, "\n");
}

// None means that nothing on the anti-cheat's two lists is present, so there is no reason to
// refuse. Names are compared whole and without regard to ASCII case: a listed `Guard.exe` matches
// a running `guard.exe`, but not `guard`.
std::optional<std::string> anticheat_refusal(const AntiCheat& anticheat, std::string_view game,
                                             const std::vector<std::string>& running,
                                             const std::vector<std::string>& modules) {
  std::vector<std::string> matches;
  // Goes through the listed names and not the present ones, so the message shows them in the
  // manifest's order and spelling, processes before modules.
  auto collect = [&](const std::vector<std::string>& listed, const std::vector<std::string>& present) {
    for (const auto& name : listed) {
      bool found = std::any_of(present.begin(), present.end(),
                               [&](const std::string& p) { return korvex_base::text::ascii_iequal(name, p); });
      // A name on both lists is shown once. This comparison is exact, so two listed spellings that
      // differ in case both appear.
      if (found && std::find(matches.begin(), matches.end(), name) == matches.end()) matches.push_back(name);
    }
  };
  collect(anticheat.processes, running);
  collect(anticheat.modules, modules);
  if (matches.empty()) return std::nullopt;
  return format(ANTICHEAT_REFUSAL, game, anticheat.name, korvex_records::text::join(matches, ", "), anticheat.off_mode);
}

}  // namespace korvex_core::manifest
