// What `game` prints of a kit's answer: the answer read as JSON, the keys of
// each question's answer picked out (a missing key, or one of another type,
// reads as empty), and JSON written back from the values read, members in
// byte order of their keys, compact or indented.
#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "korvex/cli/game/game_command.hpp"
#include "korvex/records/json/reader.hpp"
#include "korvex/records/json/writer.hpp"

namespace korvex_cli {
namespace {

namespace json = korvex_records::json;

// The three limits hold only without `--detailed`: 25 classes or objects, 40 fields, 60 methods.
// With it, the code takes the whole list instead.
constexpr std::size_t LIST_LIMIT = 25;
constexpr std::size_t FIELD_LIMIT = 40;
constexpr std::size_t METHOD_LIMIT = 60;
constexpr std::string_view CLASS_CUT_HINT = "add text to narrow it, or --detailed";
constexpr std::string_view OBJECT_CUT_HINT = "add text after the class to narrow it, or --detailed";
constexpr std::string_view FIELD_CUT_HINT = "--detailed shows every field";
constexpr std::string_view MORE_METHODS = "    ... (--detailed shows every method)";
constexpr std::string_view NO_CLASSES = "no live classes match";
// The keys `info` prints, in the order they are printed, whatever order the kit wrote them in.
constexpr std::string_view INFO_KEYS[] = {"kit", "game", "router", "map", "player", "player_path"};

std::string not_json_text(std::string_view fault) { return fmt::format("the kit's answer isn't JSON: {}", fault); }
std::string cut_line(std::size_t shown, std::size_t total, std::string_view hint) {
  return fmt::format("... {} of {} shown; {}", shown, total, hint);
}

// ---- reading ----

// An object's members as an ordered map: by key, the last of a repeated key.
std::map<std::string_view, const json::Value*> members_of(const json::Value& value) {
  // The keys are views and the values pointers into `value`, so the map is good only while that
  // value lives unchanged. A value that isn't an object gives an empty map.
  std::map<std::string_view, const json::Value*> members;
  if (!value.is_object()) return members;
  for (const json::Member& m : value.members) members[m.key] = &m.value;
  return members;
}

// Searches from the back so that a repeated key gives its last value, the same one `members_of`
// keeps. Null means no such key or not an object; a key that holds JSON null gives a pointer to
// that null value, and callers that care test for it themselves.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (auto m = object.members.rbegin(); m != object.members.rend(); ++m) {
    if (m->key == key) return &m->value;
  }
  return nullptr;
}

std::string text_of(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v && v->is_string() ? v->text : std::string();
}

const std::vector<json::Value>& list_of(const json::Value& object, std::string_view key) {
  // The result is a reference, so the empty list has to outlive the call; a static one does. When
  // the key is found, the reference points into the answer itself and nothing is copied, so the
  // answer must stay alive while the list is used.
  static const std::vector<json::Value> none;
  const json::Value* v = member(object, key);
  return v && v->is_array() ? v->items : none;
}

std::optional<std::uint64_t> count_of(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  // Only a whole, non-negative number is a count: -3 or 2.5 reads as no count, and the caller
  // falls back to its own value.
  if (!v || v->kind != json::Kind::integer || v->negative) return std::nullopt;
  return v->magnitude;
}

// An integer is held as a magnitude and a separate sign, so the sign is put back after the
// conversion: magnitude 5 with `negative` set gives -5.0. Magnitudes above 2^53 may be rounded, as
// a double can't hold them all.
std::optional<double> number_value(const json::Value& v) {
  if (v.kind == json::Kind::integer) {
    const auto magnitude = static_cast<double>(v.magnitude);
    return v.negative ? -magnitude : magnitude;
  }
  if (v.kind == json::Kind::floating) return v.number;
  return std::nullopt;
}

std::optional<bool> flag_of(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || v->kind != json::Kind::boolean) return std::nullopt;
  return v->boolean;
}

// A missing flag and one that isn't a boolean both count as false here; callers that must tell
// them apart use `flag_of`.
bool is_true(const json::Value& object, std::string_view key) { return flag_of(object, key).value_or(false); }

// Joins the parents in the order the kit lists them: ["A", "B"] gives "A < B". Items that aren't
// strings are skipped before the separator is added, so they leave no stray " < " behind.
std::string parents_text(const json::Value& object) {
  std::string joined;
  for (const json::Value& parent : list_of(object, "parents")) {
    if (!parent.is_string()) continue;
    if (!joined.empty()) joined += " < ";
    joined += parent.text;
  }
  return joined;
}

// The text starts with its own space, so callers put it straight after a name and an object
// without a position adds nothing. Numbers are rounded to whole ones: [12.6, -3.2, 100] gives " at
// (13, -3, 100)". An item that isn't a number prints as 0, which keeps the others in their places.
std::string position_text(const json::Value& object) {
  const auto& at = list_of(object, "at");
  if (at.empty()) return {};
  std::string joined;
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += fmt::format("{:.0f}", number_value(at[i]).value_or(0.0));
  }
  return fmt::format(" at ({})", joined);
}

