// Small manifests for tests, built in code.
#pragma once

#include "korvex/core/manifest/records.hpp"

namespace korvex_core::testing {

inline manifest::BlockManifest block(std::string id, std::string kind, std::vector<std::string> gives = {},
                                     std::vector<std::string> needs = {}) {
  manifest::BlockManifest b;
  b.id = std::move(id);
  b.name = b.id;
  b.kind = std::move(kind);
  b.gives = std::move(gives);
  b.needs = std::move(needs);
  return b;
}

// A router that passes every check: one world block, units in meters.
inline manifest::RouterManifest valid_router(std::string id = "vein") {
  manifest::RouterManifest m;
  m.router.id = id;
  m.router.name = "Vein";
  m.router.version = "0.3.0";
  m.router.units = {.length = "m", .up_axis = "y"};
  m.block.push_back(block(id + ".world", "world", {"collision"}));
  return m;
}

}  // namespace korvex_core::testing
