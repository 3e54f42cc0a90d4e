// An Experience: goals, ending, locks and tools laid over a scenario. It is
// written as the `[experience]` table of a scenario file, or as a standalone
// text whose top-level keys are the experience's (a builder draft):
//
//   auto experience = parse_experience(draft_text);      // Result<Experience, record::Error>
//   auto text = experience_to_toml(*experience);         // Result<std::string, std::string>
//
// The readers check shape only; check_experience judges what the texts name.
// How the records are read and written is declared in experience_record.hpp.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_records::record {
struct Error;
}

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
  std::optional<std::array<float, 3>> start;  // none: the World's spawn point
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

// Reads a standalone experience text: its keys at the top level, goals as
// `[[goal]]` entries. The empty text is an experience with every field at its
// default. The error carries the text, so it renders with its line.
korvex::Result<Experience, korvex_records::record::Error> parse_experience(std::string_view text);

// The standalone text of an experience (the empty text when every field is at
// its default), or why the TOML writer refused it.
korvex::Result<std::string, std::string> experience_to_toml(const Experience& experience);

}  // namespace korvex_core::experience
