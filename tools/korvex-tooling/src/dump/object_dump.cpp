// Reading an object dump line by line: the address prefix, the kind and path
// words, the super class tag, and what each kind adds to the model.
#include "korvex/tooling/dump/object_dump.hpp"

#include "korvex/records/text/unicode.hpp"
#include "lines.hpp"

namespace korvex_tooling::dump {
namespace {

namespace text = korvex_records::text;

constexpr std::string_view SUPER_TAG = "[sc: ";

bool ends_with(std::string_view text, std::string_view end) { return text.ends_with(end); }

// The tag's text: after the first "[sc: ", without the "]" at its end, trimmed.
std::optional<std::string> super_class_tag(std::string_view body) {
  const std::size_t at = body.find(SUPER_TAG);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view tag = body.substr(at + SUPER_TAG.size());
  while (!tag.empty() && tag.back() == ']') tag.remove_suffix(1);
  return std::string(text::trim_white_space(tag));
}

// The dump being read, and the class the last line touched: a class's
// members come in a run, so most lines find their class without a lookup.
struct Reader {
  ObjectDump dump;
  std::string last_key;
  DumpClass* last_class = nullptr;

  DumpClass& class_entry(std::string_view key) {
    if (last_class != nullptr && key == last_key) return *last_class;
    auto found = dump.classes.find(key);
    if (found == dump.classes.end()) found = dump.classes.emplace(std::string(key), DumpClass{}).first;
    last_key.assign(key);
    last_class = &found->second;
    return found->second;
  }
};

void read_member(Reader& reader, std::string_view kind, std::string_view path, bool function) {
  const std::size_t colon = path.rfind(':');
  if (colon == std::string_view::npos) return;
  const std::string_view owner = path.substr(0, colon);
  if (owner.find(':') != std::string_view::npos) return;  // a member of a member
  const std::string_view name = path.substr(colon + 1);
  DumpClass& entry = reader.class_entry(short_name(owner));
  if (entry.path.empty()) entry.path = owner;
  if (function) {
    entry.functions.emplace(name);
  } else {
    auto field = entry.fields.find(name);
    if (field == entry.fields.end()) {
      entry.fields.emplace(std::string(name), std::string(kind));
    } else if (field->second != kind) {
      field->second.assign(kind);
    }
  }
}

void read_line(Reader& reader, std::string_view line) {
  line = text::trim_white_space(line);
  if (line.empty()) return;
  std::string_view body = line;
  if (line.front() == '[') {
    const std::size_t close = line.find("] ", 1);
    if (close != std::string_view::npos) body = line.substr(close + 2);
  }
  std::string_view rest = body;
  const std::string_view kind = text::take_word(rest);
  const std::string_view path = text::take_word(rest);
  if (path.empty()) return;

  if (kind == "World") {
    reader.dump.assets.emplace(package_path(path));
  } else if (kind == "Package") {
    reader.dump.assets.emplace(path);
  } else if (ends_with(kind, "Class")) {
    DumpClass& entry = reader.class_entry(short_name(path));
    entry.path = path;
    entry.super_class = super_class_tag(body);
  } else if (kind == "Function") {
    read_member(reader, kind, path, true);
  } else if (ends_with(kind, "Property")) {
    read_member(reader, kind, path, false);
  }
}

}  // namespace

ObjectDump parse_object_dump(std::string_view text) {
  Reader reader;
  for_each_line(text, [&reader](std::string_view line) { read_line(reader, line); });
  return std::move(reader.dump);
}

std::string_view short_name(std::string_view path) {
  const std::size_t at = path.find_last_of("./");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::string_view package_path(std::string_view path) { return path.substr(0, path.find('.')); }

bool DumpDiff::is_empty() const {
  return classes_renamed.empty() && classes_moved.empty() && classes_removed.empty() && classes_added.empty() &&
         fields_renamed.empty() && fields_removed.empty() && fields_added.empty() && functions_renamed.empty() &&
         functions_removed.empty() && assets_moved.empty();
}

}  // namespace korvex_tooling::dump