// ---- writing ----

void write_json(const json::Value& value, std::string& out, bool indented, int level) {
  auto indent = [&](int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); };
  switch (value.kind) {
    case json::Kind::null: out += "null"; return;
    case json::Kind::boolean: out += value.boolean ? "true" : "false"; return;
    case json::Kind::integer: out += fmt::format("{}{}", value.negative ? "-" : "", value.magnitude); return;
    case json::Kind::floating: json::append_float(out, value.number); return;
    case json::Kind::string: json::append_string(out, value.text); return;
    case json::Kind::array: {
      if (value.items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        // The comma operator keeps the line break and its indent under the one `if`; as two
        // statements the indent would be written in compact output too.
        if (indented) out += '\n', indent(level + 1);
        write_json(value.items[i], out, indented, level + 1);
      }
      if (indented) out += '\n', indent(level);
      out += ']';
      return;
    }
    case json::Kind::object: {
      // Going through the map sorts the members and drops repeated keys: {"b":1,"a":2,"b":3} comes
      // out compact as {"a":2,"b":3}.
      const auto members = members_of(value);
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member_value] : members) {
        if (!first) out += ',';
        first = false;
        if (indented) out += '\n', indent(level + 1);
        json::append_string(out, key);
        out += indented ? ": " : ":";
        write_json(*member_value, out, indented, level + 1);
      }
      if (indented) out += '\n', indent(level);
      out += '}';
      return;
    }
  }
}

std::string compact(const json::Value& value) {
  std::string out;
  write_json(value, out, false, 0);
  return out;
}

// ---- the printed forms ----

void print_cut(std::vector<std::string>& lines, const json::Value& answer, std::size_t shown, std::size_t total,
               std::string_view hint) {
  const std::optional<bool> cut = flag_of(answer, "cut");
  // Two things can call for the cut line: fewer entries printed than the total, or the answer's
  // own `cut` flag, which counts even when the two numbers are equal. With 25 printed of 40 the
  // line starts "... 25 of 40 shown; ".
  if (shown < total || cut.value_or(false)) lines.push_back(cut_line(shown, total, hint));
}

// Serves both `classes` and `find`. One line per class, such as "Door x3 (prop: Base < Root)",
// with ", the player" at the end where the entry's flag is set; without parents the colon goes
// too.
void class_list(std::vector<std::string>& lines, const json::Value& answer, std::size_t limit) {
  const auto& classes = list_of(answer, "classes");
  const std::size_t shown = std::min(limit, classes.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const json::Value& entry = classes[i];
    const std::string parents = parents_text(entry);
    lines.push_back(fmt::format("{} x{} ({}{}){}", text_of(entry, "class"), count_of(entry, "count").value_or(0),
                                text_of(entry, "role"), parents.empty() ? "" : ": " + parents,
                                is_true(entry, "player") ? ", the player" : ""));
  }
  // `total` comes from the answer and may be larger than the list that came with it; without it
  // the list's own length stands in, so only the print limit or the `cut` flag can bring up the
  // cut line.
  print_cut(lines, answer, shown, count_of(answer, "total").value_or(classes.size()), CLASS_CUT_HINT);
  if (classes.empty()) lines.emplace_back(NO_CLASSES);
}

void object_list(std::vector<std::string>& lines, const json::Value& answer, std::size_t limit, bool detailed) {
  const auto& objects = list_of(answer, "objects");
  const std::size_t shown = std::min(limit, objects.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const json::Value& entry = objects[i];
    const json::Value* distance = member(entry, "distance");
    // A missing distance, or one that isn't a number, leaves the whole ", 4.2 m away" part out
    // instead of printing 0.
    const std::optional<double> meters = distance ? number_value(*distance) : std::nullopt;
    lines.push_back(fmt::format("{}{}{}{}", text_of(entry, "name"), position_text(entry),
                                meters ? fmt::format(", {:.1f} m away", *meters) : "",
                                is_true(entry, "player") ? ", the player" : ""));
    // The path is an extra line under its object and isn't counted in `shown`, which counts
    // objects.
    if (detailed) lines.push_back(fmt::format("  {}", text_of(entry, "path")));
  }
  print_cut(lines, answer, shown, count_of(answer, "total").value_or(objects.size()), OBJECT_CUT_HINT);
  if (objects.empty()) lines.push_back(fmt::format("no live {}", text_of(answer, "class")));
}

