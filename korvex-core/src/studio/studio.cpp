// Redira Ravoze's edits over the lossless TOML document. Reads look the
// block array, the world block and the entity block up in the document's
// tree; edits splice through the document (each splice keeps the bytes it
// doesn't touch) and take a checkpoint first, so that an edit refused halfway
// goes back to the document it started from.
#include "korvex/core/studio/studio.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korvex/platform/files/text_file.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/core/manifest/records_record.hpp"
#include "korvex/records/record/error.hpp"
#include "korvex/records/record/toml.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/records/text_rules.hpp"
#include "korvex/records/toml/write.hpp"
#include "korvex/platform/files/files.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::studio {
namespace {

namespace toml = korvex_records::toml;
namespace text = korvex_records::text;
using korvex_records::format;
using toml::TablePath;

constexpr std::string_view NO_ROUTER_TABLE = "router.toml has no [router] table";
constexpr std::string_view NOT_A_WORLD_FIELD = "bind.{} isn't a world field (Redira Ravoze sets {})";
constexpr std::string_view RULE_NEEDS_CLASS = "an entity rule needs a class or an is_a";
constexpr std::string_view RULE_NEEDS_KIND = "an entity rule needs a kind, e.g. \"zombie\"";
constexpr std::string_view NOT_WRITTEN_AS_TABLES =
    "`{}` isn't written as tables, so Redira Ravoze can't change it: write it as `[[block]]` or `[block.bind]` tables";
constexpr std::string_view EDIT_FAILED = "Redira Ravoze can't change `{}`: {}";

constexpr std::string_view KEY_ROUTER = "router";
constexpr std::string_view KEY_BLOCK = "block";
constexpr std::string_view KEY_BIND = "bind";
constexpr std::string_view KEY_ENTITY = "entity";
constexpr std::string_view PATH_BIND = "block.bind";
constexpr std::string_view PATH_ENTITY = "block.bind.entity";
constexpr std::string_view KIND_WORLD = "world";
constexpr std::string_view KIND_NPC_GROUP = "npc_group";
constexpr std::string_view GIVES_ENTITIES = "entities";
constexpr std::string_view WORLD_ID = "{}.world";
constexpr std::string_view WORLD_NAME = "{}'s World";
constexpr std::string_view NPCS_ID = "{}.npcs";
constexpr std::string_view NPCS_NAME = "{}'s NPCs";

korvex::Err<std::string> not_tables(std::string_view key) {
  return korvex::Err<std::string>{format(NOT_WRITTEN_AS_TABLES, key)};
}

// A table written as tables: a header section, an array entry, or one made
// by dotted keys or implied by a longer header; not an inline table.
const toml::Table* section_table(const toml::Value* v) {
  const toml::Table* t = v ? v->as_table() : nullptr;
  return t && t->kind() != toml::TableKind::inline_table ? t : nullptr;
}

const toml::Array* array_of_tables(const toml::Value* v) {
  const toml::Array* a = v ? v->as_array() : nullptr;
  return a && a->of_tables() ? a : nullptr;
}

// A key's text, or the empty text when it is missing or not a text.
std::string text_at(const toml::Table& t, std::string_view key) {
  const toml::Value* v = t.find(key);
  const std::string* s = v ? v->as_string() : nullptr;
  return s ? *s : std::string();
}

const toml::Array* blocks_of(const Document& doc) { return array_of_tables(doc.root().find(KEY_BLOCK)); }

const toml::Table& block_at(const toml::Array& blocks, std::size_t i) { return *blocks[i].as_table(); }

std::optional<std::size_t> world_block(const toml::Array& blocks) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const toml::Value* kind = block_at(blocks, i).find("kind");
    if (kind && kind->as_string() && *kind->as_string() == KIND_WORLD) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> entity_block(const toml::Array& blocks) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const toml::Value* gives = block_at(blocks, i).find("gives");
    const toml::Array* ports = gives ? gives->as_array() : nullptr;
    if (!ports) continue;
    for (const toml::Value& port : ports->items())
      if (port.as_string() && *port.as_string() == GIVES_ENTITIES) return i;
  }
  return std::nullopt;
}

