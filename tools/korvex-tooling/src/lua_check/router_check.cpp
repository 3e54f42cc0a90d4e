// The router script check: the Lua parser's first three errors, then a scan
// of the script line by line. Each line is first reduced to its code (string
// contents and comments blanked, a long comment carried from line to line),
// where the `Game.` and `Router.` names are looked up in the lists taken from
// ROUTER_API_TYPES; the `Router.block` ids are read from the line as written,
// so a commented-out call is still checked.
#include "korvex/tooling/lua_check/router_check.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korvex/base/utf8.hpp"
#include "korvex/tooling/lua_check/lua_parser.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_rules.hpp"

namespace korvex_tooling::lua_check {
namespace {

namespace utf8 = korvex_base::utf8;
namespace text = korvex_records::text;

// Passed to `parse_lua` as its limit. The name and block checks have no such cap and report each
// problem they find.
constexpr std::size_t PARSE_PROBLEMS_SHOWN = 3;
// The largest edit distance at which a name is still suggested, itself included. For `Game.x` the
// nearest name is `get`, at distance 3, so it is offered; at 4 the message would list the table's
// names instead.
constexpr std::size_t CLOSE_NAME_DISTANCE = 3;

std::string parse_problem(std::string_view message) { return fmt::format("Lua 5.4 can't read it: {}", message); }
// `hint` brings its own leading space and brackets, so it is put straight after the sentence.
std::string unknown_name(std::string_view table, std::string_view name, std::string_view hint) {
  return fmt::format("`{}.{}` isn't in the Router API{}", table, name, hint);
}
std::string did_you_mean(std::string_view table, std::string_view name) {
  return fmt::format(" (did you mean `{}.{}`?)", table, name);
}
std::string table_has(std::string_view table, std::string_view names) {
  return fmt::format(" ({} has: {})", table, names);
}
// `ids` comes already joined; with no blocks in router.toml the brackets end in an empty list.
std::string unknown_block(std::string_view id, std::string_view ids) {
  return fmt::format("`Router.block \"{}\"`: router.toml has no block `{}` (it has: {})", id, id, ids);
}

// The lines of `text` split at line feeds, each without a carriage return
// before its line feed.
template <class F>
void for_each_line(std::string_view text, F&& visit) {
  // Visits at least once: empty text gives one empty line, and text that ends in a line feed gives
  // a last empty line. "a\r\nb" gives "a" and "b".
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The last piece has no line feed after it, so a carriage return at its end stays.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

// Wider than Lua's own ASCII names, so a word with accented letters is taken whole and not cut in
// the middle.
bool is_name_character(char32_t c) { return c == U'_' || text::is_alphabetic(c) || text::is_numeric(c); }

// The character that ends right before `end` (its last up to four bytes).
char32_t character_before(std::string_view line, std::size_t end) {
  // `end` must be above 0, or this wraps around. The loop below steps back over UTF-8 continuation
  // bytes (10xxxxxx) until it meets a lead byte or has taken four bytes.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
  const utf8::Decoded d = utf8::decode(line, start);
  // The decoded character must fill exactly the bytes up to `end`; stray continuation bytes after
  // a shorter character give the replacement character instead.
  return d.valid && d.length == end - start ? d.code_point : utf8::REPLACEMENT;
}

// The line with string contents and comments blanked: one space for each
// character of them, the quotes kept. `in_long_comment` carries over lines.
std::string code_text(std::string_view line, bool& in_long_comment) {
  std::string out;
  out.reserve(line.size());
  char quote = 0;
  std::size_t i = 0;
  // Moves by whole characters, so that a multi-byte one leaves a single space and is never split.
  auto skip_character = [&] { i += utf8::decode(line, i).length; };
  while (i < line.size()) {
    const char c = line[i];
    // The order of these branches matters: quotes and dashes inside a long comment open nothing,
    // and `--` inside a string starts no comment.
    if (in_long_comment) {
      // Both brackets are consumed at once and leave one space, which keeps the code after the
      // comment apart from the code before it.
      if (c == ']' && i + 1 < line.size() && line[i + 1] == ']') {
        in_long_comment = false;
        i += 2;
      } else {
        skip_character();
      }
      out += ' ';
    } else if (quote != 0) {
      // The backslash and the character after it go together, so `\"` doesn't close the string and
      // the second backslash of `\\` doesn't escape what follows. The inner test covers a line
      // that ends in a backslash.
      if (c == '\\') {
        out += ' ';
        ++i;
        if (i < line.size()) {
          skip_character();
          out += ' ';
        }
      } else if (c == quote) {
        out += c;
        quote = 0;
        ++i;
      } else {
        skip_character();
        out += ' ';
      }
    } else if (c == '"' || c == '\'') {
      out += c;
      quote = c;
      ++i;
    } else if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') {
      if (i + 3 < line.size() && line[i + 2] == '[' && line[i + 3] == '[') {
        in_long_comment = true;
        i += 4;
        // A `]` right after the opener may begin the closer, as in `--[[]]`, so it is left for the
        // next turn of the loop. Any other character shares the opener's one space.
        if (i < line.size() && line[i] != ']') skip_character();
        out += ' ';
      } else {
        break;  // the rest of the line is a comment
      }
    } else {
      // Copying byte by byte keeps multi-byte characters whole: their bytes are all 0x80 or above
      // and match none of the ASCII tests.
      out += c;
      ++i;
    }
  }
  return out;
}

// Adds a problem for each use of `table` followed by a name that isn't in `names`. `names` must be
// sorted for the binary search, as `router_api_names` returns it.
void check_names(std::string_view code, std::string_view table, const std::vector<std::string>& names,
                 std::uint64_t line_number, std::vector<ApiProblem>& problems) {
  const std::string prefix = std::string(table) + ".";
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = code.find(prefix, from);
    if (at == std::string_view::npos) return;
    // Moved on before the `continue` below, so a match that is passed over isn't found again
    // forever.
    from = at + prefix.size();
    // `MyGame.find` belongs to another table and is passed over. The test for `at > 0` must come
    // first, because `character_before` needs a character to look at.
    if (at > 0 && is_name_character(character_before(code, at))) continue;
    std::size_t end = from;
    while (end < code.size()) {
      const utf8::Decoded d = utf8::decode(code, end);
      if (!d.valid || !is_name_character(d.code_point)) break;
      end += d.length;
    }
    const std::string_view name = code.substr(from, end - from);
    // The name stops at the first character that can't be in one, so `Game.player.Health` is
    // looked up as `player`. It is empty when nothing name-like follows the dot, as in a
    // half-typed `Game.`.
    if (name.empty() || std::binary_search(names.begin(), names.end(), name)) continue;
    const std::optional<std::string> closest = closest_name(name, names, CLOSE_NAME_DISTANCE);
    // `Game.find_al` is one edit from `find_all` and gets the suggestion; a name too far from them
    // all gets the whole list.
    const std::string hint = closest ? did_you_mean(table, *closest) : table_has(table, text::join(names, ", "));
    problems.push_back({line_number, unknown_name(table, name, hint)});
  }
}

void check_block_call(std::string_view line, const std::vector<std::string>& block_ids, std::uint64_t line_number,
                      std::vector<ApiProblem>& problems) {
  // Without a bracket or quote, so that `Router.block "id"` and `Router.block("id")` are both
  // matched.
  constexpr std::string_view CALL = "Router.block";
  const std::size_t at = line.find(CALL);
  if (at == std::string_view::npos) return;
  const std::size_t open = line.find_first_of("'\"", at + CALL.size());
  // A call with no quoted text after it on the line, such as one given a variable, has no id to
  // compare and is not reported.
  if (open == std::string_view::npos) return;
  const std::size_t close = line.find_first_of("'\"", open + 1);
  // For `Router.block "vein.world" {` this is `vein.world`. With no closing quote it is the rest
  // of the line.
  const std::string_view id =
      line.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  if (std::find(block_ids.begin(), block_ids.end(), id) != block_ids.end()) return;
  problems.push_back({line_number, unknown_block(id, text::join(block_ids, ", "))});
}

}  // namespace

