// An Experience: goals, ending, locks and tools laid over a scenario.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_core::experience {

struct Goal {
  std::string text;
  std::string done_on;
  bool operator==(const Goal&) const = default;
};

struct Experience {
  std::string title;
  std::string intro;
  std::vector<Goal> goal;
  std::string win_on;
  std::string lose_on;
  std::string win_text;
  std::string lose_text;
  std::optional<std::array<float, 3>> start;
  std::string play_as;
  std::vector<std::string> locks;
  std::vector<std::string> tools;
  bool operator==(const Experience&) const = default;
};

inline constexpr std::array<std::string_view, 3> LOCKS = {"devices", "remix", "stacking"};
inline constexpr std::array<std::string_view, 7> SANDBOX_TOOLS = {"grab",       "spawner",      "remover", "weld",
                                                                  "spawn_menu", "context_menu", "noclip"};

// The problems of the locks, tools and goals, in that order.
std::vector<std::string> check_experience(const Experience& experience);

}  // namespace korvex_core::experience
