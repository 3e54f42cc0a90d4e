// Redira Ravoze's document: a router's `router.toml` edited in place. The
// edits know two parts of a router, the world block's bind fields and the
// entity rules of the block that gives `entities`; every other byte of the
// file (comments, blank lines, key order, quoting, number forms) stays as the
// author wrote it.
//
//   auto doc = studio::open(path);                       // or parse_document(text)
//   if (!doc) return show(doc.error());
//   studio::set_world(*doc, "map", toml::Value("Level01"));
//   auto block_id = studio::add_entity(*doc, rule);      // the block that took it
//   show(studio::problems(*doc));                        // the unsaved state checked
//   studio::save(*doc, path);                            // whole, or not at all
//
// Each edit either changes the document as it says or leaves it exactly as
// it was and gives an error. A `block` that isn't an array of tables, a
// `bind` written inline and an inline `entity` array read as holding nothing;
// an edit that would have to change one is refused, never rewritten.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvex/core/manifest/records.hpp"
#include "korvex/records/toml/document.hpp"
#include "korvex/result.hpp"

namespace korvex_core::studio {

using Document = korvex_records::toml::Document;

// The bind keys Redira Ravoze sets, in this order.
inline constexpr std::string_view WORLD_FIELDS[] = {"map", "player", "player_follows_camera", "hide_game_view"};

// Reads the file whole as UTF-8 and parses it: "{path}: {why}" when it can't be read.
korvex::Result<Document, std::string> open(const std::filesystem::path& path);
// The editor's error text for a text that isn't TOML; "router.toml has no
// [router] table" without a `[router]` table (an inline one doesn't count).
korvex::Result<Document, std::string> parse_document(std::string text);
// Writes the document whole (a temporary file beside it, then a rename), so a
// failed save leaves the old file as it was: "{path}: {why}".
korvex::Result<void, std::string> save(const Document& doc, const std::filesystem::path& path);
const std::string& document_text(const Document& doc);

// What the router manifest check says of the document as it is now, one
// entry per line; empty when the router is valid.
std::vector<std::string> problems(const Document& doc);

// The world block's bind fields that hold values, in WORLD_FIELDS order: a
// string's content, any other value as written.
std::vector<std::pair<std::string, std::string>> world_bind(const Document& doc);

// Sets a world field to a value, or removes it (with the comment lines above
// it) when there is none. A router without a world block gains one.
korvex::Result<void, std::string> set_world(Document& doc, std::string_view field,
                                            std::optional<korvex_records::toml::Value> value);

struct ListedRule {
  std::string block_id;  // empty when the block has no text `id`
  manifest::EntityRule rule;
  bool operator==(const ListedRule&) const = default;
};
// Every entity rule that reads, block by block in file order.
std::vector<ListedRule> entities(const Document& doc);

// Adds a rule to the entity block (made when there is none), replacing the
// rules of the same class or is_a; gives the id of the block that took it.
korvex::Result<std::string, std::string> add_entity(Document& doc, const manifest::EntityRule& rule);

// Removes every rule whose `class` or `is_a` is exactly `class_text`; whether
// any was removed.
korvex::Result<bool, std::string> remove_entity(Document& doc, std::string_view class_text);

}  // namespace korvex_core::studio