// The names come back sorted and without duplicates, which `check_names` relies on. `Game` has
// functions only; `Router` also has the fields of its class, which gives block, data, id, name and
// settings.
std::vector<std::string> router_api_names(std::string_view table) {
  std::vector<std::string> names;
  const std::string function_prefix = "function " + std::string(table) + ".";
  for_each_line(ROUTER_API_TYPES, [&](std::string_view line) {
    if (!line.starts_with(function_prefix)) return;
    const std::string_view rest = line.substr(function_prefix.size());
    // With no `(` on the line, `find` gives `npos` and the whole rest is taken.
    names.emplace_back(rest.substr(0, rest.find('(')));
  });
  if (table == "Router") {
    bool in_api_class = false;
    for_each_line(ROUTER_API_TYPES, [&](std::string_view line) {
      // Each class line sets the flag anew, so fields of other classes, such as `kind` of
      // EntityInfo, never count as names of `Router`.
      if (line.starts_with("---@class")) {
        in_api_class = line.find("RouterApi") != std::string_view::npos;
      } else if (in_api_class && line.starts_with("---@field ")) {
        // 10 is the length of `---@field `. The loop below takes off the `?` that marks an
        // optional field, which isn't part of its name.
        if (auto word = text::next_word(line.substr(10))) {
          std::string_view name = *word;
          while (!name.empty() && name.back() == '?') name.remove_suffix(1);
          names.emplace_back(name);
        }
      }
    });
  }
  // `std::unique` drops only neighbouring duplicates, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Returns a copy of the nearest candidate, or nothing when there are none or the nearest is more
// than `most` edits away.
std::optional<std::string> closest_name(std::string_view name, std::span<const std::string> candidates,
                                        std::size_t most) {
  const std::string* closest = nullptr;
  std::size_t best = 0;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = edit_distance(name, candidate);
    // The strict comparison keeps the earlier of two equally near candidates, so with a sorted
    // list the first in order wins.
    if (!closest || distance < best) {
      closest = &candidate;
      best = distance;
    }
  }
  if (!closest || best > most) return std::nullopt;
  return *closest;
}

