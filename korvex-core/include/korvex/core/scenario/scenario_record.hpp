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
  static std::string expecting() { return Map::expecting(); }
  template <class N>
  static std::optional<korvex_records::record::Error> read(const N& node, const korvex_records::record::Context& ctx,
                                                           DeviceSettings& out) {
    namespace record = korvex_records::record;
    if constexpr (std::is_same_v<N, korvex_records::toml::Value>) {
      // Straight from the TOML tree: one copy of each value, as it is kept.
      if (auto e = record::detail::literal_overflow(node)) return e;
      if (!node.is_table()) return record::detail::wrong_type(node, expecting());
      DeviceSettings read;
      auto e = record::NodeTraits<N>::entries(
          node, ctx.options.order,
          [&](std::string_view key, korvex_records::text::Span, const N& value) -> std::optional<record::Error> {
            if (auto err = record::detail::scan_literals(value, ctx)) {
              err->at(record::NodeTraits<N>::span(value)).under(key);
              return err;
            }
            read.insert_or_assign(std::string(key), kept_setting(value));
            return std::nullopt;
          });
      if (e) return e;
      out = std::move(read);
    } else {
      DeviceSettings read;
      if (auto e = Map::read(node, ctx, read)) return e;
      for (auto& [key, value] : read) value = kept_setting(value);
      out = std::move(read);
    }
    return std::nullopt;
  }
  static korvex_records::record::WriteError write_json(korvex_records::json::Writer& w, const DeviceSettings& v) {
    return Map::write_json(w, v);
  }
  static korvex_records::record::WriteError write_toml(const DeviceSettings& v, korvex_records::record::TomlSlot& out) {
    return Map::write_toml(kept(v), out);
  }
  static bool toml_is_table(const DeviceSettings&) { return true; }
  static bool toml_section(const DeviceSettings&) { return true; }
  static void toml_inline(korvex_records::toml::CompactWriter& w, const DeviceSettings& v) {
    if (is_kept(v))
      Map::toml_inline(w, v);
    else
      Map::toml_inline(w, kept(v));
  }
  static void toml_sections(korvex_records::toml::CompactWriter& w, const DeviceSettings& v) {
    toml_table(w, v, false, false);
  }
  static void toml_table(korvex_records::toml::CompactWriter& w, const DeviceSettings& v, bool root, bool array_entry) {
    if (is_kept(v))
      Map::toml_table(w, v, root, array_entry);
    else
      Map::toml_table(w, kept(v), root, array_entry);
  }
  static bool empty(const DeviceSettings& v) { return v.empty(); }

  // Tables a caller made are written in key order too.
  static DeviceSettings kept(const DeviceSettings& v) {
    DeviceSettings copy;
    for (const auto& [key, value] : v) copy.emplace(key, kept_setting(value));
    return copy;
  }
  static bool is_kept(const DeviceSettings& v) {
    for (const auto& [key, value] : v) {
      if (!is_kept_setting(value)) return false;
    }
    return true;
  }
};

}  // namespace korvex_core::scenario

namespace korvex_records::record {

template <>
struct Record<korvex_core::scenario::ScenarioInfo> {
  using S = korvex_core::scenario::ScenarioInfo;
  static constexpr std::string_view name = "ScenarioInfo";
  static constexpr auto fields =
      std::make_tuple(required("name", &S::name), optional("description", &S::description).omit_empty(),
                      optional("addons", &S::addons).omit_empty());
};

template <>
struct Record<korvex_core::scenario::Screen> {
  using S = korvex_core::scenario::Screen;
  static constexpr std::string_view name = "Screen";
  static constexpr auto fields =
      std::make_tuple(required("at", &S::at), optional("width", &S::width), optional("yaw", &S::yaw));
};

template <>
struct Record<korvex_core::scenario::BlockUse> {
  using B = korvex_core::scenario::BlockUse;
  static constexpr std::string_view name = "BlockUse";
  static constexpr auto fields =
      std::make_tuple(required("use", &B::use), optional("instance", &B::instance), optional("screen", &B::screen),
                      optional("settings", &B::settings).omit_empty());
};

template <>
struct Record<korvex_core::scenario::WireSpec> {
  using W = korvex_core::scenario::WireSpec;
  static constexpr std::string_view name = "WireSpec";
  static constexpr auto fields =
      std::make_tuple(required("port", &W::port), required("from", &W::from), required("to", &W::to));
};

template <>
struct Record<korvex_core::scenario::DeviceUse> {
  using D = korvex_core::scenario::DeviceUse;
  static constexpr std::string_view name = "DeviceUse";
  static constexpr auto fields =
      std::make_tuple(required("type", &D::type), required("at", &D::at),
                      optional("settings", &D::settings).as<korvex_core::scenario::DeviceSettingsCodec>().omit_empty());
};

template <>
struct Record<korvex_core::scenario::Scenario> {
  using S = korvex_core::scenario::Scenario;
  static constexpr std::string_view name = "Scenario";
  // `block` is written even when empty ("block = []" above the first table).
  static constexpr auto fields = std::make_tuple(
      required("scenario", &S::scenario), optional("experience", &S::experience), optional("block", &S::block),
      optional("wire", &S::wire).omit_empty(), optional("device", &S::device).omit_empty());
};

}  // namespace korvex_records::record
