// The editable document. Each edit is one splice of the text followed by a
// fresh read; the statement list from the reader says where every key/value
// line and header stands, which is all an edit needs to find its place.
#include "korvex/records/toml/document.hpp"

#include <algorithm>
#include <unordered_map>

#include "korvex/records/toml/write.hpp"
#include "toml/statements.hpp"

namespace korvex_records::toml {

namespace {

constexpr std::string_view INLINE_TABLE = "an inline table cannot be edited in place";
constexpr std::string_view DOTTED_TABLE = "a table made by dotted keys takes no new keys here";
constexpr std::string_view NOT_A_TABLE = "the path leads through a value that is not a table";
constexpr std::string_view KEY_IS_TABLE = "the key holds a table";
constexpr std::string_view NOT_ARRAY_OF_TABLES = "the key holds something other than an array of tables";
constexpr std::string_view MISSING_ENTRY = "the path names an entry of an array of tables that is not there";

using detail::Statement;
using detail::StatementKind;

bool is_header(const Statement& s) { return s.kind != StatementKind::key_value; }

// Builds {k1 = {k2 = ... leaf}} so that the compact writer names a section by
// its full path.
Table wrap(const std::vector<std::string>& keys, std::size_t from, Value leaf_value, std::string_view leaf_key) {
  Table t;
  if (from == keys.size()) {
    t.insert(std::string(leaf_key), std::move(leaf_value));
    return t;
  }
  t.insert(keys[from], Value(wrap(keys, from + 1, std::move(leaf_value), leaf_key)));
  return t;
}

// A range of the text an edit cuts out: [from, to), whose section proper is
// [body_from, body_to) (without the blank lines around it).
struct Cut {
  std::size_t from = 0, to = 0;
  std::size_t body_from = 0, body_to = 0;
  bool operator<(const Cut& other) const { return from < other.from; }
};

// Where offset `o` lands once the (sorted) cuts are made; none when it is cut.
std::optional<std::size_t> after_cuts(std::size_t o, const std::vector<Cut>& cuts) {
  std::size_t shift = 0;
  for (const Cut& cut : cuts) {
    if (o >= cut.to) {
      shift += cut.to - cut.from;
    } else if (o >= cut.from) {
      return std::nullopt;
    }
  }
  return o - shift;
}

}  // namespace

ItemKind item_kind(const Table& table, std::string_view key) {
  const Value* v = table.find(key);
  if (v == nullptr) return ItemKind::missing;
  if (v->is_table()) return ItemKind::table;
  if (const Array* a = v->as_array(); a != nullptr && a->of_tables()) return ItemKind::array_of_tables;
  return ItemKind::value;
}

struct Document::State {
  std::string text;
  Tree tree;
  std::vector<Statement> statements;
  std::unordered_map<std::uint32_t, std::size_t> by_key;     // kv statement by its key's start
  std::unordered_map<std::uint32_t, std::size_t> by_header;  // header statement by its start
  // Where the headers stand that edits wrote for implicit tables: such a
  // header goes again when its table's last key goes.
  std::vector<std::size_t> implicit_headers;

  void index() {
    by_key.clear();
    by_header.clear();
    for (std::size_t i = 0; i < statements.size(); ++i) {
      const Statement& s = statements[i];
      (is_header(s) ? by_header : by_key)[s.key.start] = i;
    }
  }

  // The line break to write at `pos`: the one that ends the line before it,
  // else the text's first one, else a line feed.
  std::string newline(std::size_t pos) const {
    if (pos > 0 && pos <= text.size() && text[pos - 1] == '\n') {
      return pos > 1 && text[pos - 2] == '\r' ? "\r\n" : "\n";
    }
    std::size_t lf = text.find('\n');
    return lf != std::string::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
  }

  // Where the first statement may go when the root has no keys: after a BOM.
  std::size_t text_start() const { return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; }

  // The statement that holds the entry's value, when a key/value line does.
  std::optional<std::size_t> statement_of(const Entry& e) const {
    auto it = by_key.find(e.key_span.start);
    if (it == by_key.end() || statements[it->second].key != e.key_span) return std::nullopt;
    return it->second;
  }
  std::optional<std::size_t> header_of(const Table& t) const {
    if (t.kind() != TableKind::header && t.kind() != TableKind::array_element) return std::nullopt;
    auto it = by_header.find(t.header_span().start);
    if (it == by_header.end()) return std::nullopt;
    return it->second;
  }

