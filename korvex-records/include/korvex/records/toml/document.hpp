// The editable TOML document: edits that keep every byte they do not touch.
//
//   auto doc = toml::Document::parse(text);
//   doc->set({{"router"}}, "version", toml::Value("0.1.1"));  // only the value
//   doc->remove({{"block", 0}, {"bind"}}, "map");              // with its comment lines
//   doc->append_table({}, "block", std::move(new_block));
//   save(doc->text());
//
//   auto before = doc->checkpoint();                  // several edits as one:
//   if (!first(*doc) || !second(*doc)) doc->restore(std::move(before));
//
// The document is its text. An edit splices new text in (in the writer's
// default form), cuts a statement out or moves a section, then reads the whole text again, so
// that tree() always describes text() with correct spans. Comments, blank
// lines, key order, quoting and number forms outside an edit stay as they are.
//
// Tables are addressed by paths from the root: each step is a key, and for an
// array of tables, the entry's index. A table that exists only in name (an
// implicit table, or one not written at all) is given its [header] by the
// first key set in it, and loses that header again with its last key; until
// then it takes no text.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/records/toml/parse.hpp"
#include "korvex/records/toml/value.hpp"
#include "korvex/result.hpp"

namespace korvex_records::toml {

struct PathStep {
  std::string key;
  std::optional<std::size_t> index;  // the entry of an array of tables

  PathStep(std::string k) : key(std::move(k)) {}
  PathStep(const char* k) : key(k) {}
  PathStep(std::string k, std::size_t i) : key(std::move(k)), index(i) {}
  PathStep(const char* k, std::size_t i) : key(k), index(i) {}
};
using TablePath = std::vector<PathStep>;

// Why an edit was refused when the text it would leave doesn't read.
inline constexpr std::string_view EDIT_UNREADABLE = "the edit would leave a text that does not read";

// What a key holds, as an editor tells it apart.
enum class ItemKind : std::uint8_t { missing, table, array_of_tables, value };
ItemKind item_kind(const Table& table, std::string_view key);

class Document {
 public:
  static korvex::Result<Document, ParseError> parse(std::string text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The document rendered: untouched parts byte for byte.
  const std::string& text() const noexcept;
  const Tree& tree() const noexcept;
  const Table& root() const noexcept;

  // The table at a path, or null when it is not there or is not a table.
  const Table* table(const TablePath& path) const;
  // A value as text: a string's content, anything else as written.
  std::string value_text(const Value& value) const;
  // The table's own keys and values (not its sub-table sections) as TOML text.
  std::string table_text(const TablePath& path) const;

  // Sets a key of a table to a value. A new key goes after the table's other
  // keys; of an existing one only the value is written anew (the key as
  // written and the comments above and beside it stay), and nothing changes
  // when it holds that value already. A table on the path that has no header
  // yet gets one. Refused for inline tables, keys that hold tables, and paths
  // through values.
  korvex::Result<void, std::string> set(const TablePath& path, std::string_view key, const Value& value);
  // Removes a key that holds a value, with the comment lines directly above
  // it. False when there was no such key.
  bool remove(const TablePath& path, std::string_view key);
  // Appends an entry ("[[path.key]]" and the table's keys, in the compact
  // form) after the last entry of the array of tables, creating the array.
  korvex::Result<void, std::string> append_table(const TablePath& path, std::string_view key, Table entry);
  // Keeps only the entries of an array of tables that pass `keep`; each one
  // removed goes with its sub-tables and the comment lines directly above its
  // header. Gives the number removed.
  std::size_t retain_tables(const TablePath& path, std::string_view key, const std::function<bool(const Table&)>& keep);
  // Moves an entry of an array of tables after the array's last entry, with
  // its sub-tables and the comment lines directly above its header.
  korvex::Result<void, std::string> move_table_last(const TablePath& path, std::string_view key, std::size_t index);
  // Makes a table when it is not there: written as its header alone, or, when
  // implicit, left unwritten until a key is set in it.
  korvex::Result<void, std::string> add_table(const TablePath& path, bool implicit);

  // The document as it is now, to go back to when a series of edits fails
  // halfway: its text and the headers that edits wrote for implicit tables.
  struct Checkpoint {
    std::string text;
    std::vector<std::size_t> implicit_headers;
  };
  Checkpoint checkpoint() const;
  // Goes back to a checkpoint taken of this document (its text is read again).
  void restore(Checkpoint checkpoint);

 private:
  struct State;
  explicit Document(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace korvex_records::toml