void object_report(std::vector<std::string>& lines, const json::Value& answer, bool detailed) {
  lines.push_back(fmt::format("{} ({}: {}){}", text_of(answer, "name"), text_of(answer, "class"), parents_text(answer),
                              position_text(answer)));
  if (detailed) lines.push_back(fmt::format("  {}", text_of(answer, "path")));
  const auto& fields = list_of(answer, "fields");
  // Fields with a value go first, in two passes that each keep the kit's order, so the limit cuts
  // fields without one before any that have one. With 50 fields of which 10 have values, the 40
  // printed are those 10 and the first 30 of the rest. Each field lands in exactly one pass, so
  // `ordered` is as long as `fields`; its pointers lead into the answer.
  std::vector<const json::Value*> ordered;
  auto has_value = [](const json::Value& field) {
    const json::Value* v = member(field, "value");
    return v != nullptr && !v->is_null();
  };
  for (const json::Value& f : fields) {
    if (has_value(f)) ordered.push_back(&f);
  }
  for (const json::Value& f : fields) {
    if (!has_value(f)) ordered.push_back(&f);
  }
  const std::size_t shown = detailed ? ordered.size() : std::min(FIELD_LIMIT, ordered.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const json::Value& field = *ordered[i];
    const json::Value* value = member(field, "value");
    std::string value_part;
    if (value && value->is_string()) {
      // Strings are printed bare, without JSON quotes, so an empty one is written as "none" to
      // stay visible. Other values go through `compact`, and a missing or null value leaves only
      // the name and type.
      value_part = " = " + (value->text.empty() ? std::string("none") : value->text);
    } else if (value && !value->is_null()) {
      value_part = " = " + compact(*value);
    }
    lines.push_back(fmt::format("  {}: {}{}", text_of(field, "name"), text_of(field, "type"), value_part));
  }
  print_cut(lines, answer, shown, fields.size(), FIELD_CUT_HINT);
  const auto& methods = list_of(answer, "methods");
  if (methods.empty()) return;
  // The heading counts every method, also when fewer are listed below it.
  lines.push_back(fmt::format("  methods ({}):", methods.size()));
  const std::size_t listed = detailed ? methods.size() : std::min(METHOD_LIMIT, methods.size());
  for (std::size_t i = 0; i < listed; ++i) {
    // An item that isn't a string still gets a line, "?", so the lines listed agree with the
    // count.
    lines.push_back(fmt::format("    {}", methods[i].is_string() ? methods[i].text : std::string("?")));
  }
  if (!detailed && methods.size() > METHOD_LIMIT) lines.emplace_back(MORE_METHODS);
}

}  // namespace

// Turns the kit's answer into lines for the terminal, the command choosing the form. It fails only
// when the text isn't JSON; an answer of an unexpected shape prints with empty parts. The lines
// are strings of their own, so they outlive the parsed answer that the helpers point into.
korvex::Result<std::vector<std::string>, std::string> kit_answer_lines(std::string_view command,
                                                                       std::string_view answer_text, bool detailed) {
  auto parsed = json::parse(answer_text);
  if (!parsed) return failure(not_json_text(parsed.error().text()));
  const json::Value& answer = *parsed;
  // SIZE_MAX makes every `std::min(limit, size)` below pick the size, so `--detailed` needs no
  // branch of its own in the lists.
  const std::size_t limit = detailed ? SIZE_MAX : LIST_LIMIT;
  std::vector<std::string> lines;
  if (command == "info") {
    for (std::string_view key : INFO_KEYS) {
      const json::Value* v = member(answer, key);
      // A key that is absent or null gives no line at all, so `info` prints only what the kit
      // knows.
      if (!v || v->is_null()) continue;
      lines.push_back(fmt::format("{}: {}", key, v->is_string() ? v->text : compact(*v)));
    }
  } else if (command == "classes") {
    class_list(lines, answer, limit);
  } else if (command == "objects") {
    object_list(lines, answer, limit, detailed);
  } else if (command == "inspect") {
    object_report(lines, answer, detailed);
  } else if (command == "find") {
    class_list(lines, answer, limit);
    const auto& objects = list_of(answer, "objects");
    // Classes and objects are limited separately, so `find` can print up to 25 of each.
    for (std::size_t i = 0; i < std::min(limit, objects.size()); ++i) {
      lines.push_back(fmt::format("object {} ({}){}", text_of(objects[i], "name"), text_of(objects[i], "class"),
                                  position_text(objects[i])));
    }
  } else if (command == "test") {
    for (const json::Value& check : list_of(answer, "checks")) {
      // "ok" is padded to the four characters of "FAIL" so that the names after it line up. A
      // check without a true `ok` counts as failed.
      lines.push_back(fmt::format("{} {}: {}", is_true(check, "ok") ? "ok  " : "FAIL", text_of(check, "what"),
                                  text_of(check, "detail")));
    }
  } else if (command == "lua") {
    const json::Value* result = member(answer, "result");
    std::string block;
    write_json(result ? *result : json::Value{}, block, true, 0);
    // The whole indented result is one entry with line breaks inside it; the caller adds just the
    // one that ends it.
    lines.push_back(std::move(block));
  } else {
    // Any command without a form of its own prints the entire answer as compact JSON, so a command
    // the kit knows and this function doesn't still shows its result.
    lines.push_back(compact(answer));
  }
  return korvex::Ok{std::move(lines)};
}

}  // namespace korvex_cli