  // The last statement that belongs to the table or anything below it.
  std::optional<std::size_t> last_in_subtree(const Table& t) const {
    std::optional<std::size_t> last = header_of(t);
    auto consider = [&](std::optional<std::size_t> i) {
      if (i && (!last || *i > *last)) last = i;
    };
    for (const Entry& e : t.entries()) {
      consider(statement_of(e));
      if (const Table* sub = e.value.as_table()) {
        if (sub->kind() != TableKind::inline_table) consider(last_in_subtree(*sub));
      } else if (const Array* a = e.value.as_array(); a != nullptr && a->of_tables()) {
        for (const Value& item : a->items()) consider(last_in_subtree(*item.as_table()));
      }
    }
    return last;
  }

  // Steps forward from `pos` (a line start) over lines that are blank.
  std::size_t blank_lines_after(std::size_t pos) const {
    std::size_t p = pos;
    for (;;) {
      std::size_t q = p;
      while (q < text.size() && (text[q] == ' ' || text[q] == '\t' || text[q] == '\r')) ++q;
      if (q >= text.size() || text[q] != '\n') return p;
      p = q + 1;
    }
  }

  // The header statements of the table and of every table below it.
  void headers_in_subtree(const Table& t, std::vector<std::size_t>& out) const {
    if (auto h = header_of(t)) out.push_back(*h);
    for (const Entry& e : t.entries()) {
      if (const Table* sub = e.value.as_table()) {
        if (sub->kind() != TableKind::inline_table) headers_in_subtree(*sub, out);
      } else if (const Array* a = e.value.as_array(); a != nullptr && a->of_tables()) {
        for (const Value& item : a->items()) headers_in_subtree(*item.as_table(), out);
      }
    }
  }

  // The end of the section that holds statement i: the end of the last
  // statement before the next header.
  std::size_t section_end(std::size_t i) const {
    std::size_t j = i;
    while (j + 1 < statements.size() && !is_header(statements[j + 1])) ++j;
    return statements[j].line.end;
  }

  // Start of the line that holds `pos`, stepping back over the line's
  // leading blanks only.
  std::size_t line_start(std::size_t pos) const {
    std::size_t p = pos;
    while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t')) --p;
    return p;
  }

  // The end of the statement before statement i (or the start of the text).
  std::size_t previous_end(std::size_t i) const { return i == 0 ? text_start() : statements[i - 1].line.end; }

  // Steps back from `start` (a line start) over whole lines that are comments,
  // but never past `limit`. With `blank_lines`, blank lines above go too.
  std::size_t comment_lines_above(std::size_t start, std::size_t limit, bool blank_lines) const {
    std::size_t p = start;
    bool comments_done = false;
    while (p > limit) {
      // The line above ends at p - 1 (a line feed); find where it starts.
      std::size_t end = p - 1;
      std::size_t b = end;
      while (b > limit && text[b - 1] != '\n') --b;
      std::string_view line(text.data() + b, end - b);
      std::size_t first = line.find_first_not_of(" \t\r");
      bool blank = first == std::string_view::npos;
      bool comment = !blank && line[first] == '#';
      if (comment && !comments_done) {
        p = b;
      } else if (blank && blank_lines) {
        comments_done = true;
        p = b;
      } else {
        break;
      }
    }
    return p;
  }

  // The byte ranges that cut an entry of an array of tables out: each section
  // of the entry (its own and those of the tables below it, wherever they
  // stand), from the comment and blank lines above its header to the end of
  // its last key.
  void entry_cuts(const Table& entry, std::vector<Cut>& cuts) const {
    std::vector<std::size_t> headers;
    headers_in_subtree(entry, headers);
    for (std::size_t h : headers) {
      Cut cut;
      cut.from = comment_lines_above(line_start(statements[h].line.start), previous_end(h), true);
      cut.body_to = section_end(h);
      cut.body_from = std::min(blank_lines_after(cut.from), cut.body_to);
      cut.to = cut.body_to;
      cuts.push_back(cut);
    }
  }

  // Orders the cuts and makes them meet without overlapping: a cut takes the
  // blank lines above its section only when the cut before doesn't take them
  // already, and while everything above a cut goes, so do the blank lines
  // below it (nothing is left above to keep apart).
  void settle(std::vector<Cut>& cuts) const {
    std::sort(cuts.begin(), cuts.end());
    bool from_start = true;
    std::size_t end = text_start();
    for (Cut& cut : cuts) {
      cut.from = std::max(cut.from, end);
      from_start = from_start && cut.from <= end;
      if (from_start) cut.to = blank_lines_after(cut.body_to);
      end = cut.to;
    }
  }

