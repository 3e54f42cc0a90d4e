// Redira Ravoze's edits on any router.toml text: the first operation's bytes
// are the text, each later one an edit (set_world, add_entity or
// remove_entity) built from its bytes. The reads never fail or crash; a
// refused edit leaves the text exactly as it was; an edit that goes through
// leaves a text that reads, keeps every other key's value, and differs only
// in lines the edit may touch: removed lines are blank, comments, headers or
// lines of what it replaced or removed; added lines are blank, headers or
// lines of the keys it writes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/testing/fuzz_input.hpp"
#include "korvex/core/studio/studio.hpp"
#include "korvex/records/toml/parse.hpp"
#include "korvex/base/text.hpp"

using namespace korvex_core;
namespace fuzzing = korvex_testing::fuzzing;
namespace toml = korvex_records::toml;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  }
  return lines;
}

// The lines of `a` that `b` lacks, counted as a multiset.
std::vector<std::string> lines_only_in(const std::string& a, const std::string& b) {
  std::map<std::string, long> count;
  for (auto& line : lines_of(b)) ++count[line];
  std::vector<std::string> out;
  for (auto& line : lines_of(a))
    if (count[line]-- <= 0) out.push_back(line);
  return out;
}

bool blank_comment_or_header(std::string_view line) {
  line = korvex_base::text::trim_start(line, " \t");  // TOML's blanks
  return line.empty() || line.front() == '#' || line.front() == '[';
}

// Whether the line may be the statement of one of the keys: it names the
// key (bare, quoted or as the last part of a dotted key) before a "=".
bool writes_key(std::string_view line, const std::vector<std::string>& keys) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view left = line.substr(0, equals);
  return std::ranges::any_of(keys, [&](const std::string& key) { return left.find(key) != std::string_view::npos; });
}

// Every line of the table at `path` and of the tables below it.
void subtree_lines(const studio::Document& doc, toml::TablePath path, std::vector<std::string>& out) {
  const toml::Table* t = doc.table(path);
  if (!t) return;
  for (auto& line : lines_of(doc.table_text(path))) out.push_back(line);
  for (const toml::Entry& e : t->entries()) {
    if (const toml::Table* sub = e.value.as_table(); sub && sub->kind() != toml::TableKind::inline_table) {
      path.emplace_back(e.key);
      subtree_lines(doc, path, out);
      path.pop_back();
    } else if (const toml::Array* a = e.value.as_array(); a && a->of_tables()) {
      for (std::size_t i = 0; i < a->size(); ++i) {
        path.emplace_back(e.key, i);
        subtree_lines(doc, path, out);
        path.pop_back();
      }
    }
  }
}

// The lines of every rule table that names `class_text`.
std::vector<std::string> rule_lines(const studio::Document& doc, std::string_view class_text) {
  std::vector<std::string> out;
  const toml::Value* block = doc.root().find("block");
  const toml::Array* blocks = block ? block->as_array() : nullptr;
  if (!blocks || !blocks->of_tables()) return out;
  for (std::size_t b = 0; b < blocks->size(); ++b) {
    const toml::Table* bind = doc.table({{"block", b}, "bind"});
    const toml::Value* entity = bind ? bind->find("entity") : nullptr;
    const toml::Array* rules = entity ? entity->as_array() : nullptr;
    if (!rules || !rules->of_tables()) continue;
    for (std::size_t r = 0; r < rules->size(); ++r) {
      const toml::Table& rule = *(*rules)[r].as_table();
      bool named = false;
      for (const char* key : {"class", "is_a"}) {
        const toml::Value* v = rule.find(key);
        named = named || (v && v->as_string() && *v->as_string() == class_text);
      }
      if (named) subtree_lines(doc, {{"block", b}, "bind", {"entity", r}}, out);
    }
  }
  return out;
}

