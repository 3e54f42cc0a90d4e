// The checks of an Experience: the locks and sandbox tools it names and its
// goals (each with a text and the signal that marks it done), as problem texts.
#include "korvex/core/experience/experience.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_rules.hpp"

namespace korvex_core::experience {

namespace text = korvex_records::text;
namespace {

constexpr std::string_view BAD_LOCK = "an Experience can't lock `{}` (it can lock {})";
constexpr std::string_view BAD_TOOL = "tools: `{}` isn't a sandbox tool ({}) or an addon tool's id";
constexpr std::string_view GOAL_NO_TEXT = "goal {} has no text";
constexpr std::string_view GOAL_NO_SIGNAL = "goal {} (\"{}\") needs `done_on`: the signal that marks it done";

// The empty test is needed because all_of is true for no characters. Upper case letters and
// hyphens are refused.
bool is_addon_tool_id(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

template <class Range>
bool holds(const Range& words, std::string_view word) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

}  // namespace

// Gathers every problem instead of stopping at the first, in the order locks, tools, goals; an
// empty result means that none was found.
std::vector<std::string> check_experience(const Experience& experience) {
  std::vector<std::string> problems;
  for (const auto& lock : experience.locks) {
    if (!holds(LOCKS, lock)) {
      problems.push_back(fmt::format(BAD_LOCK, lock, korvex_records::text::join_words(LOCKS, ", ")));
    }
  }
  for (const auto& tool : experience.tools) {
    // Either test is enough, so a misspelt sandbox tool in lower case letters passes as an addon
    // tool's id. This check doesn't look up whether such an addon exists.
    if (!holds(SANDBOX_TOOLS, tool) && !is_addon_tool_id(tool)) {
      problems.push_back(fmt::format(BAD_TOOL, tool, korvex_records::text::join_words(SANDBOX_TOOLS, ", ")));
    }
  }
  std::size_t number = 0;
  for (const auto& goal : experience.goal) {
    // Counted before the tests, so messages number goals from 1 and goals without problems keep
    // their place in the count.
    ++number;
    if (text::is_blank(goal.text)) problems.push_back(fmt::format(GOAL_NO_TEXT, number));
    // Tested apart from the text, so one goal can add two problems.
    if (text::is_blank(goal.done_on)) {
      problems.push_back(fmt::format(GOAL_NO_SIGNAL, number, goal.text));
    }
  }
  return problems;
}

}  // namespace korvex_core::experience