  // Takes `next` as the text, with the tree, statements and index read from
  // it; false, with the document as it was, when it does not read.
  bool read_again(std::string next) {
    std::vector<Statement> next_statements;
    auto next_tree = detail::parse_with_statements(next, &next_statements);
    if (!next_tree) return false;
    text = std::move(next);
    tree = std::move(*next_tree);
    statements = std::move(next_statements);
    index();
    return true;
  }

  // Replaces [start, end) of the text and reads it again; on a text that
  // does not read, the document stays as it was.
  korvex::Result<void, std::string> splice(std::size_t start, std::size_t end, std::string_view insert) {
    std::string next;
    next.reserve(text.size() - (end - start) + insert.size());
    next.append(text, 0, start);
    next.append(insert);
    next.append(text, end, std::string::npos);
    if (!read_again(std::move(next))) return korvex::Err<std::string>{std::string(EDIT_UNREADABLE)};
    std::vector<std::size_t> kept;
    for (std::size_t o : implicit_headers) {
      if (o >= end) {
        kept.push_back(o + insert.size() - (end - start));
      } else if (o < start) {
        kept.push_back(o);
      }
    }
    implicit_headers = std::move(kept);
    return korvex::ok();
  }

  // Inserts a block of lines (a new section) at `at`, one blank line after
  // what is before it; in the text's own line breaks.
  korvex::Result<void, std::string> insert_section(std::size_t at, std::string block,
                                                   std::size_t* block_start = nullptr) {
    std::string nl = newline(at);
    if (nl != "\n") {
      std::string converted;
      for (char c : block) {
        if (c == '\n') {
          converted += nl;
        } else {
          converted += c;
        }
      }
      block = std::move(converted);
    }
    std::string insert;
    if (at <= text_start()) {
      insert = block;
      if (at < text.size()) insert += nl;
    } else {
      if (text[at - 1] != '\n') insert += nl;
      insert += nl;
      insert += block;
    }
    if (block_start != nullptr) *block_start = at <= text_start() ? at : at + insert.size() - block.size();
    return splice(at, at, insert);
  }
};

Document::Document(std::unique_ptr<State> state) : state_(std::move(state)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

korvex::Result<Document, ParseError> Document::parse(std::string text) {
  auto state = std::make_unique<State>();
  auto tree = detail::parse_with_statements(text, &state->statements);
  if (!tree) return korvex::Err<ParseError>{std::move(tree).error()};
  state->text = std::move(text);
  state->tree = std::move(*tree);
  state->index();
  return Document(std::move(state));
}

const std::string& Document::text() const noexcept { return state_->text; }
const Tree& Document::tree() const noexcept { return state_->tree; }
const Table& Document::root() const noexcept { return state_->tree.root(); }

namespace {

// Walks a path as far as it exists. `missing_from` is the first step that is
// not there (path.size() when all are).
struct Walk {
  const Table* table = nullptr;  // the deepest table reached
  std::size_t missing_from = 0;
  std::string_view error;  // a step that cannot be followed
};

Walk walk(const Table& root, const TablePath& path) {
  Walk w;
  w.table = &root;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const Value* v = w.table->find(path[i].key);
    if (v == nullptr) {
      w.missing_from = i;
      if (path[i].index) w.error = MISSING_ENTRY;
      for (std::size_t j = i; j < path.size(); ++j) {
        if (path[j].index) w.error = MISSING_ENTRY;
      }
      return w;
    }
    if (path[i].index) {
      const Array* a = v->as_array();
      if (a == nullptr || !a->of_tables()) {
        w.error = NOT_ARRAY_OF_TABLES;
        return w;
      }
      if (*path[i].index >= a->size()) {
        w.error = MISSING_ENTRY;
        return w;
      }
      w.table = (*a)[*path[i].index].as_table();
    } else {
      const Table* t = v->as_table();
      if (t == nullptr) {
        w.error = NOT_A_TABLE;
        return w;
      }
      w.table = t;
    }
  }
  w.missing_from = path.size();
  return w;
}

std::vector<std::string> keys_of(const TablePath& path) {
  std::vector<std::string> keys;
  for (const PathStep& s : path) keys.push_back(s.key);
  return keys;
}

}  // namespace

const Table* Document::table(const TablePath& path) const {
  Walk w = walk(root(), path);
  if (!w.error.empty() || w.missing_from != path.size()) return nullptr;
  return w.table;
}

std::string Document::value_text(const Value& value) const {
  if (const std::string* s = value.as_string()) return *s;
  return std::string(state_->tree.text_of(value.span()));
}

std::string Document::table_text(const TablePath& path) const {
  const Table* t = table(path);
  if (t == nullptr) return "";
  const State& st = *state_;
  std::string out;
  std::optional<std::size_t> first;
  if (t->kind() == TableKind::root) {
    if (!st.statements.empty() && !is_header(st.statements[0])) first = 0;
  } else if (auto h = st.header_of(*t); h && *h + 1 < st.statements.size() && !is_header(st.statements[*h + 1])) {
    first = *h + 1;
  }
  if (first) {
    for (std::size_t i = *first; i < st.statements.size() && !is_header(st.statements[i]); ++i) {
      const Span line = st.statements[i].line;
      out.append(st.text, line.start, line.size());
      if (out.empty() || out.back() != '\n') out += '\n';
    }
    return out;
  }
  // A table made otherwise (dotted keys, inline): its values in the writer's form.
  for (const Entry& e : t->entries()) {
    out += format_key(e.key) + " = " + format_inline(e.value) + "\n";
  }
  return out;
}

korvex::Result<void, std::string> Document::set(const TablePath& path, std::string_view key, const Value& value) {
  State& st = *state_;
  Walk w = walk(root(), path);
  if (!w.error.empty()) return korvex::Err<std::string>{std::string(w.error)};
  const Table& t = *w.table;
  std::string value_text = format_inline(value);

  if (w.missing_from == path.size()) {
    if (t.kind() == TableKind::inline_table) return korvex::Err<std::string>{std::string(INLINE_TABLE)};
    if (const Entry* e = t.find_entry(key)) {
      if (e->value.is_table() || item_kind(t, key) == ItemKind::array_of_tables) {
        return korvex::Err<std::string>{std::string(KEY_IS_TABLE)};
      }
      if (!st.statement_of(*e)) return korvex::Err<std::string>{std::string(INLINE_TABLE)};
      // Only the value changes: the key as written and the comments above
      // and beside it stay. The same value again changes nothing.
      if (same_value(e->value, value)) return korvex::ok();
      const Span span = e->value.span();
      return st.splice(span.start, span.end, value_text);
    }
    // A new key after the table's other keys.
    std::optional<std::size_t> last_own;
    for (const Entry& e : t.entries()) {
      auto i = st.statement_of(e);
      if (i && (!last_own || *i > *last_own)) last_own = i;
    }
    std::string line = format_key(key) + " = " + value_text;
    if (last_own) {
      const Statement& s = st.statements[*last_own];
      std::string nl = st.newline(s.line.end);
      line += nl;
      // The indentation and dotted prefix of the table's last key.
      std::size_t ls = st.line_start(s.line.start);
      std::string prefix(st.text, ls, s.key.start - ls);
      std::string insert;
      if (s.line.end == 0 || st.text[s.line.end - 1] != '\n') insert += nl;
      insert += prefix + line;
      return st.splice(s.line.end, s.line.end, insert);
    }
    if (t.kind() == TableKind::dotted) return korvex::Err<std::string>{std::string(DOTTED_TABLE)};
    if (auto h = st.header_of(t)) {
      const Statement& s = st.statements[*h];
      std::string nl = st.newline(s.line.end);
      line += nl;
      std::string insert;
      if (s.line.end == 0 || st.text[s.line.end - 1] != '\n') insert += nl;
      return st.splice(s.line.end, s.line.end, insert + line);
    }
    if (t.kind() == TableKind::root) {
      std::size_t at = st.text_start();
      return st.splice(at, at, line + st.newline(at));
    }
    // An implicit table: falls through to writing its header.
  } else if (w.table->kind() == TableKind::inline_table) {
    return korvex::Err<std::string>{std::string(INLINE_TABLE)};
  }

  // The table has no header yet: write "[path]" and the key after the section
  // of the nearest table above it that has one.
  std::string header = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) header += '.';
    header += format_key(path[i].key);
  }
  header += "]";
  std::string block = header + "\n" + format_key(key) + " = " + value_text + "\n";

  // Find the anchor: walk the existing part of the path for the deepest table
  // with a header (or the root).
  std::optional<std::size_t> anchor;
  {
    const Table* cur = &root();
    for (std::size_t i = 0; i < path.size() && cur != nullptr; ++i) {
      if (auto h = st.header_of(*cur)) anchor = h;
      const Value* v = cur->find(path[i].key);
      if (v == nullptr) break;
      if (path[i].index) {
        const Array* a = v->as_array();
        cur = a != nullptr && *path[i].index < a->size() ? (*a)[*path[i].index].as_table() : nullptr;
      } else {
        cur = v->as_table();
      }
    }
  }
  std::size_t at;
  if (anchor) {
    at = st.section_end(*anchor);
  } else {
    // A new table of the root: after everything else.
    at = st.statements.empty() ? st.text_start() : st.statements.back().line.end;
  }
  std::size_t header_at = 0;
  auto inserted = st.insert_section(at, block, &header_at);
  if (inserted) st.implicit_headers.push_back(header_at);
  return inserted;
}

