// How a scenario file is read into its records and written back: every
// table's keys in declared order, which must be present, what an absent key
// becomes, and which keys the writer leaves out when they hold nothing. The
// experience is read with experience_record.hpp and a block's choices as the
// untagged `SettingValue` of setting_record.hpp.
#pragma once

#include "korvex/core/block_settings/setting_record.hpp"
#include "korvex/core/experience/experience_record.hpp"
#include "korvex/core/scenario/scenario.hpp"
#include "korvex/records/record/codec.hpp"
#include "korvex/records/record/toml.hpp"

namespace korvex_core::scenario {

// A device's setting as the scenario keeps it: nested tables in key order,
// without the places of the text it came from.
korvex_records::toml::Value kept_setting(const korvex_records::toml::Value& value);
// Whether a setting is kept so already (its tables, at every depth, in key order).
bool is_kept_setting(const korvex_records::toml::Value& value);

// The settings of a device: a map of any TOML values, read and written as
// kept_setting keeps them.
struct DeviceSettingsCodec {
  using Map = korvex_records::record::Codec<DeviceSettings>;
  // Takes the map codec's own wording, so a wrong type is described the same way on both branches
  // of read.
  static std::string expecting() { return Map::expecting(); }
  // Fills a local map first and moves it into `out` only after the last entry has been read, so a
  // failed read leaves the caller's settings as they were. Both branches pass every value through
  // kept_setting, so the result has the same form whichever kind of node it came from.
  template <class N>
  static std::optional<korvex_records::record::Error> read(const N& node, const korvex_records::record::Context& ctx,
                                                           DeviceSettings& out) {
    namespace record = korvex_records::record;
    // The type is tested at compile time because the direct path hands the node's values to
    // kept_setting, which takes only a toml::Value. A node of another type has to be turned into
    // such values by the map codec first.
    if constexpr (std::is_same_v<N, korvex_records::toml::Value>) {
      // Straight from the TOML tree: one copy of each value, as it is kept.
      if (auto e = record::detail::literal_overflow(node)) return e;
      // Comes after the overflow check, so a node with an overflowing literal gives that error
      // rather than the one about its type.
      if (!node.is_table()) return record::detail::wrong_type(node, expecting());
      DeviceSettings read;
      auto e = record::NodeTraits<N>::entries(
          node, ctx.options.order,
          [&](std::string_view key, korvex_records::text::Span, const N& value) -> std::optional<record::Error> {
            // Each value is scanned before it is copied. An error gets the value's place and its
            // key here, because the scan is given only the value and can't know which setting it
            // belongs to.
            if (auto err = record::detail::scan_literals(value, ctx)) {
              err->at(record::NodeTraits<N>::span(value)).under(key);
              return err;
            }
            // Were a key to come twice, the later value would replace the earlier one; a plain
            // insert would keep the first.
            read.insert_or_assign(std::string(key), kept_setting(value));
            return std::nullopt;
          });
      if (e) return e;
      out = std::move(read);
    } else {
      DeviceSettings read;
      if (auto e = Map::read(node, ctx, read)) return e;
      // Replaces the values in place. The keys stay as they are, since the map already holds them
      // in order.
      for (auto& [key, value] : read) value = kept_setting(value);
      out = std::move(read);
    }
    return std::nullopt;
  }
  // Passes the values on as they are held, without the reordering the TOML writers do: a nested
  // table that a caller built with b before a is handed over in that order.
  static korvex_records::record::WriteError write_json(korvex_records::json::Writer& w, const DeviceSettings& v) {
    return Map::write_json(w, v);
  }
  // Makes the ordered copy every time, while toml_inline and toml_table do so only when is_kept
  // says it is needed.
  static korvex_records::record::WriteError write_toml(const DeviceSettings& v, korvex_records::record::TomlSlot& out) {
    return Map::write_toml(kept(v), out);
  }
  // Holds for an empty map too, so the answer doesn't depend on the settings.
  static bool toml_is_table(const DeviceSettings&) { return true; }
  static bool toml_section(const DeviceSettings&) { return true; }
  // Settings that came through read are already in key order and are written without a copy. If a
  // caller made a setting whose table holds b before a, is_kept is false and a copy with a before
  // b is written instead; that copy lives only until the call ends.
  static void toml_inline(korvex_records::toml::CompactWriter& w, const DeviceSettings& v) {
    if (is_kept(v))
      Map::toml_inline(w, v);
    else
      Map::toml_inline(w, kept(v));
  }
  // Written as an ordinary table, neither the document's root nor an entry of a list of tables,
  // and through toml_table so that the key order is settled there.
  static void toml_sections(korvex_records::toml::CompactWriter& w, const DeviceSettings& v) {
    toml_table(w, v, false, false);
  }
  static void toml_table(korvex_records::toml::CompactWriter& w, const DeviceSettings& v, bool root, bool array_entry) {
    if (is_kept(v))
      Map::toml_table(w, v, root, array_entry);
    else
      Map::toml_table(w, kept(v), root, array_entry);
  }
  // Looks only at the top level: a map with one setting that is itself an empty table is not
  // empty.
  static bool empty(const DeviceSettings& v) { return v.empty(); }

