// Lexical path judging for setup's confinement: a path text becomes a root
// and a list of parts, or nothing when it can't be judged; a path lies inside
// a folder when their roots match and the folder's parts begin the path's.
#include "korvex/core/setup/confine.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korvex/platform/files/files.hpp"
#include "korvex/base/text.hpp"

namespace korvex_core::setup {

namespace {

struct Normal {
  std::string root;  // "" for a relative path
  std::vector<std::string> parts;
};

bool same(std::string_view a, std::string_view b, PathRules rules) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (rules == PathRules::windows ? korvex_base::text::ascii_lower(a[i]) != korvex_base::text::ascii_lower(b[i])
                                    : a[i] != b[i])
      return false;
  }
  return true;
}

bool is_separator(char c, PathRules rules) { return c == '/' || (rules == PathRules::windows && c == '\\'); }

// The next part of `rest` up to a separator; `rest` moves past it.
std::string_view take_part(std::string_view& rest, PathRules rules) {
  std::size_t end = 0;
  while (end < rest.size() && !is_separator(rest[end], rules)) ++end;
  std::string_view part = rest.substr(0, end);
  rest.remove_prefix(end < rest.size() ? end + 1 : end);
  return part;
}

bool is_drive(std::string_view text) {
  return text.size() >= 2 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
         text[1] == ':';
}

// Splits off the Windows root; none for a share without server or share name.
std::optional<std::string> windows_root(std::string_view& rest) {
  constexpr PathRules W = PathRules::windows;
  const std::string_view text = rest;
  if (text.size() >= 2 && is_separator(text[0], W) && is_separator(text[1], W)) {
    rest.remove_prefix(2);
    if (!rest.empty() && (rest[0] == '?' || rest[0] == '.') && (rest.size() == 1 || is_separator(rest[1], W))) {
      const char kind = rest[0];
      rest.remove_prefix(rest.size() == 1 ? 1 : 2);
      if (kind == '?' && is_drive(rest) && (rest.size() == 2 || is_separator(rest[2], W))) {
        std::string root(rest.substr(0, 2));
        rest.remove_prefix(rest.size() == 2 ? 2 : 3);
        return root + "\\";
      }
      std::string_view device = take_part(rest, W);
      if (kind == '?' && same(device, "UNC", W)) {
        const std::string_view server = take_part(rest, W);
        const std::string_view share = take_part(rest, W);
        if (server.empty() || share.empty()) return std::nullopt;
        return "\\\\" + std::string(server) + "\\" + std::string(share) + "\\";
      }
      if (device.empty()) return std::nullopt;
      return std::string("\\\\") + kind + "\\" + std::string(device) + "\\";
    }
    const std::string_view server = take_part(rest, W);
    const std::string_view share = take_part(rest, W);
    if (server.empty() || share.empty()) return std::nullopt;
    return "\\\\" + std::string(server) + "\\" + std::string(share) + "\\";
  }
  if (is_drive(text)) {
    std::string root(text.substr(0, 2));
    rest.remove_prefix(2);
    if (!rest.empty() && is_separator(rest[0], W)) {
      rest.remove_prefix(1);
      return root + "\\";
    }
    return root;  // relative to the drive's current folder
  }
  if (!text.empty() && is_separator(text[0], W)) {
    rest.remove_prefix(1);
    return std::string("\\");
  }
  return std::string();
}

// With `as_written`, every name stays as the text spells it: none is
// stripped of the dots and blanks Windows drops, and none is refused as a
// device's, so that the names themselves can be judged.
std::optional<Normal> normalize(std::string_view text, PathRules rules, bool as_written = false) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Normal normal;
  std::string_view rest = text;
  if (rules == PathRules::windows) {
    auto root = windows_root(rest);
    if (!root) return std::nullopt;
    normal.root = std::move(*root);
  } else if (!rest.empty() && rest[0] == '/') {
    normal.root = "/";
    while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  }
  while (!rest.empty()) {
    std::string_view part = take_part(rest, rules);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!normal.parts.empty()) {
        normal.parts.pop_back();
      } else if (normal.root.empty()) {
        return std::nullopt;  // above the start of a relative path
      }
      continue;
    }
    if (rules == PathRules::windows && !as_written) {
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
      if (part.empty() || korvex_platform::files::is_device_name(part)) return std::nullopt;
    }
    normal.parts.emplace_back(part);
  }
  return normal;
}

}  // namespace

PathRules native_path_rules() {
  return std::filesystem::path::preferred_separator == '\\' ? PathRules::windows : PathRules::posix;
}

namespace {

std::optional<std::vector<std::string>> below(std::string_view path, std::string_view folder, PathRules rules,
                                              bool as_written) {
  auto inner = normalize(path, rules, as_written);
  const auto outer = normalize(folder, rules, as_written);
  if (!inner || !outer || (outer->root.empty() && outer->parts.empty())) return std::nullopt;
  if (!same(inner->root, outer->root, rules) || inner->parts.size() < outer->parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < outer->parts.size(); ++i) {
    if (!same(inner->parts[i], outer->parts[i], rules)) return std::nullopt;
  }
  inner->parts.erase(inner->parts.begin(), inner->parts.begin() + static_cast<std::ptrdiff_t>(outer->parts.size()));
  return std::move(inner->parts);
}

}  // namespace

std::optional<std::vector<std::string>> parts_below(std::string_view path, std::string_view folder, PathRules rules) {
  return below(path, folder, rules, false);
}

std::optional<std::vector<std::string>> written_parts_below(std::string_view path, std::string_view folder,
                                                            PathRules rules) {
  return below(path, folder, rules, true);
}

bool is_root(std::string_view path, PathRules rules) {
  const auto normal = normalize(path, rules);
  return normal && !normal->root.empty() && normal->parts.empty();
}

bool lies_inside(std::string_view path, std::string_view folder, PathRules rules) {
  return parts_below(path, folder, rules).has_value();
}

}  // namespace korvex_core::setup