TablePath bind_path(std::size_t block) { return {{std::string(KEY_BLOCK), block}, std::string(KEY_BIND)}; }

// The router's id and name (empty texts when missing).
std::pair<std::string, std::string> router_id_name(const Document& doc) {
  const toml::Table* router = section_table(doc.root().find(KEY_ROUTER));
  if (!router) return {};
  return {text_at(*router, "id"), text_at(*router, "name")};
}

// Whether an edit may work in the block array: a missing one is fine (the
// first block appended makes it, and an empty array of tables takes no
// text); refused when `block` holds something else.
korvex::Result<void, std::string> check_block_array(const Document& doc) {
  const toml::Value* block = doc.root().find(KEY_BLOCK);
  if (block && !array_of_tables(block)) return not_tables(KEY_BLOCK);
  return korvex::ok();
}

toml::Table new_block(std::string id, std::string name, std::string_view kind,
                      std::initializer_list<std::string_view> ports) {
  toml::Table t;
  t.insert("id", toml::Value(std::move(id)));
  t.insert("name", toml::Value(std::move(name)));
  t.insert("kind", toml::Value(std::string(kind)));
  toml::Array gives;
  for (std::string_view port : ports) gives.push_back(toml::Value(std::string(port)));
  t.insert("gives", toml::Value(std::move(gives)));
  return t;
}

// Appends a new block to the block array; its index.
korvex::Result<std::size_t, std::string> append_block(Document& doc, toml::Table block) {
  auto appended = doc.append_table({}, KEY_BLOCK, std::move(block));
  if (!appended) return korvex::Err<std::string>{format(EDIT_FAILED, KEY_BLOCK, appended.error())};
  return blocks_of(doc)->size() - 1;
}

// Whether an edit may work in the block's bind table: a missing one is fine
// (the edit makes it as an implicit table, whose header is written only once
// it holds keys of its own); refused when `bind` holds anything but a table
// written as tables.
korvex::Result<void, std::string> check_bind_table(const Document& doc, std::size_t block) {
  const toml::Value* bind = block_at(*blocks_of(doc), block).find(KEY_BIND);
  if (bind && !section_table(bind)) return not_tables(PATH_BIND);
  return korvex::ok();
}

// Runs an edit of several steps as one: when a step fails, the document goes
// back to what it was before the first.
template <class T, class F>
korvex::Result<T, std::string> as_one_edit(Document& doc, F&& steps) {
  Document::Checkpoint before = doc.checkpoint();
  korvex::Result<T, std::string> result = steps();
  if (!result) doc.restore(std::move(before));
  return result;
}

bool rule_matches(const toml::Table& rule, std::string_view class_text) {
  for (const char* key : {"class", "is_a"}) {
    const toml::Value* v = rule.find(key);
    if (v && v->as_string() && *v->as_string() == class_text) return true;
  }
  return false;
}

const toml::Array* rules_of(const toml::Table& block) {
  const toml::Table* bind = section_table(block.find(KEY_BIND));
  return bind ? array_of_tables(bind->find(KEY_ENTITY)) : nullptr;
}

// A rule by its place: the index of its block, its index among the block's rules.
struct RulePlace {
  std::size_t block = 0;
  std::size_t rule = 0;
};