bool Document::remove(const TablePath& path, std::string_view key) {
  State& st = *state_;
  const Table* t = table(path);
  if (t == nullptr) return false;
  const Entry* e = t->find_entry(key);
  if (e == nullptr || item_kind(*t, key) != ItemKind::value) return false;
  auto i = st.statement_of(*e);
  if (!i) return false;
  const Statement& s = st.statements[*i];
  std::size_t from = st.comment_lines_above(st.line_start(s.line.start), st.previous_end(*i), false);
  std::size_t end = s.line.end;
  if (end == st.text.size() && (end == 0 || st.text[end - 1] != '\n')) {
    // The last line of a text without a final line break: take the line
    // break before it instead.
    if (from > 0 && st.text[from - 1] == '\n') {
      --from;
      if (from > 0 && st.text[from - 1] == '\r') --from;
    }
  }
  if (!st.splice(from, end, "")) return false;
  // A header that an edit wrote for an implicit table goes with its last key.
  const Table* left = table(path);
  auto h = left != nullptr ? st.header_of(*left) : std::nullopt;
  if (h && std::find(st.implicit_headers.begin(), st.implicit_headers.end(), st.statements[*h].line.start) !=
               st.implicit_headers.end()) {
    bool has_keys = *h + 1 < st.statements.size() && !is_header(st.statements[*h + 1]);
    if (!has_keys) {
      std::size_t header_from =
          st.comment_lines_above(st.line_start(st.statements[*h].line.start), st.previous_end(*h), true);
      std::size_t header_to = st.statements[*h].line.end;
      if (header_from <= st.text_start()) header_to = st.blank_lines_after(header_to);
      (void)st.splice(header_from, header_to, "");
    }
  }
  return true;
}

