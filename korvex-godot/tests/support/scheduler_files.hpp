// Files a KorvexScheduler is set up from, for its tests and its benchmark: a
// router with one block, written into a routers folder, and a scenario file
// that uses blocks by id.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace korvex_godot::testing {

// One block of a router: its kind, its `gives` list as TOML text and its RAM cost.
inline std::string block_toml(const std::string& id, const std::string& kind, const std::string& gives, double ram_gb) {
  return "[[block]]\nid = \"" + id + "\"\nname = \"" + id + "\"\nkind = \"" + kind + "\"\ngives = [" + gives +
         "]\ncost = { ram_gb = " + std::to_string(ram_gb) + " }\n";
}

inline std::string router_toml(const std::string& id, const std::string& name, const std::string& blocks) {
  return "[router]\nid = \"" + id + "\"\nname = \"" + name +
         "\"\nversion = \"1.0.0\"\nunits = { length = \"m\", up_axis = \"y\" }\n" + blocks;
}

// A scenario of (instance, block id) pairs.
inline std::string scenario_toml(const std::string& name,
                                 const std::vector<std::pair<std::string, std::string>>& instances) {
  std::string text = "[scenario]\nname = \"" + name + "\"\n";
  for (const auto& [instance, block] : instances)
    text += "[[block]]\nuse = \"" + block + "\"\ninstance = \"" + instance + "\"\n";
  return text;
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace korvex_godot::testing
