// The checks of a router manifest after reading: the router's id, name, build
// and units, each block's fields and ports, and the rules between them; each
// problem is a text, and join_problems puts them on lines of their own.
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
#include "korvex/base/text.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::manifest {

namespace text = korvex_records::text;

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

constexpr std::string_view ANTICHEAT_REFUSAL =
    "{} is running with {} on ({}). Korvex only uses it in its own \"{}\" mode: close it and let Korvex start it.";

constexpr std::string_view SETTING_PLACEHOLDER = "{setting.";
constexpr std::string_view GAME_PLACEHOLDER = "{game}";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_tested_build(std::string_view text) {
  constexpr std::string_view prefix = "sha256:";
  if (text.size() != prefix.size() + 64 || text.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(text.begin() + prefix.size(), text.end(), is_hex);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

void check_router(const RouterManifest& manifest, std::vector<std::string>& problems) {
  const RouterInfo& router = manifest.router;
  if (!korvex_records::text::is_id_text(router.id)) problems.push_back(format(BAD_ROUTER_ID, router.id));
  if (text::is_blank(router.name)) problems.emplace_back(EMPTY_ROUTER_NAME);
  for (const auto& build : router.tested_builds) {
    if (!is_tested_build(build)) problems.push_back(format(BAD_TESTED_BUILD, build));
  }
  const Units& units = router.units;
  if (!is_length_unit(units.length)) problems.push_back(format(BAD_LENGTH, units.length));
  if (units.up_axis != "x" && units.up_axis != "y" && units.up_axis != "z") {
    problems.push_back(format(BAD_UP_AXIS, units.up_axis));
  }
  if (units.handedness != "left" && units.handedness != "right") {
    problems.push_back(format(BAD_HANDEDNESS, units.handedness));
  }
  // Numbers a router gives are finite: NaN and the infinities pass no
  // comparison, so they would slip past every other check.
  if (units.health_max && !std::isfinite(*units.health_max)) {
    problems.emplace_back(ENDLESS_HEALTH_MAX);
  } else if (units.health_max && *units.health_max <= 0) {
    problems.emplace_back(BAD_HEALTH_MAX);
  }
  if (router.link.game_id && text::is_blank(*router.link.game_id)) problems.emplace_back(EMPTY_GAME_ID);

  const auto& launch = router.launch;
  if (launch) {
    if (router.link.protocol == Protocol::builtin) {
      problems.emplace_back(BUILTIN_LAUNCH);
    } else if (launch->steam_app && launch->exe) {
      problems.emplace_back(LAUNCH_BOTH);
    } else if (!launch->steam_app && !launch->exe) {
      problems.emplace_back(LAUNCH_NEITHER);
    } else if (launch->steam_app && !launch->args.empty()) {
      problems.emplace_back(LAUNCH_ARGS_WITHOUT_EXE);
    }
  }

  if (const auto& anticheat = router.anticheat) {
    if (text::is_blank(anticheat->name) || text::is_blank(anticheat->off_mode)) problems.emplace_back(ANTICHEAT_NAMES);
    if (anticheat->processes.empty() && anticheat->modules.empty()) problems.emplace_back(ANTICHEAT_SIGNS);
    if (!launch || !launch->exe) problems.push_back(format(ANTICHEAT_LAUNCH, anticheat->off_mode));
  }

  if (const auto& detect = router.detect) {
    if (!detect->steam_app && detect->paths.empty()) problems.emplace_back(DETECT_EMPTY);
  } else if (launch) {
    bool uses_game = launch->exe && contains(*launch->exe, GAME_PLACEHOLDER);
    for (const auto& arg : launch->args) uses_game = uses_game || contains(arg, GAME_PLACEHOLDER);
    if (uses_game) problems.emplace_back(GAME_WITHOUT_DETECT);
  }

  if (router.setup) {
    for (auto& problem : setup::check_recipe(*router.setup)) problems.push_back(std::move(problem));
  }

  if (const auto& based_on = router.based_on) {
    std::size_t at = based_on->find('@');
    bool ok = at != std::string::npos && korvex_records::text::is_id_text(std::string_view(*based_on).substr(0, at)) &&
              !text::is_blank(std::string_view(*based_on).substr(at + 1));
    if (!ok) problems.push_back(format(BAD_BASED_ON, *based_on));
  }

  for (const auto& contributor : router.contributors) {
    if (text::is_blank(contributor)) {
      problems.emplace_back(EMPTY_CONTRIBUTOR);
      break;
    }
  }

  if (manifest.block.empty()) problems.emplace_back(NO_BLOCKS);

  if (launch) {
    std::set<std::string> declared;
    declared_setting_ids(manifest.block, declared);
    std::vector<const std::string*> texts;
    if (launch->exe) texts.push_back(&*launch->exe);
    for (const auto& arg : launch->args) texts.push_back(&arg);
    for (const std::string* text : texts) {
      std::size_t pos = 0;
      while ((pos = text->find(SETTING_PLACEHOLDER, pos)) != std::string::npos) {
        pos += SETTING_PLACEHOLDER.size();
        std::size_t close = text->find('}', pos);
        std::string name = text->substr(pos, close == std::string::npos ? std::string::npos : close - pos);
        if (!declared.count(name)) problems.push_back(format(UNDECLARED_SETTING, name, name));
      }
    }
  }
}

void check_bind(const BlockManifest& block, const std::string& label, std::set<std::string>& spawn_kinds,
                std::vector<std::string>& problems) {
  const Bind& bind = *block.bind;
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
      if (present) problems.push_back(format(BIND_WORLD_ONLY, label, key));
    }
  }
  if (bind.anchor &&
      !std::all_of(bind.anchor->begin(), bind.anchor->end(), [](double v) { return std::isfinite(v); })) {
    problems.push_back(format(ENDLESS_ANCHOR, label));
  }
  if (!bind.entity.empty() && std::find(block.gives.begin(), block.gives.end(), "entities") == block.gives.end()) {
    problems.push_back(format(BIND_NEEDS_ENTITIES, label));
  }
  std::size_t number = 0;
  for (const auto& rule : bind.entity) {
    std::string rule_label = format(RULE_LABEL, label, ++number);
    if (rule.class_name && rule.is_a) problems.push_back(format(RULE_CLASS_AND_IS_A, rule_label));
    if (!rule.class_name && !rule.is_a) problems.push_back(format(RULE_NEEDS_CLASS, rule_label));
    if (!korvex_records::text::is_id_text(rule.kind)) problems.push_back(format(RULE_BAD_KIND, rule_label, rule.kind));
    if (rule.health && !korvex_records::text::is_field_path(*rule.health)) {
      problems.push_back(format(RULE_BAD_FIELD_PATH, rule_label, "health"));
    }
    if (rule.max_health && !korvex_records::text::is_field_path(*rule.max_health)) {
      problems.push_back(format(RULE_BAD_FIELD_PATH, rule_label, "max_health"));
    }
    if (rule.spawn && !spawn_kinds.insert(rule.kind).second) {
      problems.push_back(format(RULE_SPAWN_TWICE, rule_label, rule.kind));
    }
  }
}

