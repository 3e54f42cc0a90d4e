// How `router.toml` is read into its records: every table's keys in their
// declared order, which keys must be present, and what an absent key becomes.
#pragma once

#include "korvex/core/block_settings/setting_record.hpp"
#include "korvex/core/in_place/content_list_record.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/core/setup/recipe_record.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

template <>
struct Words<korvex_core::manifest::Protocol> {
  static constexpr std::string_view name = "Protocol";
  static constexpr std::array words = {
      std::pair{std::string_view("korvex"), korvex_core::manifest::Protocol::korvex},
      std::pair{std::string_view("builtin"), korvex_core::manifest::Protocol::builtin},
  };
};

template <>
struct Record<korvex_core::manifest::Units> {
  using U = korvex_core::manifest::Units;
  static constexpr std::string_view name = "Units";
  static constexpr auto fields =
      std::make_tuple(required("length", &U::length), required("up_axis", &U::up_axis),
                      optional("handedness", &U::handedness), optional("health_max", &U::health_max));
};

template <>
struct Record<korvex_core::manifest::Link> {
  using L = korvex_core::manifest::Link;
  static constexpr std::string_view name = "Link";
  static constexpr auto fields = std::make_tuple(optional("protocol", &L::protocol), optional("game_id", &L::game_id));
};

template <>
struct Record<korvex_core::manifest::Launch> {
  using L = korvex_core::manifest::Launch;
  static constexpr std::string_view name = "Launch";
  static constexpr auto fields =
      std::make_tuple(optional("steam_app", &L::steam_app), optional("exe", &L::exe), optional("args", &L::args));
};

template <>
struct Record<korvex_core::manifest::AntiCheat> {
  using A = korvex_core::manifest::AntiCheat;
  static constexpr std::string_view name = "AntiCheat";
  static constexpr auto fields =
      std::make_tuple(required("name", &A::name), required("off_mode", &A::off_mode),
                      optional("processes", &A::processes), optional("modules", &A::modules));
};

template <>
struct Record<korvex_core::manifest::Detect> {
  using D = korvex_core::manifest::Detect;
  static constexpr std::string_view name = "Detect";
  static constexpr auto fields = std::make_tuple(optional("steam_app", &D::steam_app), optional("paths", &D::paths));
};

template <>
struct Record<korvex_core::manifest::RouterInfo> {
  using R = korvex_core::manifest::RouterInfo;
  static constexpr std::string_view name = "RouterInfo";
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("name", &R::name), required("version", &R::version),
      optional("game_exe", &R::game_exe), optional("tested_builds", &R::tested_builds), required("units", &R::units),
      optional("link", &R::link), optional("launch", &R::launch), optional("anticheat", &R::anticheat),
      optional("detect", &R::detect), optional("setup", &R::setup), optional("contributors", &R::contributors),
      optional("based_on", &R::based_on), optional("license", &R::license));
};

template <>
struct Record<korvex_core::manifest::Cost> {
  using C = korvex_core::manifest::Cost;
  static constexpr std::string_view name = "Cost";
  static constexpr auto fields = std::make_tuple(optional("ram_gb", &C::ram_gb), optional("gpu", &C::gpu),
                                                 optional("must_stay_awake", &C::must_stay_awake));
};

template <>
struct Record<korvex_core::manifest::EntityRule> {
  using E = korvex_core::manifest::EntityRule;
  static constexpr std::string_view name = "EntityRule";
  static constexpr auto fields =
      std::make_tuple(optional("class", &E::class_name), optional("is_a", &E::is_a), required("kind", &E::kind),
                      optional("name", &E::name), optional("health", &E::health),
                      optional("max_health", &E::max_health), optional("team", &E::team), optional("spawn", &E::spawn));
};

template <>
struct Record<korvex_core::manifest::Bind> {
  using B = korvex_core::manifest::Bind;
  static constexpr std::string_view name = "Bind";
  static constexpr auto fields = std::make_tuple(
      optional("map", &B::map), optional("player", &B::player),
      optional("player_follows_camera", &B::player_follows_camera), optional("hide_game_view", &B::hide_game_view),
      optional("camera", &B::camera), optional("anchor", &B::anchor), optional("entity", &B::entity));
};

template <>
struct Record<korvex_core::manifest::BlockManifest> {
  using B = korvex_core::manifest::BlockManifest;
  static constexpr std::string_view name = "BlockManifest";
  static constexpr auto fields = std::make_tuple(
      required("id", &B::id), required("name", &B::name), required("kind", &B::kind),
      optional("description", &B::description), optional("needs", &B::needs), optional("gives", &B::gives),
      optional("actions", &B::actions), optional("cost", &B::cost), optional("docs", &B::docs),
      optional("bind", &B::bind), optional("content", &B::content), optional("setting", &B::setting));
};

template <>
struct Record<korvex_core::manifest::RouterManifest> {
  using M = korvex_core::manifest::RouterManifest;
  static constexpr std::string_view name = "RouterManifest";
  static constexpr auto fields = std::make_tuple(required("router", &M::router), optional("block", &M::block));
};

}  // namespace korvex_records::record
