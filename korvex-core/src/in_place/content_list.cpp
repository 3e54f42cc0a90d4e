// The check of one declared content list ([[block.content]]): the sentences
// the router manifest validation adds for a list that can't be read as written.
#include "korvex/core/in_place/content_list.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_rules.hpp"

namespace korvex_core::in_place {

namespace text = korvex_records::text;
namespace {

constexpr std::string_view WHAT_EMPTY = "{}: content.what is empty (say what the list is, e.g. \"mobs\")";
constexpr std::string_view NEEDS_ONE_STAR = "{}: content.{} `{}` needs exactly one `*` (it matches each item's id)";
constexpr std::string_view FILE_NOT_FULL =
    "{}: content.file `{}` must start with a placeholder ({{game}}, %APPDATA%, ...) or be a full path";

bool has_one_star(std::string_view text) { return std::count(text.begin(), text.end(), '*') == 1; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A Windows absolute path: a drive with a separator, or two leading separators.
bool is_full_path(std::string_view path) {
  if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && is_separator(path[2])) {
    return true;
  }
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

}  // namespace

std::vector<std::string> ContentList::check(std::string_view label) const {
  std::vector<std::string> problems;
  auto one_star = [&](std::string_view key, const std::string& value) {
    if (!has_one_star(value)) problems.push_back(fmt::format(NEEDS_ONE_STAR, label, key, value));
  };
  if (text::is_blank(what)) problems.push_back(fmt::format(WHAT_EMPTY, label));
  one_star("keys", keys);
  if (name) one_star("name", *name);
  if (icon) one_star("icon", *icon);
  std::string_view trimmed = korvex_records::text::trim_white_space(file);
  bool placeholder = !trimmed.empty() && (trimmed[0] == '%' || trimmed[0] == '{');
  if (!placeholder && !is_full_path(trimmed)) {
    problems.push_back(fmt::format(FILE_NOT_FULL, label, trimmed));
  }
  return problems;
}

}  // namespace korvex_core::in_place