  // Tables a caller made are written in key order too.
  static DeviceSettings kept(const DeviceSettings& v) {
    // The keys of `v` are unique, so each emplace inserts and no setting is lost. `v` itself is
    // left unchanged.
    DeviceSettings copy;
    for (const auto& [key, value] : v) copy.emplace(key, kept_setting(value));
    return copy;
  }
  // Only the values need checking, because std::map already orders the top-level keys. One value
  // out of order is enough for false; an empty map gives true.
  static bool is_kept(const DeviceSettings& v) {
    for (const auto& [key, value] : v) {
      if (!is_kept_setting(value)) return false;
    }
    return true;
  }
};

}  // namespace korvex_core::scenario

namespace korvex_records::record {

// Only the name must be present. An empty description or addon list is left out when written and
// reads back as empty, so nothing is lost.
template <>
struct Record<korvex_core::scenario::ScenarioInfo> {
  using S = korvex_core::scenario::ScenarioInfo;
  static constexpr std::string_view name = "ScenarioInfo";
  static constexpr auto fields =
      std::make_tuple(required("name", &S::name), optional("description", &S::description).omit_empty(),
                      optional("addons", &S::addons)
                          .omit_empty()
                          .doc("Lua addons it uses (folders in the addons folder). Packages carry them; an Experience\n"
                               "runs only these (step 4.9)."));
};

// A screen without `at` is refused, as there is no sensible place to assume. Without `width` or
// `yaw` it keeps the struct's own 2.4 and 0.
template <>
struct Record<korvex_core::scenario::Screen> {
  using S = korvex_core::scenario::Screen;
  static constexpr std::string_view name = "Screen";
  static constexpr std::string_view doc = "Where a game's screen stands in the world.";
  static constexpr auto fields = std::make_tuple(
      required("at", &S::at).doc("The middle of its bottom edge, in meters."),
      optional("width", &S::width).doc("Its width in meters (the height follows the game's picture).").shows_default(),
      optional("yaw", &S::yaw)
          .doc("Which way it faces, in degrees around up (0: toward +Z, the player's start).")
          .shows_default());
};

// An absent `instance` stays unset rather than being filled with the block id; instance_name()
// falls back to `use` when asked. Two entries using "skyrim.npcs" with no instance therefore share
// one name.
template <>
struct Record<korvex_core::scenario::BlockUse> {
  using B = korvex_core::scenario::BlockUse;
  static constexpr std::string_view name = "BlockUse";
  static constexpr std::string_view doc = "One block placed in the scenario.";
  static constexpr auto fields = std::make_tuple(
      required("use", &B::use).doc("Block id, e.g. \"skyrim.npcs\"."),
      optional("instance", &B::instance).doc("Name of this copy, if the same block is used twice. Defaults to the id."),
      optional("screen", &B::screen)
          .doc("Show this block's game on a screen in the world instead of around the player (a game\n"
               "on an arcade cabinet): it draws its own view, and the player uses it by walking up and\n"
               "pressing E."),
      optional("settings", &B::settings)
          .omit_empty()
          .doc("The player's choices for the block's settings (`[[block.setting]]` in its router); the\n"
               "others keep their defaults."));
};

// All three keys are required, so a wire is never half given. Whether the names exist isn't
// checked here, since reading has no registry to look in.
template <>
struct Record<korvex_core::scenario::WireSpec> {
  using W = korvex_core::scenario::WireSpec;
  static constexpr std::string_view name = "WireSpec";
  static constexpr std::string_view doc =
      "An explicit choice: `to`'s need `port` comes from `from` (an instance, or\n"
      "\"korvex\" for Korvex's own services).";
  static constexpr auto fields =
      std::make_tuple(required("port", &W::port), required("from", &W::from), required("to", &W::to));
};

// `settings` names its codec explicitly; without it the plain map codec would apply and nested
// tables would keep the order and places of the text they were read from.
template <>
struct Record<korvex_core::scenario::DeviceUse> {
  using D = korvex_core::scenario::DeviceUse;
  static constexpr std::string_view name = "DeviceUse";
  static constexpr std::string_view doc =
      "One Device in the scenario: which template (`godot/devices/<type>.lua`), where, and the\n"
      "settings that differ from the template's defaults.";
  static constexpr auto fields = std::make_tuple(
      required("type", &D::type), required("at", &D::at).doc("Where it stands, in meters (Korvex's space)."),
      optional("settings", &D::settings)
          .as<korvex_core::scenario::DeviceSettingsCodec>()
          .omit_empty()
          .doc("The template's settings that differ from its defaults (names and values as the template\n"
               "declares them)."));
};

// Only the `scenario` table is required, so a file holding just that table with its name loads
// with no blocks, wires or devices. The order of the fields is the order in which they are
// written, so moving one changes the layout of saved files.
template <>
struct Record<korvex_core::scenario::Scenario> {
  using S = korvex_core::scenario::Scenario;
  static constexpr std::string_view name = "Scenario";
  static constexpr std::string_view doc = "A whole scenario file.";
  // `block` is written even when empty ("block = []" above the first table).
  static constexpr auto fields = std::make_tuple(
      required("scenario", &S::scenario),
      optional("experience", &S::experience)
          .doc("What makes it an Experience (BUILD.md step 4.9): a title screen, goals, an ending, the\n"
               "start, and what the player can't change."),
      optional("block", &S::block).shows_default(), optional("wire", &S::wire).omit_empty(),
      optional("device", &S::device)
          .omit_empty()
          .doc("Devices placed in the world (BUILD.md step 4.4): Lua templates with settings."));
};

}  // namespace korvex_records::record
