// Reads a small family of declared records from arbitrary TOML or JSON text
// (the first byte chooses), renders every error, and writes what reads back
// out again: the written text must read as the same records. From JSON, the
// flat read of record::from_json must give what a read of the tree gives.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "korvex/records/record/json.hpp"
#include "korvex/records/record/toml.hpp"

namespace {

enum class Mode { on, off };

struct Value {
  std::variant<bool, double, std::string> v;
  bool operator==(const Value&) const = default;
};
struct Leaf {
  std::string name;
  std::optional<std::uint32_t> team;
  std::array<float, 3> at{};
  Mode mode = Mode::on;
  bool operator==(const Leaf&) const = default;
};
struct Root {
  std::string id;
  std::vector<std::string> tags;
  std::vector<Leaf> leaf;
  std::map<std::string, Value> settings;
  std::optional<Leaf> main;
  std::uint64_t count = 0;
  bool operator==(const Root&) const = default;
};

}  // namespace

namespace record = korvex_records::record;

template <>
struct record::Words<Mode> {
  static constexpr std::string_view name = "Mode";
  static constexpr std::array words = {std::pair{std::string_view("on"), Mode::on},
                                       std::pair{std::string_view("off"), Mode::off}};
};
template <>
struct record::Untagged<Value> {
  static constexpr std::string_view name = "Value";
  using Alternatives = std::tuple<bool, double, std::string>;
  template <class A>
  static Value from(A a) {
    return Value{std::move(a)};
  }
  static const std::variant<bool, double, std::string>& to(const Value& v) { return v.v; }
};
template <>
struct record::Record<Leaf> {
  static constexpr std::string_view name = "Leaf";
  static constexpr auto fields =
      std::make_tuple(record::required("name", &Leaf::name), record::optional("team", &Leaf::team),
                      record::optional("at", &Leaf::at), record::optional("mode", &Leaf::mode));
};
template <>
struct record::Record<Root> {
  static constexpr std::string_view name = "Root";
  static constexpr auto fields =
      std::make_tuple(record::required("id", &Root::id), record::optional("tags", &Root::tags),
                      record::optional("leaf", &Root::leaf), record::optional("settings", &Root::settings).omit_empty(),
                      record::optional("main", &Root::main), record::optional("count", &Root::count));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

namespace {

// NaN never equals itself, and JSON has no infinities (they are written
// null): records that hold either are not compared.
bool has_nan(const Root& r) {
  auto nan3 = [](const std::array<float, 3>& a) {
    return !std::isfinite(a[0]) || !std::isfinite(a[1]) || !std::isfinite(a[2]);
  };
  for (const Leaf& l : r.leaf) {
    if (nan3(l.at)) return true;
  }
  if (r.main && nan3(r.main->at)) return true;
  for (const auto& [k, v] : r.settings) {
    if (const double* d = std::get_if<double>(&v.v); d && !std::isfinite(*d)) return true;
  }
  return false;
}

// The record, or the error with its place and key path, that a read of
// json::parse's tree gives.
void same_as_tree_read(std::string_view text, const korvex::Result<Root, record::Error>& flat) {
  auto tree = korvex_records::json::parse(text);
  if (!tree) {
    if (flat || flat.error().message != tree.error().message ||
        flat.error().place != korvex_records::text::Span{tree.error().point, tree.error().point})
      std::abort();
    return;
  }
  auto read = record::read_owned<Root>(*tree, {record::KeyOrder::document});
  if (bool(read) != bool(flat)) std::abort();
  if (!read) {
    if (read.error().message != flat.error().message || read.error().place != flat.error().place ||
        read.error().key_path != flat.error().key_path)
      std::abort();
    return;
  }
  if (!has_nan(*read) && !(*read == *flat)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool json = data[0] & 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto root = json ? record::from_json<Root>(text) : record::from_toml<Root>(text);
  if (json) same_as_tree_read(text, root);
  if (!root) {
    (void)root.error().render();
    return 0;
  }
  if (has_nan(*root)) return 0;
  auto as_json = record::to_json(*root);
  if (!as_json) std::abort();
  auto from_json = record::from_json<Root>(*as_json);
  if (!from_json || !(*from_json == *root)) std::abort();
  auto as_toml = record::to_toml(*root);
  if (!as_toml) std::abort();
  auto from_toml = record::from_toml<Root>(*as_toml);
  if (!from_toml || !(*from_toml == *root)) std::abort();
  return 0;
}