korvex::Result<void, std::string> Document::append_table(const TablePath& path, std::string_view key, Table entry) {
  State& st = *state_;
  Walk w = walk(root(), path);
  if (!w.error.empty()) return korvex::Err<std::string>{std::string(w.error)};
  if (w.table->kind() == TableKind::inline_table) return korvex::Err<std::string>{std::string(INLINE_TABLE)};
  std::optional<std::size_t> last;
  if (w.missing_from == path.size()) {
    ItemKind kind = item_kind(*w.table, key);
    if (kind == ItemKind::array_of_tables) {
      const Array& a = *w.table->find(key)->as_array();
      last = st.last_in_subtree(*a.items().back().as_table());
    } else if (kind != ItemKind::missing) {
      return korvex::Err<std::string>{std::string(NOT_ARRAY_OF_TABLES)};
    }
  }
  if (!last) last = st.last_in_subtree(*w.table);
  std::size_t at = last ? st.section_end(*last) : st.text_start();
  if (!last && w.table->kind() == TableKind::root && !st.statements.empty()) at = st.statements.back().line.end;

  std::vector<std::string> keys = keys_of(path);
  Array entries;
  entries.push_back(Value(std::move(entry)));
  std::string block = write_compact(wrap(keys, 0, Value(std::move(entries)), key));
  return st.insert_section(at, block);
}