// Removes the rules whose class or is_a is `class_text`, but for the one at
// `spared`. The blocks and the rules before a removed one keep their places.
korvex::Result<bool, std::string> remove_rules(Document& doc, std::string_view class_text,
                                               std::optional<RulePlace> spared = std::nullopt) {
  const toml::Array* blocks = blocks_of(doc);
  if (!blocks) return false;
  bool removed_any = false;
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    const toml::Array* rules = rules_of(block_at(*blocks, i));
    if (!rules) continue;
    const toml::Table* kept = spared && spared->block == i ? (*rules)[spared->rule].as_table() : nullptr;
    auto goes = [&](const toml::Table& rule) { return &rule != kept && rule_matches(rule, class_text); };
    const auto matching =
        std::ranges::count_if(rules->items(), [&](const toml::Value& rule) { return goes(*rule.as_table()); });
    if (matching == 0) continue;
    const std::size_t removed =
        doc.retain_tables(bind_path(i), KEY_ENTITY, [&](const toml::Table& rule) { return !goes(rule); });
    if (removed != static_cast<std::size_t>(matching))
      return korvex::Err<std::string>{format(EDIT_FAILED, PATH_ENTITY, toml::EDIT_UNREADABLE)};
    removed_any = true;
    blocks = blocks_of(doc);  // the tree was read again
  }
  return removed_any;
}

// The rule of the block that a new rule for `class_text` takes the place of,
// edited in place: the block's first rule of that class or is_a, when every
// key of it holds a plain value (a rule with tables of its own goes whole).
std::optional<std::size_t> rule_to_edit(const toml::Table& block, std::string_view class_text) {
  const toml::Array* rules = rules_of(block);
  if (!rules) return std::nullopt;
  for (std::size_t r = 0; r < rules->size(); ++r) {
    const toml::Table& rule = *(*rules)[r].as_table();
    if (!rule_matches(rule, class_text)) continue;
    for (const toml::Entry& e : rule.entries())
      if (toml::item_kind(rule, e.key) != toml::ItemKind::value) return std::nullopt;
    return r;
  }
  return std::nullopt;
}

// Makes the rule at `path` the new rule: keys it no longer has go (with the
// comment lines above them), the others take their new values where these
// differ (comments above and beside them stay), new keys follow the rule's
// other keys.
korvex::Result<void, std::string> edit_rule(Document& doc, const TablePath& path, const toml::Table& entry) {
  std::vector<std::string> gone;
  for (const toml::Entry& e : doc.table(path)->entries())
    if (!entry.find(e.key)) gone.push_back(e.key);
  for (const std::string& key : gone)
    if (!doc.remove(path, key))
      return korvex::Err<std::string>{format(EDIT_FAILED, PATH_ENTITY, toml::EDIT_UNREADABLE)};
  for (const toml::Entry& e : entry.entries()) {
    auto set = doc.set(path, e.key, e.value);
    if (!set) return korvex::Err<std::string>{format(EDIT_FAILED, PATH_ENTITY, set.error())};
  }
  return korvex::ok();
}

// The new rule table: texts only when not blank (written as given), team only when not 0.
toml::Table rule_table(const manifest::EntityRule& rule) {
  toml::Table t;
  auto add_text = [&](const char* key, const std::optional<std::string>& value) {
    if (value && !text::is_blank(*value)) t.insert(key, toml::Value(*value));
  };
  add_text("class", rule.class_name);
  add_text("is_a", rule.is_a);
  add_text("kind", rule.kind);
  add_text("name", rule.name);
  add_text("health", rule.health);
  add_text("max_health", rule.max_health);
  if (rule.team != 0) t.insert("team", toml::Value::integer(rule.team));
  add_text("spawn", rule.spawn);
  return t;
}

}  // namespace

korvex::Result<Document, std::string> open(const std::filesystem::path& path) {
  auto read = files::read_text_file(path);
  if (!read) return korvex::Err<std::string>{std::move(read).error()};
  return parse_document(std::move(*read));
}

korvex::Result<Document, std::string> parse_document(std::string source) {
  auto doc = Document::parse(source);
  if (!doc) {
    const toml::Span span = doc.error().span;
    return korvex::Err<std::string>{
        korvex_records::record::render_toml(doc.error().message, text::Span{span.start, span.end}, {}, &source)};
  }
  if (!section_table(doc->root().find(KEY_ROUTER))) return korvex::Err<std::string>{std::string(NO_ROUTER_TABLE)};
  return std::move(*doc);
}