// Levenshtein distance counted in code points, so an accented letter is one edit however many
// bytes it has. Inserting, deleting and replacing cost 1 each: `fnd` to `find` is 1, and the
// swapped letters of `lgo` to `log` cost 2.
std::size_t edit_distance(std::string_view from, std::string_view to) {
  auto characters = [](std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) out.push_back(utf8::next_code_point(text, i));
    return out;
  };
  const std::vector<char32_t> a = characters(from);
  const std::vector<char32_t> b = characters(to);
  // Two rows stand in for the full table, as each cell needs only the row above and the cell to
  // its left.
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  // Row zero: reaching the first j characters of `b` from nothing takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Column zero: turning i characters into nothing takes i deletions.
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  // The swap leaves the finished row in `previous`. With an empty `a` the loop never runs and this
  // is still row zero, so the answer is the length of `b`.
  return previous[b.size()];
}

// Syntax errors come first, then the scan's problems in line order; the list as a whole is not
// sorted by line. A script that doesn't parse is still scanned, so one run can report both kinds.
// Within a line the order is `Game` names, `Router` names, then the block id.
std::vector<ApiProblem> check_router_script(std::string_view source, const std::vector<std::string>& block_ids) {
  std::vector<ApiProblem> problems;
  for (const LuaSyntaxError& error : parse_lua(source, PARSE_PROBLEMS_SHOWN))
    problems.push_back({error.line, parse_problem(error.message)});

  const std::vector<std::string> game_names = router_api_names("Game");
  const std::vector<std::string> router_names = router_api_names("Router");
  bool in_long_comment = false;
  std::uint64_t line_number = 0;
  for_each_line(source, [&](std::string_view line) {
    // Counted before the early return, so skipped lines still count and the first line is 1.
    ++line_number;
    // Most lines name neither table: skip them without building their code
    // text, unless a long comment opens or closes on them.
    const bool may_matter = in_long_comment || line.find("--[[") != std::string_view::npos ||
                            line.find("Game.") != std::string_view::npos ||
                            line.find("Router.") != std::string_view::npos;
    if (!may_matter) return;
    // Has to run on each line that gets this far, even one with no names, because it also carries
    // the long comment state to the next line.
    const std::string code = code_text(line, in_long_comment);
    check_names(code, "Game", game_names, line_number, problems);
    check_names(code, "Router", router_names, line_number, problems);
    // Needs `line` and not `code`, where the id inside the quotes has been blanked to spaces.
    check_block_call(line, block_ids, line_number, problems);
  });
  return problems;
}

}  // namespace korvex_tooling::lua_check