void check_blocks(const RouterManifest& manifest, std::vector<std::string>& problems) {
  std::set<std::string> setting_ids;
  std::set<std::string> block_ids;
  std::set<std::string> spawn_kinds;
  const std::string& router_id = manifest.router.id;
  for (const auto& block : manifest.block) {
    std::string label = format(BLOCK_LABEL, block.id);
    std::vector<std::string> content_names;
    for (const auto& list : block.content) content_names.push_back(list.what);
    for (const auto& setting : block.setting) {
      for (auto& problem : block_settings::validate_block_settings(setting, block.id, content_names)) {
        problems.push_back(std::move(problem));
      }
      if (!setting_ids.insert(setting.id).second) problems.push_back(format(SETTING_TWICE, label, setting.id));
    }
    if (!block_ids.insert(block.id).second) problems.push_back(format(BLOCK_TWICE, label));

    std::size_t dot = block.id.find('.');
    bool id_ok = dot != std::string::npos && std::string_view(block.id).substr(0, dot) == router_id &&
                 korvex_records::text::is_id_text(std::string_view(block.id).substr(dot + 1));
    if (!id_ok) problems.push_back(format(BAD_BLOCK_ID, label, router_id));

    if (std::find(BLOCK_KINDS.begin(), BLOCK_KINDS.end(), block.kind) == BLOCK_KINDS.end()) {
      problems.push_back(format(BAD_KIND, label, block.kind, korvex_records::text::join_words(BLOCK_KINDS, ", ")));
    }
    for (const auto* ports : {&block.needs, &block.gives}) {
      for (const auto& port : *ports) {
        auto parsed = parse_port(port);
        if (!parsed) problems.push_back(format(PORT_PROBLEM, label, parsed.error()));
      }
    }
    for (const auto& action : block.actions) {
      if (!korvex_records::text::is_id_text(action)) problems.push_back(format(BAD_ACTION, label, action));
    }
    if (!std::isfinite(block.cost.ram_gb)) {
      problems.push_back(format(ENDLESS_RAM, label));
    } else if (block.cost.ram_gb < 0) {
      problems.push_back(format(NEGATIVE_RAM, label));
    }
    const std::string& gpu = block.cost.gpu;
    if (gpu != "none" && gpu != "low" && gpu != "medium" && gpu != "high") {
      problems.push_back(format(BAD_GPU, label, gpu));
    }
    if (block.bind) check_bind(block, label, spawn_kinds, problems);
    for (const auto& list : block.content) {
      for (auto& problem : list.check(label)) problems.push_back(std::move(problem));
    }
    if (block.docs && !files::stays_inside(*block.docs)) problems.push_back(format(DOCS_OUTSIDE, label, *block.docs));
  }
}

}  // namespace

bool is_length_unit(std::string_view text) {
  return text == "m" || text == "cm" || text == "mm" || text == "in" || text == "ft" || text == "unreal";
}

double meters_per_unit(std::string_view length) {
  if (length == "cm" || length == "unreal") return 0.01;
  if (length == "mm") return 0.001;
  if (length == "in") return 0.0254;
  if (length == "ft") return 0.3048;
  return 1.0;
}

std::vector<std::string> validate_router_manifest(const RouterManifest& manifest) {
  std::vector<std::string> problems;
  check_router(manifest, problems);
  check_blocks(manifest, problems);
  return problems;
}

std::string join_problems(const std::vector<std::string>& problems) {
  return korvex_records::text::join(problems, "\n");
}

std::optional<std::string> anticheat_refusal(const AntiCheat& anticheat, std::string_view game,
                                             const std::vector<std::string>& running,
                                             const std::vector<std::string>& modules) {
  std::vector<std::string> matches;
  auto collect = [&](const std::vector<std::string>& listed, const std::vector<std::string>& present) {
    for (const auto& name : listed) {
      bool found = std::any_of(present.begin(), present.end(),
                               [&](const std::string& p) { return korvex_base::text::ascii_iequal(name, p); });
      if (found && std::find(matches.begin(), matches.end(), name) == matches.end()) matches.push_back(name);
    }
  };
  collect(anticheat.processes, running);
  collect(anticheat.modules, modules);
  if (matches.empty()) return std::nullopt;
  return format(ANTICHEAT_REFUSAL, game, anticheat.name, korvex_records::text::join(matches, ", "), anticheat.off_mode);
}

}  // namespace korvex_core::manifest