korvex::Result<void, std::string> save(const Document& doc, const std::filesystem::path& path) {
  auto written = korvex_platform::files::write_whole(path, doc.text());
  if (!written) return korvex::Err<std::string>{files::path_error(path, written.error())};
  return korvex::ok();
}

const std::string& document_text(const Document& doc) { return doc.text(); }

std::vector<std::string> problems(const Document& doc) {
  auto checked = manifest::parse_router_manifest(doc.text());
  if (checked) return {};
  std::vector<std::string> lines;
  std::string_view rest = checked.error();
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  return lines;
}

std::vector<std::pair<std::string, std::string>> world_bind(const Document& doc) {
  std::vector<std::pair<std::string, std::string>> out;
  const toml::Array* blocks = blocks_of(doc);
  const auto world = blocks ? world_block(*blocks) : std::nullopt;
  if (!world) return out;
  const toml::Table* bind = section_table(block_at(*blocks, *world).find(KEY_BIND));
  if (!bind) return out;
  for (std::string_view field : WORLD_FIELDS) {
    const toml::Value* v = bind->find(field);
    if (v && toml::item_kind(*bind, field) == toml::ItemKind::value) out.emplace_back(field, doc.value_text(*v));
  }
  return out;
}

korvex::Result<void, std::string> set_world(Document& doc, std::string_view field,
                                            std::optional<korvex_records::toml::Value> value) {
  if (std::ranges::find(WORLD_FIELDS, field) == std::end(WORLD_FIELDS)) {
    return korvex::Err<std::string>{format(NOT_A_WORLD_FIELD, field, text::join_words(WORLD_FIELDS, ", "))};
  }
  // The value as the document will write it: refused up front when TOML
  // can't hold it (a text that isn't UTF-8).
  toml::Table written;
  if (value) {
    written.insert(std::string(field), std::move(*value));
    if (auto why = toml::unwritable(written)) return korvex::Err<std::string>{std::move(*why)};
  }
  return as_one_edit<void>(doc, [&]() -> korvex::Result<void, std::string> {
    const auto [router_id, router_name] = router_id_name(doc);
    if (auto blocks = check_block_array(doc); !blocks) return korvex::Err<std::string>{std::move(blocks).error()};
    const toml::Array* blocks = blocks_of(doc);
    std::optional<std::size_t> world = blocks ? world_block(*blocks) : std::nullopt;
    if (!world) {
      auto added = append_block(doc, new_block(format(WORLD_ID, router_id), format(WORLD_NAME, router_name), KIND_WORLD,
                                               {"layer:color+depth", "collision"}));
      if (!added) return korvex::Err<std::string>{std::move(added).error()};
      world = *added;
    }
    if (auto bind = check_bind_table(doc, *world); !bind) return bind;
    if (!value) {
      doc.remove(bind_path(*world), field);
      return korvex::ok();
    }
    auto set = doc.set(bind_path(*world), field, *written.find(field));
    if (!set) {
      return korvex::Err<std::string>{format(EDIT_FAILED, fmt::format("{}.{}", PATH_BIND, field), set.error())};
    }
    return korvex::ok();
  });
}

std::vector<ListedRule> entities(const Document& doc) {
  std::vector<ListedRule> out;
  const toml::Array* blocks = blocks_of(doc);
  if (!blocks) return out;
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    const toml::Table& block = block_at(*blocks, i);
    const toml::Table* bind = section_table(block.find(KEY_BIND));
    const toml::Array* rules = bind ? array_of_tables(bind->find(KEY_ENTITY)) : nullptr;
    if (!rules) continue;
    const std::string block_id = text_at(block, "id");
    TablePath rule_path = bind_path(i);
    rule_path.emplace_back(std::string(KEY_ENTITY), 0);
    for (std::size_t r = 0; r < rules->size(); ++r) {
      rule_path.back().index = r;
      auto rule = korvex_records::record::from_toml<manifest::EntityRule>(doc.table_text(rule_path));
      if (rule) out.push_back(ListedRule{block_id, std::move(*rule)});
    }
  }
  return out;
}