std::size_t Document::retain_tables(const TablePath& path, std::string_view key,
                                    const std::function<bool(const Table&)>& keep) {
  State& st = *state_;
  const Table* t = table(path);
  if (t == nullptr || item_kind(*t, key) != ItemKind::array_of_tables) return 0;
  std::vector<Cut> cuts;
  std::size_t removed = 0;
  for (const Value& item : t->find(key)->as_array()->items()) {
    const Table& entry = *item.as_table();
    if (keep(entry)) continue;
    ++removed;
    st.entry_cuts(entry, cuts);
  }
  if (cuts.empty()) return removed;
  st.settle(cuts);
  std::string next;
  std::size_t pos = 0;
  for (const Cut& cut : cuts) {
    next.append(st.text, pos, cut.from - pos);
    pos = cut.to;
  }
  next.append(st.text, pos, std::string::npos);
  std::vector<std::size_t> headers;
  for (std::size_t o : st.implicit_headers) {
    if (auto kept = after_cuts(o, cuts)) headers.push_back(*kept);
  }
  if (!st.splice(0, st.text.size(), next)) return 0;
  st.implicit_headers = std::move(headers);
  return removed;
}

korvex::Result<void, std::string> Document::move_table_last(const TablePath& path, std::string_view key,
                                                            std::size_t index) {
  State& st = *state_;
  const Table* t = table(path);
  if (t == nullptr || item_kind(*t, key) != ItemKind::array_of_tables) {
    return korvex::Err<std::string>{std::string(NOT_ARRAY_OF_TABLES)};
  }
  const Array& entries = *t->find(key)->as_array();
  if (index >= entries.size()) return korvex::Err<std::string>{std::string(MISSING_ENTRY)};
  if (index + 1 == entries.size()) return korvex::ok();
  std::vector<Cut> cuts;
  st.entry_cuts(*entries[index].as_table(), cuts);
  st.settle(cuts);
  // Every section of the entry lies before the next entry's header, so before
  // the end of the last entry, where the moved text goes.
  const std::size_t at = st.section_end(*st.last_in_subtree(*entries.items().back().as_table()));
  const std::string nl = st.newline(at);

  // The moved text: each section from its comment lines to its last key,
  // one blank line between two, one blank line before them all.
  std::string block;
  if (at > 0 && st.text[at - 1] != '\n') block += nl;
  std::vector<std::size_t> placed;  // where each section starts in `block`
  for (const Cut& cut : cuts) {
    block += nl;
    placed.push_back(block.size());
    block.append(st.text, cut.body_from, cut.body_to - cut.body_from);
    if (block.back() != '\n') block += nl;
  }
  std::string next;
  std::size_t pos = 0;
  for (const Cut& cut : cuts) {
    next.append(st.text, pos, cut.from - pos);
    pos = cut.to;
  }
  next.append(st.text, pos, at - pos);
  const std::size_t block_at = next.size();
  next += block;
  next.append(st.text, at, std::string::npos);

  std::vector<std::size_t> headers;
  for (std::size_t o : st.implicit_headers) {
    if (auto kept = after_cuts(o, cuts)) {
      headers.push_back(o >= at ? *kept + block.size() : *kept);
      continue;
    }
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      if (o >= cuts[i].body_from && o < cuts[i].body_to)
        headers.push_back(block_at + placed[i] + (o - cuts[i].body_from));
    }
  }
  if (!st.splice(0, st.text.size(), next)) return korvex::Err<std::string>{std::string(EDIT_UNREADABLE)};
  st.implicit_headers = std::move(headers);
  return korvex::ok();
}

korvex::Result<void, std::string> Document::add_table(const TablePath& path, bool implicit) {
  State& st = *state_;
  Walk w = walk(root(), path);
  if (!w.error.empty()) return korvex::Err<std::string>{std::string(w.error)};
  if (w.missing_from == path.size() || implicit) return korvex::ok();
  std::string header = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) header += '.';
    header += format_key(path[i].key);
  }
  header += "]\n";
  std::optional<std::size_t> last = st.last_in_subtree(*w.table);
  std::size_t at;
  if (w.table->kind() == TableKind::root) {
    at = st.statements.empty() ? st.text_start() : st.statements.back().line.end;
  } else {
    at = last ? st.section_end(*last) : st.text.size();
  }
  return st.insert_section(at, header);
}

Document::Checkpoint Document::checkpoint() const { return Checkpoint{state_->text, state_->implicit_headers}; }

void Document::restore(Checkpoint checkpoint) {
  State& st = *state_;
  // A checkpoint's text read when it was taken, so it reads again.
  if (!st.read_again(std::move(checkpoint.text))) return;
  st.implicit_headers = std::move(checkpoint.implicit_headers);
}

}  // namespace korvex_records::toml
