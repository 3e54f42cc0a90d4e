// The editable document on arbitrary text: a text that reads renders back
// byte for byte, and an edit (a key set or removed, an entry appended,
// dropped or moved last, a table added) either is refused (the text
// unchanged) or leaves a text that reads, holds the edit, and keeps every
// byte around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "korvex/records/toml/document.hpp"

namespace toml = korvex_records::toml;

namespace {

// True when `after` is `before` with one run of bytes inserted.
bool is_insertion(const std::string& before, const std::string& after) {
  if (after.size() < before.size()) return false;
  std::size_t prefix = 0;
  while (prefix < before.size() && before[prefix] == after[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < before.size() - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  return prefix + suffix == before.size();
}

// A path to some table of the document, chosen by `pick`.
toml::TablePath choose_path(const toml::Table& root, unsigned pick) {
  toml::TablePath path;
  std::size_t n = 0;
  for (const toml::Entry& e : root.entries()) {
    if (n++ != pick % (root.size() + 1)) continue;
    if (e.value.is_table()) {
      path.emplace_back(e.key);
    } else if (const toml::Array* a = e.value.as_array(); a != nullptr && a->of_tables()) {
      path.emplace_back(e.key, (pick / 7) % a->size());
    }
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  unsigned op = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto parsed = toml::Document::parse(text);
  if (!parsed) return 0;
  toml::Document doc = std::move(*parsed);
  if (doc.text() != text) std::abort();

  toml::TablePath path = choose_path(doc.root(), op >> 3);
  const std::string before = doc.text();
  bool insertion = false;
  bool changed = false;
  std::string key = "k" + std::to_string(op % 3);
  switch (op & 7) {
    case 0:
    case 1: {
      auto result = doc.set(path, key, toml::Value::integer(op));
      changed = static_cast<bool>(result);
      if (changed) {
        const toml::Table* t = doc.table(path);
        if (t == nullptr || t->find(key) == nullptr || t->find(key)->as_integer() == nullptr ||
            t->find(key)->as_integer()->to_i64() != static_cast<std::int64_t>(op)) {
          std::abort();
        }
      }
      break;
    }
    case 2: {
      const toml::Table* t = doc.table(path);
      if (t != nullptr && !t->empty()) {
        std::string first = t->entries().front().key;
        changed = doc.remove(path, first);
        // The table itself may go with its last key (one made by dotted keys).
        const toml::Table* after = doc.table(path);
        if (changed && after != nullptr && after->find(first) != nullptr) std::abort();
      }
      break;
    }
    case 3: {
      toml::Table entry;
      entry.insert("x", toml::Value("y\n\"z"));
      changed = static_cast<bool>(doc.append_table(path, "list", std::move(entry)));
      insertion = true;
      break;
    }
    case 4: {
      const toml::Table* t = doc.table(path);
      if (t != nullptr) {
        for (const toml::Entry& e : t->entries()) {
          if (toml::item_kind(*t, e.key) != toml::ItemKind::array_of_tables) continue;
          std::string name = e.key;
          std::size_t i = 0;
          doc.retain_tables(path, name, [&](const toml::Table&) { return (i++ & 1) == 0; });
          changed = doc.text() != before;
          break;
        }
      }
      break;
    }
    case 5: {
      toml::TablePath deeper = path;
      deeper.emplace_back("new table");
      changed = static_cast<bool>(doc.add_table(deeper, false));
      insertion = true;
      break;
    }
    case 6: {
      const toml::Table* t = doc.table(path);
      if (t != nullptr && !t->empty()) {
        changed = static_cast<bool>(doc.set(path, t->entries().back().key, toml::Value("v")));
      }
      break;
    }
    default: {
      // An entry of an array of tables moved last: the same number of
      // entries, the moved one's own lines now the last entry's.
      const toml::Table* t = doc.table(path);
      if (t == nullptr) break;
      for (const toml::Entry& e : t->entries()) {
        if (toml::item_kind(*t, e.key) != toml::ItemKind::array_of_tables) continue;
        const std::string name = e.key;
        const std::size_t count = e.value.as_array()->size();
        const std::size_t index = (op >> 3) % count;
        toml::TablePath entry = path;
        entry.emplace_back(name, index);
        const std::string lines = doc.table_text(entry);
        changed = static_cast<bool>(doc.move_table_last(path, name, index));
        if (changed) {
          const toml::Table* moved = doc.table(path);
          const toml::Value* list = moved != nullptr ? moved->find(name) : nullptr;
          if (list == nullptr || list->as_array() == nullptr || list->as_array()->size() != count) std::abort();
          entry.back().index = count - 1;
          if (doc.table_text(entry) != lines) std::abort();
        }
        break;
      }
      break;
    }
  }
  if (!changed && (op & 7) != 2 && (op & 7) != 4 && doc.text() != before) std::abort();
  if (changed && insertion && !is_insertion(before, doc.text())) std::abort();
  // Whatever the edit did, the text reads and the document is its text.
  auto again = toml::Document::parse(doc.text());
  if (!again || again->text() != doc.text()) std::abort();
  return 0;
}