korvex::Result<std::string, std::string> add_entity(Document& doc, const manifest::EntityRule& rule) {
  const std::optional<std::string>& key = rule.class_name ? rule.class_name : rule.is_a;
  if (!key) return korvex::Err<std::string>{std::string(RULE_NEEDS_CLASS)};
  if (text::is_blank(rule.kind)) return korvex::Err<std::string>{std::string(RULE_NEEDS_KIND)};
  toml::Table entry = rule_table(rule);
  if (auto why = toml::unwritable(entry)) return korvex::Err<std::string>{std::move(*why)};

  return as_one_edit<std::string>(doc, [&]() -> korvex::Result<std::string, std::string> {
    // A rule of the same class in the entity block is the one the new rule
    // takes the place of: it is edited in place, so that the author's
    // comments in it stay, and moved to the end of the list. Every other rule
    // of that class goes.
    const toml::Array* blocks = blocks_of(doc);
    std::optional<std::size_t> target = blocks ? entity_block(*blocks) : std::nullopt;
    const std::optional<std::size_t> edited = target ? rule_to_edit(block_at(*blocks, *target), *key) : std::nullopt;
    std::optional<RulePlace> spared;
    if (edited) spared = RulePlace{*target, *edited};
    if (auto removed = remove_rules(doc, *key, spared); !removed) {
      return korvex::Err<std::string>{std::move(removed).error()};
    }
    if (edited) {
      // The rules removed came after it in its block (it is the first of its
      // class there), or in other blocks: its place stands.
      TablePath rule_path = bind_path(*target);
      rule_path.emplace_back(std::string(KEY_ENTITY), *edited);
      if (auto done = edit_rule(doc, rule_path, entry); !done) return korvex::Err<std::string>{std::move(done).error()};
      if (auto moved = doc.move_table_last(bind_path(*target), KEY_ENTITY, *edited); !moved) {
        return korvex::Err<std::string>{format(EDIT_FAILED, PATH_ENTITY, moved.error())};
      }
      return text_at(block_at(*blocks_of(doc), *target), "id");
    }
    const auto [router_id, router_name] = router_id_name(doc);
    if (auto checked = check_block_array(doc); !checked) return korvex::Err<std::string>{std::move(checked).error()};
    blocks = blocks_of(doc);
    target = blocks ? entity_block(*blocks) : std::nullopt;
    if (!target) {
      auto added = append_block(
          doc, new_block(format(NPCS_ID, router_id), format(NPCS_NAME, router_name), KIND_NPC_GROUP, {GIVES_ENTITIES}));
      if (!added) return korvex::Err<std::string>{std::move(added).error()};
      target = *added;
    }
    std::string block_id = text_at(block_at(*blocks_of(doc), *target), "id");
    if (auto bind = check_bind_table(doc, *target); !bind) return korvex::Err<std::string>{std::move(bind).error()};
    const toml::Table* bind = section_table(block_at(*blocks_of(doc), *target).find(KEY_BIND));
    if (bind && bind->find(KEY_ENTITY) && !array_of_tables(bind->find(KEY_ENTITY))) return not_tables(PATH_ENTITY);
    auto appended = doc.append_table(bind_path(*target), KEY_ENTITY, std::move(entry));
    if (!appended) return korvex::Err<std::string>{format(EDIT_FAILED, PATH_ENTITY, appended.error())};
    return block_id;
  });
}

korvex::Result<bool, std::string> remove_entity(Document& doc, std::string_view class_text) {
  return as_one_edit<bool>(doc, [&] { return remove_rules(doc, class_text); });
}

}  // namespace korvex_core::studio