std::optional<std::size_t> world_block(const studio::Document& doc) {
  const toml::Value* block = doc.root().find("block");
  const toml::Array* blocks = block ? block->as_array() : nullptr;
  if (!blocks || !blocks->of_tables()) return std::nullopt;
  for (std::size_t b = 0; b < blocks->size(); ++b) {
    const toml::Value* kind = (*blocks)[b].as_table()->find("kind");
    if (kind && kind->as_string() && *kind->as_string() == "world") return b;
  }
  return std::nullopt;
}

std::string text_of(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The payload cut at its NUL bytes.
std::vector<std::string> parts_of(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> parts(1);
  for (std::uint8_t b : bytes) {
    if (b == 0)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(b);
  }
  return parts;
}

void read_everything(const studio::Document& doc) {
  (void)studio::problems(doc);
  (void)studio::world_bind(doc);
  (void)studio::entities(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::OperationReader reader(data, size);
  fuzzing::Operation op;
  if (!reader.next(op)) return 0;
  auto parsed = studio::parse_document(text_of(op.payload));
  if (!parsed) return 0;
  studio::Document doc = std::move(*parsed);
  read_everything(doc);

  for (int edits = 0; edits < 6 && reader.next(op); ++edits) {
    const std::string before = studio::document_text(doc);
    std::vector<std::string> may_remove;                                // lines besides blanks, comments and headers
    std::vector<std::string> writes = {"id", "name", "kind", "gives"};  // a new block's keys
    bool done = false;
    const std::vector<std::string> parts = parts_of(op.payload);
    switch (op.code % 3) {
      case 0: {
        static const char* const FIELDS[] = {"map", "player", "player_follows_camera", "hide_game_view", "camera"};
        const std::string field = FIELDS[(op.code / 3) % 5];
        std::optional<toml::Value> value;
        if ((op.code / 15) % 3 == 1) value = toml::Value(parts[0]);
        if ((op.code / 15) % 3 == 2) value = toml::Value(!parts[0].empty());
        // The key's own lines: those that write it, and the lines of the world
        // bind's statements (a value may run over several lines).
        may_remove = lines_of(before);
        std::erase_if(may_remove, [&](const std::string& line) { return !writes_key(line, {field}); });
        if (auto world = world_block(doc)) {
          for (auto& line : lines_of(doc.table_text({{"block", *world}, "bind"}))) may_remove.push_back(line);
        }
        writes.push_back(field);
        done = studio::set_world(doc, field, std::move(value)).has_value();
        break;
      }
      case 1: {
        manifest::EntityRule rule;
        auto part = [&](std::size_t i) { return i < parts.size() ? std::optional(parts[i]) : std::nullopt; };
        rule.class_name = part(0);
        rule.is_a = (op.code / 3) % 2 == 1 ? part(1) : std::nullopt;
        rule.kind = part(2).value_or("zombie");
        rule.name = part(3);
        rule.spawn = part(4);
        rule.team = op.code / 6;
        if (const auto& key = rule.class_name ? rule.class_name : rule.is_a) may_remove = rule_lines(doc, *key);
        writes.insert(writes.end(), {"class", "is_a", "name", "health", "max_health", "team", "spawn"});
        done = studio::add_entity(doc, rule).has_value();
        break;
      }
      default: {
        may_remove = rule_lines(doc, parts[0]);
        auto removed = studio::remove_entity(doc, parts[0]);
        done = removed.has_value();
        if (done && !*removed) check(studio::document_text(doc) == before);
        break;
      }
    }
    const std::string& after = studio::document_text(doc);
    read_everything(doc);
    if (!done) {
      check(after == before);
      continue;
    }
    check(toml::parse(after).has_value());
    // Compared without their indentation: a table's text starts each statement at its key.
    for (std::string& line : may_remove) line = std::string(korvex_base::text::trim_start(line, " \t"));
    std::ranges::sort(may_remove);
    for (const std::string& line : lines_only_in(before, after))
      check(blank_comment_or_header(line) ||
            std::ranges::binary_search(may_remove, std::string(korvex_base::text::trim_start(line, " \t"))));
    for (const std::string& line : lines_only_in(after, before))
      check(blank_comment_or_header(line) || writes_key(line, writes));
  }
  return 0;
}
