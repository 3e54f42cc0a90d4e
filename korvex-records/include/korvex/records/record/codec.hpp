// The record framework. A record is declared once, by specializing
// `record::Record` beside its struct, and is then read from a TOML or JSON
// tree and written as compact JSON or as TOML in its declared key order:
//
//   struct Units { std::string length, up_axis, handedness; std::optional<double> health_max; };
//
//   template <> struct korvex_records::record::Record<Units> {
//     static constexpr std::string_view name = "Units";            // "struct Units"
//     static constexpr auto fields = std::make_tuple(
//         record::required("length", &Units::length),
//         record::required("up_axis", &Units::up_axis),
//         record::required("handedness", &Units::handedness),
//         record::optional("health_max", &Units::health_max));
//     // static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;   (default: refuse)
//   };
//
//   auto units = record::read<Units>(node);           // Result<Units, Error>
//   auto units = record::read_owned<Units>(tree);     // the tree's texts moved into the record
//   std::string json = record::to_json(units.value());
//
// Fields:
//   required(key, &R::m)         absent: "missing field `{}`"; needed in the array form
//   optional(key, &R::m)         absent: the member keeps the value a default-made R has
//                                (none, empty, or its initializer); may be left off the array form
//   defaulted(key, &R::m, fn)    absent: fn(); may be left off the array form
//   .required_in_array()         the array form must reach this element anyway
//   .omit_empty()                the TOML writer leaves the key out when empty
//   .as<CodecType>()             read and write the member with another codec (UsizeCodec, ...)
//   .doc(text)                   the field's documentation, shown in the record's JSON Schema
//   .shows_default()             the schema shows the value an absent key reads as ("default")
//
// A record, a `Words` enumeration or an `Untagged` choice may also carry
//   static constexpr std::string_view doc = "...";   its documentation (schema.hpp)
// and `Words` a `docs` array beside `words` (one text per word, empty: none).
//
// Value types: std::string ("a string"), bool ("a boolean"), the integers
// ("u32", "u64", ...), double ("f64"), float ("f32"), std::filesystem::path
// ("path string"), std::vector<T> ("a sequence"), std::optional<T>,
// std::map<std::string, T> ("a map"), std::array<double|float, N> ("an array
// of length N"), other records ("struct {}"), enumerations declared with
// `Words<E>`, untagged choices declared with `Untagged<T>`, and internally
// tagged choices declared with `Tagged<T>` (see below).
//
// A type of one's own takes part by specializing Codec<T> with
//   static std::string expecting();                                      // "a string"
//   template <class N> static std::optional<Error> read(const N&, const Context&, T&);
//   static WriteError write_json(json::Writer&, const T&);
//   static WriteError write_toml(const T&, TomlSlot&);                   // leave it empty: no key
//   static bool empty(const T&);                                         // optional, for omit_empty
// (the codecs below are the examples; record/toml.hpp adds any TOML value).
//
// TOML is written straight into toml::CompactWriter, without a tree. A codec
// takes part with
//   static void toml_inline(toml::CompactWriter&, const T&);             // the value on one line
// and, as it needs them (each defaults to false, or to nothing):
//   static bool toml_absent(const T&);       // nothing is written (an absent optional)
//   static bool toml_is_table(const T&);     // the value is a table
//   static bool toml_section(const T&);      // written as sections: a table, or a non-empty array of tables
//   static void toml_sections(toml::CompactWriter&, const T&);
//   static void toml_table(toml::CompactWriter&, const T&, bool root, bool array_entry);   // for tables
// A codec without toml_inline is written through the tree its write_toml makes.
//
// Reading rules: a table's keys are visited in the options' order; the first
// failure ends the read; unknown keys are refused ("unknown field `{}`,
// expected {}") or skipped; a key met twice is "duplicate field `{}`"; after
// the last key the required fields are looked for in declared order. Any
// error without a place takes the place of the value being read; leaving a
// key's value puts the key in front of the key path.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "korvex/base/utf8.hpp"
#include "korvex/records/json/writer.hpp"
#include "korvex/result.hpp"
#include "korvex/records/record/error.hpp"
#include "korvex/records/record/messages.hpp"
#include "korvex/records/record/node.hpp"
#include "korvex/records/toml/value.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/toml/write.hpp"
#include "korvex/records/text/unicode.hpp"

namespace korvex_records::record {

// ---------------------------------------------------------------- declarations

enum class UnknownKeys : std::uint8_t { refuse, ignore };
enum class Presence : std::uint8_t { required, optional, defaulted };

template <class R>
struct Record;  // specialize: name, fields, optionally unknown_keys

// Enumerations written as words:
//   template <> struct Words<Protocol> {
//     static constexpr std::string_view name = "Protocol";
//     static constexpr std::array words = {std::pair{std::string_view("korvex"), Protocol::korvex},
//                                          std::pair{std::string_view("builtin"), Protocol::builtin}};
//   };
template <class E>
struct Words;

// Untagged choices: the alternatives are tried in order on the same value.
//   template <> struct Untagged<SettingValue> {
//     static constexpr std::string_view name = "SettingValue";
//     using Alternatives = std::tuple<bool, double, std::string>;
//     static SettingValue from(bool v);  static SettingValue from(double v);  static SettingValue from(std::string v);
//     static std::variant<bool, double, std::string> to(const SettingValue& v);
//   };
template <class T>
struct Untagged;

// Internally tagged choices: a table whose tag key names the variant, the
// other keys being the variant record's.
//   template <> struct Tagged<Change> {
//     static constexpr std::string_view name = "Change";
//     static constexpr std::string_view tag = "kind";
//     using Variants = std::tuple<CreatedDir, CreatedFile>;            // described records
//     static constexpr std::array<std::string_view, 2> words = {"created_dir", "created_file"};
//     static Change wrap(CreatedDir v);  static Change wrap(CreatedFile v);
//     static const std::variant<CreatedDir, CreatedFile>& unwrap(const Change& c);
//   };
template <class T>
struct Tagged;

template <class T, class Enable = void>
struct Codec;

struct Context {
  ReadOptions options;
  Syntax syntax = Syntax::toml;
  // The tree belongs to this read and is dropped after it (read_owned): texts
  // and keys are moved out of it rather than copied.
  bool take_texts = false;
};

using WriteError = std::optional<std::string>;
using TomlSlot = std::optional<toml::Value>;  // none: the value is not written

// ---------------------------------------------------------------- fields

struct NoDefault {};

template <class R, class M, class C = Codec<M>, class D = NoDefault>
struct Field {
  using record_type = R;
  using member_type = M;
  using codec = C;
  std::string_view key;
  M R::*member;
  Presence presence;
  D make_default{};
  bool needed_in_array = false;
  bool omit_when_empty = false;
  // For the record's JSON Schema (schema.hpp): the field's documentation
  // text, and whether its schema shows the value an absent key reads as.
  std::string_view documentation{};
  bool default_shown = false;

  constexpr Field required_in_array() const {
    Field f = *this;
    f.needed_in_array = true;
    return f;
  }
  constexpr Field omit_empty() const {
    Field f = *this;
    f.omit_when_empty = true;
    return f;
  }
  constexpr Field doc(std::string_view text) const {
    Field f = *this;
    f.documentation = text;
    return f;
  }
  constexpr Field shows_default() const {
    Field f = *this;
    f.default_shown = true;
    return f;
  }
  template <class C2>
  constexpr Field<R, M, C2, D> as() const {
    return {key, member, presence, make_default, needed_in_array, omit_when_empty, documentation, default_shown};
  }
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Presence::required, {}, true, false, {}, false};
}
template <class R, class M>
constexpr Field<R, M> optional(std::string_view key, M R::*member) {
  return {key, member, Presence::optional, {}, false, false, {}, false};
}
template <class R, class M, class D>
constexpr Field<R, M, Codec<M>, D> defaulted(std::string_view key, M R::*member, D make_default) {
  return {key, member, Presence::defaulted, make_default, false, false, {}, false};
}

// ---------------------------------------------------------------- helpers

namespace detail {

template <class N>
Error error_at(const N& node, std::string message) {
  Error e(std::move(message));
  e.at(NodeTraits<N>::span(node));
  return e;
}

template <class N>
Error wrong_type(const N& node, std::string_view expected) {
  return error_at(node, messages::invalid_type(describe(node), expected));
}

// Number literals are converted before any field looks at them: an integer
// beyond 128 bits or a float beyond the f64 range fails whatever is expected.
template <class N>
std::optional<Error> literal_overflow(const N& node) {
  using T = NodeTraits<N>;
  const Kind kind = T::kind(node);
  if (kind == Kind::integer) [[unlikely]] {
    if (T::integer(node).overflow) return error_at(node, std::string(messages::integer_overflowed));
  } else if (kind == Kind::floating) [[unlikely]] {
    if (T::float_overflow(node)) return error_at(node, std::string(messages::float_overflowed));
  }
  return std::nullopt;
}

// Calls f(element) for each element of an array, in order, until f gives an
// error: through the tree's own walk when it has one (NodeTraits::elements),
// else by index.
template <class N, class F>
std::optional<Error> each_element(const N& node, F&& f) {
  using T = NodeTraits<N>;
  if constexpr (requires { T::elements(node, f); }) {
    return T::elements(node, f);
  } else {
    const std::size_t n = T::size(node);
    for (std::size_t i = 0; i < n; ++i) {
      if (auto e = f(T::element(node, i))) return e;
    }
    return std::nullopt;
  }
}

// The overflow check of every number inside a value that is skipped.
template <class N>
std::optional<Error> scan_literals(const N& node, const Context& ctx) {
  using T = NodeTraits<N>;
  if (auto e = literal_overflow(node)) return e;
  if (T::kind(node) == Kind::array) {
    return each_element(node, [&](const N& item) { return scan_literals(item, ctx); });
  } else if (T::kind(node) == Kind::table) {
    return T::entries(node, ctx.options.order,
                      [&](std::string_view, text::Span, const N& value) { return scan_literals(value, ctx); });
  }
  return std::nullopt;
}

// Whether a value of this kind can read as an A at all: an untagged choice
// skips the alternatives that can't, without making their errors.
template <class A>
constexpr bool kind_may_fit(Kind kind) {
  if constexpr (std::is_same_v<A, bool>)
    return kind == Kind::boolean;
  else if constexpr (std::is_same_v<A, std::string>)
    return kind == Kind::string;
  else if constexpr (std::is_floating_point_v<A>)
    return kind == Kind::integer || kind == Kind::floating;
  else if constexpr (std::is_integral_v<A>)
    return kind == Kind::integer;
  else
    return true;
}

template <class C, class M>
bool is_empty(const M& value) {
  if constexpr (requires { C::empty(value); }) {
    return C::empty(value);
  } else {
    return false;
  }
}

template <class Tuple, class F, std::size_t... I>
constexpr void for_each_indexed(const Tuple& t, F&& f, std::index_sequence<I...>) {
  (f(std::get<I>(t), std::integral_constant<std::size_t, I>{}), ...);
}
template <class Tuple, class F>
constexpr void for_each_indexed(const Tuple& t, F&& f) {
  for_each_indexed(t, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// ---- writing TOML through a codec, natively or through its tree

template <class C, class T>
concept WritesTomlNatively = requires(toml::CompactWriter& w, const T& v) {
  C::toml_inline(w, v);
};

template <class C, class T>
TomlSlot tree_of(const T& v, toml::CompactWriter& w) {
  TomlSlot slot;
  if (auto e = C::write_toml(v, slot)) {
    w.fail(std::move(*e));
    slot.reset();
  }
  return slot;
}

template <class C, class T>
bool toml_absent(const T& v) {
  if constexpr (WritesTomlNatively<C, T>) {
    if constexpr (requires { C::toml_absent(v); })
      return C::toml_absent(v);
    else
      return false;
  } else {
    TomlSlot slot;
    return !C::write_toml(v, slot) && !slot;  // a failing value is present: writing it reports the failure
  }
}

template <class C, class T>
bool toml_is_table(const T& v) {
  if constexpr (WritesTomlNatively<C, T>) {
    if constexpr (requires { C::toml_is_table(v); })
      return C::toml_is_table(v);
    else
      return false;
  } else {
    TomlSlot slot;
    return !C::write_toml(v, slot) && slot && slot->is_table();
  }
}

template <class C, class T>
bool toml_section(const T& v) {
  if constexpr (WritesTomlNatively<C, T>) {
    if constexpr (requires { C::toml_section(v); })
      return C::toml_section(v);
    else
      return false;
  } else {
    TomlSlot slot;
    return !C::write_toml(v, slot) && slot && toml::CompactWriter::is_section(*slot);
  }
}

template <class C, class T>
void toml_inline(toml::CompactWriter& w, const T& v) {
  if constexpr (WritesTomlNatively<C, T>) {
    C::toml_inline(w, v);
  } else if (auto slot = tree_of<C>(v, w)) {
    w.value(*slot);
  }
}

template <class C, class T>
void toml_sections(toml::CompactWriter& w, const T& v) {
  if constexpr (WritesTomlNatively<C, T>) {
    if constexpr (requires { C::toml_sections(w, v); }) C::toml_sections(w, v);
  } else if (auto slot = tree_of<C>(v, w)) {
    w.sections(*slot);
  }
}

// A value that is a table, written as the root, a section or one [[...]] entry.
template <class C, class T>
void toml_table(toml::CompactWriter& w, const T& v, bool root, bool array_entry) {
  if constexpr (requires { C::toml_table(w, v, root, array_entry); }) {
    C::toml_table(w, v, root, array_entry);
  } else if (auto slot = tree_of<C>(v, w)) {
    if (const toml::Table* table = slot->as_table()) w.table(*table, root, array_entry);
  }
}

// The tree's own text of a string node, to be moved out, when the read owns
// the tree and the tree lets it; null when the text must be copied.
template <class N>
std::string* owned_text(const N& node, const Context& ctx) {
  if constexpr (requires { NodeTraits<N>::owned_string(node); }) {
    if (ctx.take_texts) return &NodeTraits<N>::owned_string(node);
  }
  return nullptr;
}

// Calls f(key, key_span, value) for each entry of a table, as
// NodeTraits::entries does; when the read owns the tree, `key` is the tree's
// own std::string, which f may move out once it is done with it.
template <class N, class F>
std::optional<Error> entries_for_keys(const N& node, const Context& ctx, F&& f) {
  if constexpr (requires { NodeTraits<N>::owned_entries(node, ctx.options.order, f); }) {
    if (ctx.take_texts) return NodeTraits<N>::owned_entries(node, ctx.options.order, f);
  }
  return NodeTraits<N>::entries(node, ctx.options.order, f);
}

// Frees what a value holds once a read that owns the tree is done with it:
// the subtree goes while it is still in the cache, not by a later walk over
// the whole tree, and its memory serves what is read next.
template <class N>
void release(const N& node, const Context& ctx) {
  if constexpr (requires { NodeTraits<N>::release(node); }) {
    if (ctx.take_texts) NodeTraits<N>::release(node);
  }
}

// A key as a map's own text: the tree's key moved out, or a copy of a view.
inline std::string key_text(std::string& key) { return std::move(key); }
inline std::string key_text(std::string_view key) { return std::string(key); }

// A path's UTF-8 text; none when the path isn't Unicode (bytes that aren't
// UTF-8 on Linux, an unpaired surrogate on Windows).
std::optional<std::string> path_utf8(const std::filesystem::path& path);

}  // namespace detail

// ---------------------------------------------------------------- scalars

template <>
struct Codec<std::string> {
  static std::string expecting() { return "a string"; }
  template <class N>
  static std::optional<Error> read(const N& node, const Context& ctx, std::string& out) {
    if (auto e = detail::literal_overflow(node)) return e;
    if (NodeTraits<N>::kind(node) != Kind::string) return detail::wrong_type(node, "a string");
    if (std::string* owned = detail::owned_text(node, ctx))
      out = std::move(*owned);
    else
      out.assign(NodeTraits<N>::string(node));
    return std::nullopt;
  }
  static WriteError write_json(json::Writer& w, const std::string& v) {
    w.string(v);
    return std::nullopt;
  }
  static WriteError write_toml(const std::string& v, TomlSlot& out) {
    out = toml::Value(v);
    return std::nullopt;
  }
  static void toml_inline(toml::CompactWriter& w, const std::string& v) { w.string(v); }
  static bool empty(const std::string& v) { return v.empty(); }
};

inline constexpr std::string_view PATH_NOT_UTF8 = "path contains invalid UTF-8 characters";

template <>
struct Codec<std::filesystem::path> {
  static std::string expecting() { return "path string"; }
  template <class N>
  static std::optional<Error> read(const N& node, const Context& ctx, std::filesystem::path& out) {
    if (auto e = detail::literal_overflow(node)) return e;
    if (NodeTraits<N>::kind(node) != Kind::string) return detail::wrong_type(node, "path string");
    if (std::string* owned = detail::owned_text(node, ctx))
      out = korvex_platform::files::path_from_owned_utf8(std::move(*owned));
    else
      out = korvex_platform::files::path_from_owned_utf8(std::string(NodeTraits<N>::string(node)));
    return std::nullopt;
  }
  static WriteError write_json(json::Writer& w, const std::filesystem::path& v) {
    const auto s = detail::path_utf8(v);
    if (!s) return std::string(PATH_NOT_UTF8);
    w.string(*s);
    return std::nullopt;
  }
  static WriteError write_toml(const std::filesystem::path& v, TomlSlot& out) {
    const auto s = detail::path_utf8(v);
    if (!s) return std::string(PATH_NOT_UTF8);
    out = toml::Value(*s);
    return std::nullopt;
  }
  static bool empty(const std::filesystem::path& v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  static std::string expecting() { return "a boolean"; }
  template <class N>
  static std::optional<Error> read(const N& node, const Context&, bool& out) {
    if (auto e = detail::literal_overflow(node)) return e;
    if (NodeTraits<N>::kind(node) != Kind::boolean) return detail::wrong_type(node, "a boolean");
    out = NodeTraits<N>::boolean(node);
    return std::nullopt;
  }
  static WriteError write_json(json::Writer& w, bool v) {
    w.boolean(v);
    return std::nullopt;
  }
  static void toml_inline(toml::CompactWriter& w, bool v) { w.boolean(v); }
  static WriteError write_toml(bool v, TomlSlot& out) {
    out = toml::Value(v);
    return std::nullopt;
  }
};

namespace detail {
template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>)
    return "i32";
  else
    return "i64";
}
// A double to the nearest value of F, its sign kept; beyond F's range an
// infinity, as IEEE rounding gives it (a plain cast would be undefined there).
template <class F>
F narrow_float(double v) {
  if constexpr (std::is_same_v<F, float>) {
    constexpr double overflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
    if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
      const float big =
          std::fabs(v) >= overflow ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
      return std::signbit(v) ? -big : big;
    }
  }
  return static_cast<F>(v);
}
}  // namespace detail

// Integers of every width. `Name` overrides the expected text ("usize").
template <class I, class Name = void>
struct IntegerCodec {
  static std::string expecting() {
    if constexpr (std::is_void_v<Name>)
      return std::string(detail::integer_name<I>());
    else
      return std::string(Name::text);
  }
  template <class N>
  static std::optional<Error> read(const N& node, const Context&, I& out) {
    using T = NodeTraits<N>;
    if (auto e = detail::literal_overflow(node)) return e;
    if (T::kind(node) != Kind::integer) return detail::wrong_type(node, expecting());
    const Integer v = T::integer(node);
    using U = unsigned __int128;
    const U max = static_cast<U>(std::numeric_limits<I>::max());
    const U min_magnitude = std::is_signed_v<I> ? max + 1 : 0;
    const bool fits = v.negative ? v.magnitude <= min_magnitude : v.magnitude <= max;
    if (!fits) return detail::error_at(node, messages::invalid_value(describe_integer(v), expecting()));
    if (v.negative) {
      out = static_cast<I>(static_cast<I>(0) - static_cast<I>(v.magnitude - 1) - 1);
    } else {
      out = static_cast<I>(v.magnitude);
    }
    return std::nullopt;
  }
  static WriteError write_json(json::Writer& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.integer(v);
    else
      w.unsigned_integer(v);
    return std::nullopt;
  }
  static void toml_inline(toml::CompactWriter& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.integer(toml::Integer::from_i64(v));
    else
      w.integer(toml::Integer::from_u64(v));
  }
  static WriteError write_toml(I v, TomlSlot& out) {
    if constexpr (std::is_signed_v<I>) {
      out = toml::Value::integer(v);
    } else {
      out = toml::Value::unsigned_integer(v);  // the TOML tree holds the full u64 range
    }
    return std::nullopt;
  }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> : IntegerCodec<I> {};

struct UsizeName {
  static constexpr std::string_view text = "usize";
};
// A u64 that messages call "usize" (sizes and counts).
using UsizeCodec = IntegerCodec<std::uint64_t, UsizeName>;

template <class F>
struct Codec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static std::string expecting() { return std::is_same_v<F, float> ? "f32" : "f64"; }
  template <class N>
  static std::optional<Error> read(const N& node, const Context&, F& out) {
    using T = NodeTraits<N>;
    if (auto e = detail::literal_overflow(node)) return e;
    if (T::kind(node) == Kind::floating) {
      out = detail::narrow_float<F>(T::floating(node));
      return std::nullopt;
    }
    if (T::kind(node) == Kind::integer) {
      const Integer v = T::integer(node);
      if (!v.fits_i64() && !v.fits_u64()) return detail::wrong_type(node, expecting());
      const double magnitude = static_cast<double>(static_cast<std::uint64_t>(v.magnitude));
      if constexpr (std::is_same_v<F, float>) {
        // The nearest float to the integer itself, not to its nearest double.
        const float m = static_cast<float>(static_cast<std::uint64_t>(v.magnitude));
        out = v.negative ? -m : m;
      } else {
        out = v.negative ? -magnitude : magnitude;
      }
      return std::nullopt;
    }
    return detail::wrong_type(node, expecting());
  }
  static WriteError write_json(json::Writer& w, F v) {
    w.floating(static_cast<double>(v));
    return std::nullopt;
  }
  static void toml_inline(toml::CompactWriter& w, F v) {
    w.floating(toml::Float{static_cast<double>(v), false, std::is_same_v<F, float>});
  }
  static WriteError write_toml(F v, TomlSlot& out) {
    if constexpr (std::is_same_v<F, float>)
      out = toml::Value::floating32(v);
    else
      out = toml::Value::floating(v);
    return std::nullopt;
  }
};

// ---------------------------------------------------------------- containers

template <class T>
struct Codec<std::optional<T>> {
  static std::string expecting() { return Codec<T>::expecting(); }
  template <class N>
  static std::optional<Error> read(const N& node, const Context& ctx, std::optional<T>& out) {
    if (NodeTraits<N>::kind(node) == Kind::null) {
      out.reset();
      return std::nullopt;
    }
    // Read in place rather than into a value moved in afterwards; a failure
    // leaves it absent.
    if (auto e = Codec<T>::read(node, ctx, out.emplace())) {
      out.reset();
      return e;
    }
    return std::nullopt;
  }
  static WriteError write_json(json::Writer& w, const std::optional<T>& v) {
    if (!v) {
      w.null();
      return std::nullopt;
    }
    return Codec<T>::write_json(w, *v);
  }
  static WriteError write_toml(const std::optional<T>& v, TomlSlot& out) {
    if (!v) {
      out.reset();
      return std::nullopt;
    }
    return Codec<T>::write_toml(*v, out);
  }
  static bool toml_absent(const std::optional<T>& v) { return !v || detail::toml_absent<Codec<T>>(*v); }
  static bool toml_is_table(const std::optional<T>& v) { return v && detail::toml_is_table<Codec<T>>(*v); }
  static bool toml_section(const std::optional<T>& v) { return v && detail::toml_section<Codec<T>>(*v); }
  static void toml_inline(toml::CompactWriter& w, const std::optional<T>& v) {
    if (v) detail::toml_inline<Codec<T>>(w, *v);
  }
  static void toml_sections(toml::CompactWriter& w, const std::optional<T>& v) {
    if (v) detail::toml_sections<Codec<T>>(w, *v);
  }
  static void toml_table(toml::CompactWriter& w, const std::optional<T>& v, bool root, bool array_entry) {
    if (v) detail::toml_table<Codec<T>>(w, *v, root, array_entry);
  }
  static bool empty(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expecting() { return "a sequence"; }
  template <class N>
  static std::optional<Error> read(const N& node, const Context& ctx, std::vector<T>& out) {
    using Tr = NodeTraits<N>;
    if (auto e = detail::literal_overflow(node)) return e;
    if (Tr::kind(node) != Kind::array) return detail::wrong_type(node, "a sequence");
    std::vector<T> items;
    const std::size_t n = Tr::size(node);
    items.reserve(n);
    auto e = detail::each_element(node, [&](const N& item) -> std::optional<Error> {
      // Read in place: on a failure the whole list is dropped.
      if (auto err = Codec<T>::read(item, ctx, items.emplace_back())) return err;
      detail::release(item, ctx);
      return std::nullopt;
    });
    if (e) return e;
    out = std::move(items);
    return std::nullopt;
  }
  static WriteError write_json(json::Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& item : v) {
      if (auto e = Codec<T>::write_json(w, item)) return e;
    }
    w.end_array();
    return std::nullopt;
  }
  static WriteError write_toml(const std::vector<T>& v, TomlSlot& out) {
    toml::Array array;
    for (const T& item : v) {
      TomlSlot slot;
      if (auto e = Codec<T>::write_toml(item, slot)) return e;
      if (slot) array.push_back(std::move(*slot));
    }
    out = toml::Value(std::move(array));
    return std::nullopt;
  }
  // Sections when there are elements and every one is a table.
  static bool toml_section(const std::vector<T>& v) {
    bool any = false;
    for (const T& item : v) {
      if (detail::toml_absent<Codec<T>>(item)) continue;
      if (!detail::toml_is_table<Codec<T>>(item)) return false;
      any = true;
    }
    return any;
  }
  static void toml_inline(toml::CompactWriter& w, const std::vector<T>& v) {
    w.begin_array();
    bool first = true;
    for (const T& item : v) {
      if (detail::toml_absent<Codec<T>>(item)) continue;
      if (!first) w.separator();
      first = false;
      detail::toml_inline<Codec<T>>(w, item);
    }
    w.end_array();
  }
  static void toml_sections(toml::CompactWriter& w, const std::vector<T>& v) {
    for (const T& item : v) {
      if (!detail::toml_absent<Codec<T>>(item)) detail::toml_table<Codec<T>>(w, item, false, true);
    }
  }
  static bool empty(const std::vector<T>& v) { return v.empty(); }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string expecting() { return "a map"; }
  template <class N>
  static std::optional<Error> read(const N& node, const Context& ctx, std::map<std::string, T>& out) {
    using Tr = NodeTraits<N>;
    if (auto e = detail::literal_overflow(node)) return e;
    if (Tr::kind(node) != Kind::table) return detail::wrong_type(node, "a map");
    std::map<std::string, T> entries;
    auto e = detail::entries_for_keys(node, ctx, [&](auto&& key, text::Span, const N& value) -> std::optional<Error> {
      T item{};
      if (auto err = Codec<T>::read(value, ctx, item)) {
        err->at(Tr::span(value)).under(key);
        return err;
      }
      // Keys mostly come in order (a byte-ordered table, or one read sorted):
      // the end is then the place, found without a search.
      entries.insert_or_assign(entries.end(), detail::key_text(key), std::move(item));
      return std::nullopt;
    });
    if (e) return e;
    out = std::move(entries);
    return std::nullopt;
  }
  static WriteError write_json(json::Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [key, item] : v) {
      w.key(key);
      if (auto e = Codec<T>::write_json(w, item)) return e;
    }
    w.end_object();
    return std::nullopt;
  }
  static WriteError write_toml(const std::map<std::string, T>& v, TomlSlot& out) {
    toml::Table table(toml::TableKind::header);
    for (const auto& [key, item] : v) {
      TomlSlot slot;
      if (auto e = Codec<T>::write_toml(item, slot)) return e;
      if (slot) table.insert(key, std::move(*slot));
    }
    out = toml::Value(std::move(table));
    return std::nullopt;
  }
  static bool toml_is_table(const std::map<std::string, T>&) { return true; }
  static bool toml_section(const std::map<std::string, T>&) { return true; }
  static void toml_inline(toml::CompactWriter& w, const std::map<std::string, T>& v) {
    w.begin_inline_table();
    for (const auto& [key, item] : v) {
      if (detail::toml_absent<Codec<T>>(item)) continue;
      w.inline_key(key);
      detail::toml_inline<Codec<T>>(w, item);
    }
    w.end_inline_table();
  }
  static void toml_sections(toml::CompactWriter& w, const std::map<std::string, T>& v) {
    toml_table(w, v, false, false);
  }
  static void toml_table(toml::CompactWriter& w, const std::map<std::string, T>& v, bool root, bool array_entry) {
    bool has_lines = false, has_sections = false;
    for (const auto& [key, item] : v) {
      if (!detail::toml_absent<Codec<T>>(item))
        (detail::toml_section<Codec<T>>(item) ? has_sections : has_lines) = true;
    }
    if (!root) w.open_table(array_entry, has_lines, has_sections);
    for (const auto& [key, item] : v) {
      if (detail::toml_absent<Codec<T>>(item) || detail::toml_section<Codec<T>>(item)) continue;
      w.line_key(key);
      detail::toml_inline<Codec<T>>(w, item);
      w.end_line();
    }
    if (!has_sections) return;
    for (const auto& [key, item] : v) {
      if (detail::toml_absent<Codec<T>>(item) || !detail::toml_section<Codec<T>>(item)) continue;
      w.enter(key);
      detail::toml_sections<Codec<T>>(w, item);
      w.leave();
    }
  }
  static bool empty(const std::map<std::string, T>& v) { return v.empty(); }
};

// A fixed group of numbers (a point, an anchor): an array whose first N
// elements are read, further ones dropped.
template <class F, std::size_t Count>
struct Codec<std::array<F, Count>, std::enable_if_t<std::is_floating_point_v<F>>> {
  static std::string expecting() { return messages::array_of_length(Count); }
  template <class N>
  static std::optional<Error> read(const N& node, const Context& ctx, std::array<F, Count>& out) {
    using Tr = NodeTraits<N>;
    if (auto e = detail::literal_overflow(node)) return e;
    if (Tr::kind(node) != Kind::array) return detail::wrong_type(node, expecting());
    const std::size_t n = Tr::size(node);
    std::array<F, Count> values{};
    for (std::size_t i = 0; i < Count; ++i) {
      if (i >= n) return detail::error_at(node, messages::invalid_length(n, expecting()));
      if (auto e = Codec<F>::read(Tr::element(node, i), ctx, values[i])) return e;
    }
    out = values;
    return std::nullopt;
  }
  static WriteError write_json(json::Writer& w, const std::array<F, Count>& v) {
    w.begin_array();
    for (F item : v) w.floating(static_cast<double>(item));
    w.end_array();
    return std::nullopt;
  }
  static void toml_inline(toml::CompactWriter& w, const std::array<F, Count>& v) {
    w.begin_array();
    for (std::size_t i = 0; i < Count; ++i) {
      if (i > 0) w.separator();
      w.floating(toml::Float{static_cast<double>(v[i]), false, std::is_same_v<F, float>});
    }
    w.end_array();
  }
  static WriteError write_toml(const std::array<F, Count>& v, TomlSlot& out) {
    toml::Array array;
    for (F item : v) {
      if constexpr (std::is_same_v<F, float>)
        array.push_back(toml::Value::floating32(item));
      else
        array.push_back(toml::Value::floating(item));
    }
    out = toml::Value(std::move(array));
    return std::nullopt;
  }
};

// ---------------------------------------------------------------- words

template <class E>
concept HasWords = requires {
  Words<E>::name;
  Words<E>::words;
};

namespace detail {
template <class E>
constexpr auto word_list() {
  constexpr auto& words = Words<E>::words;
  std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(words)>>> list{};
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = words[i].first;
  return list;
}
}  // namespace detail

template <class E>
requires HasWords<E>
struct Codec<E> {
  static std::string expecting() { return "enum " + std::string(Words<E>::name); }

  static std::optional<E> lookup(std::string_view word) {
    for (const auto& [text, value] : Words<E>::words) {
      if (text == word) return value;
    }
    return std::nullopt;
  }
  static std::string_view word(E value) {
    for (const auto& [text, v] : Words<E>::words) {
      if (v == value) return text;
    }
    return {};
  }

  template <class N>
  static std::optional<Error> read(const N& node, const Context& ctx, E& out) {
    using Tr = NodeTraits<N>;
    static constexpr auto list = detail::word_list<E>();
    if (auto e = detail::literal_overflow(node)) return e;
    const Kind kind = Tr::kind(node);
    if (kind == Kind::string) {
      const auto value = lookup(Tr::string(node));
      if (!value) return detail::error_at(node, messages::unknown_variant(Tr::string(node), list));
      out = *value;
      return std::nullopt;
    }
    if (kind != Kind::table) return detail::error_at(node, std::string(messages::wanted_string_or_table));
    // A table of exactly one key, the word, whose value is empty.
    std::size_t count = 0;
    std::optional<Error> failure;
    Tr::entries(node, ctx.options.order,
                [&](std::string_view key, text::Span key_span, const N& value) -> std::optional<Error> {
                  if (++count > 1) return std::nullopt;
                  const auto found = lookup(key);
                  if (!found) {
                    Error e(messages::unknown_variant(key, list));
                    e.at(key_span);
                    failure = e;
                    return std::nullopt;
                  }
                  const Kind vk = Tr::kind(value);
                  if (vk == Kind::table) {
                    bool any = false;
                    Tr::entries(value, ctx.options.order,
                                [&](std::string_view, text::Span, const N&) -> std::optional<Error> {
                                  any = true;
                                  return std::nullopt;
                                });
                    if (any) failure = detail::error_at(value, std::string(messages::expected_empty_table));
                  } else if (vk == Kind::array) {
                    if (Tr::size(value) != 0)
                      failure = detail::error_at(value, std::string(messages::expected_empty_array));
                  } else {
                    failure = detail::error_at(value, messages::expected_table_found(describe(value)));
                  }
                  if (!failure) out = *found;
                  return std::nullopt;
                });
    if (count == 0) return detail::error_at(node, std::string(messages::wanted_one_found_none));
    if (count > 1) return detail::error_at(node, std::string(messages::wanted_one_found_more));
    if (failure) failure->at(Tr::span(node));
    return failure;
  }
  static WriteError write_json(json::Writer& w, E v) {
    w.string(word(v));
    return std::nullopt;
  }
  static WriteError write_toml(E v, TomlSlot& out) {
    out = toml::Value(std::string(word(v)));
    return std::nullopt;
  }
  static void toml_inline(toml::CompactWriter& w, E v) { w.string(word(v)); }
};

// ---------------------------------------------------------------- records

template <class R>
concept Described = requires {
  Record<R>::name;
  Record<R>::fields;
};

template <class R>
constexpr UnknownKeys unknown_keys_of() {
  if constexpr (requires { Record<R>::unknown_keys; })
    return Record<R>::unknown_keys;
  else
    return UnknownKeys::refuse;
}

template <class R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<R>::fields)>>;
}

template <class R>
constexpr auto field_keys() {
  std::array<std::string_view, field_count<R>()> keys{};
  detail::for_each_indexed(Record<R>::fields, [&](const auto& f, auto i) { keys[i] = f.key; });
  return keys;
}

namespace detail {

// Reads field `index` of R from `value` with the field's codec. The result
// is handed straight back, never assigned: an error is a big value.
template <class R, std::size_t I = 0, class N>
std::optional<Error> read_field(std::size_t index, const N& value, const Context& ctx, R& record) {
  if constexpr (I < std::tuple_size_v<std::remove_cvref_t<decltype(Record<R>::fields)>>) {
    if (index != I) return read_field<R, I + 1>(index, value, ctx, record);
    const auto& field = std::get<I>(Record<R>::fields);
    using C = typename std::remove_cvref_t<decltype(field)>::codec;
    return C::read(value, ctx, record.*(field.member));
  } else {
    return std::nullopt;
  }
}

template <std::size_t Count>
constexpr bool all_different(const std::array<std::string_view, Count>& keys) {
  for (std::size_t i = 0; i < Count; ++i) {
    for (std::size_t j = i + 1; j < Count; ++j) {
      if (keys[i] == keys[j]) return false;
    }
  }
  return true;
}

template <class Field>
void fill_absent(const Field& field, typename Field::record_type& out) {
  if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(field.make_default)>, NoDefault>) {
    if (field.presence == Presence::defaulted) out.*(field.member) = field.make_default();
  }
}

// After a table's last key: the first required field not seen, in declared
// order, is "missing field `{}`"; absent fields before it take their defaults.
template <class R, std::size_t I = 0, std::size_t Count>
std::optional<Error> settle_absent(const std::array<bool, Count>& seen, R& record) {
  if constexpr (I < Count) {
    const auto& field = std::get<I>(Record<R>::fields);
    if (!seen[I]) {
      if (field.presence == Presence::required) return Error(messages::missing_field(field.key));
      fill_absent(field, record);
    }
    return settle_absent<R, I + 1>(seen, record);
  } else {
    return std::nullopt;
  }
}

}  // namespace detail

template <class R>
requires Described<R>
struct Codec<R> {
  static std::string expecting() { return messages::struct_expected(Record<R>::name); }

  template <class N>
  static std::optional<Error> read(const N& node, const Context& ctx, R& out) {
    auto e = read_value(node, ctx, out);
    if (e) e->at(NodeTraits<N>::span(node));
    return e;
  }

  // Reads the entries of a table, leaving out `skip_key` (a tag that was read
  // already), then settles the absent fields. Like every reader here it fills
  // a default-made `out` in place; after a failure `out` holds a part of the
  // record, which the read as a whole drops.
  template <class N>
  static std::optional<Error> read_table(const N& node, const Context& ctx, R& out,
                                         std::optional<std::string_view> skip_key = std::nullopt) {
    using Tr = NodeTraits<N>;
    static constexpr auto keys = field_keys<R>();
    static_assert(detail::all_different(keys), "a record declares each key once");
    std::array<bool, keys.size()> seen{};
    R& record = out;
    // Keys mostly come in declared order: the field after the last one read
    // is looked at first, the others only when it isn't the key.
    std::size_t next = 0;
    auto e = Tr::entries(node, ctx.options.order,
                         [&](std::string_view key, text::Span key_span, const N& value) -> std::optional<Error> {
                           if (skip_key && key == *skip_key) return std::nullopt;
                           std::size_t index = next < keys.size() && keys[next] == key ? next : find_key(key);
                           if (index == keys.size()) {
                             if constexpr (unknown_keys_of<R>() == UnknownKeys::refuse) {
                               Error err(messages::unknown_field(key, keys));
                               err.at(key_span);
                               return err;
                             } else {
                               return detail::scan_literals(value, ctx);
                             }
                           }
                           if (seen[index]) {
                             Error err(messages::duplicate_field(keys[index]));
                             err.at(key_span);
                             return err;
                           }
                           seen[index] = true;
                           next = index + 1;
                           std::optional<Error> failure = detail::read_field(index, value, ctx, record);
                           if (failure) failure->at(Tr::span(value)).under(key);
                           return failure;
                         });
    if (e) return e;
    return detail::settle_absent<R>(seen, record);
  }

  // The index of the field whose key is `key`, or the number of fields.
  static std::size_t find_key(std::string_view key) {
    static constexpr auto keys = field_keys<R>();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return i;
    }
    return keys.size();
  }

  template <class N>
  static std::optional<Error> read_array(const N& node, const Context& ctx, R& out) {
    using Tr = NodeTraits<N>;
    constexpr std::size_t count = field_count<R>();
    const std::size_t n = Tr::size(node);
    R record{};
    std::optional<Error> failure;
    detail::for_each_indexed(Record<R>::fields, [&](const auto& field, auto i) {
      if (failure) return;
      using C = typename std::remove_cvref_t<decltype(field)>::codec;
      if (i < n) {
        failure = C::read(Tr::element(node, i), ctx, record.*(field.member));
        return;
      }
      if (field.needed_in_array) {
        failure = Error(messages::invalid_length(i, messages::struct_with_elements(Record<R>::name, count)));
        return;
      }
      detail::fill_absent(field, record);
    });
    if (failure) return failure;
    if (ctx.syntax == Syntax::json && n > count) {
      // JSON readers read an array to its end: more values than fields is an error.
      const text::Span extra = Tr::span(Tr::element(node, count));
      Error e{std::string(messages::trailing_characters)};
      e.at({extra.begin, extra.begin + 1});
      return e;
    }
    out = std::move(record);
    return std::nullopt;
  }

  template <class N>
  static std::optional<Error> read_value(const N& node, const Context& ctx, R& out) {
    using Tr = NodeTraits<N>;
    if (auto e = detail::literal_overflow(node)) return e;
    switch (Tr::kind(node)) {
      case Kind::table: return read_table(node, ctx, out);
      case Kind::array: return read_array(node, ctx, out);
      case Kind::datetime:
        // A date-time reaches a record as a table of one private key.
        if constexpr (unknown_keys_of<R>() == UnknownKeys::refuse) {
          static constexpr auto keys = field_keys<R>();
          return Error(messages::unknown_field(messages::datetime_key, keys));
        } else {
          return missing_in_empty();
        }
      default: return detail::wrong_type(node, expecting());
    }
  }

  static std::optional<Error> missing_in_empty() {
    std::optional<Error> missing;
    detail::for_each_indexed(Record<R>::fields, [&](const auto& field, auto) {
      if (!missing && field.presence == Presence::required) missing = Error(messages::missing_field(field.key));
    });
    return missing;
  }

  static WriteError write_json(json::Writer& w, const R& v) {
    w.begin_object();
    WriteError failure;
    detail::for_each_indexed(Record<R>::fields, [&](const auto& field, auto) {
      if (failure) return;
      using C = typename std::remove_cvref_t<decltype(field)>::codec;
      w.key(field.key);
      failure = C::write_json(w, v.*(field.member));
    });
    // One value returned, made in place: the object is closed only when whole.
    if (!failure) w.end_object();
    return failure;
  }

  static WriteError write_toml(const R& v, TomlSlot& out) {
    toml::Table table(toml::TableKind::header);
    if (auto e = write_fields(v, table)) return e;
    out = toml::Value(std::move(table));
    return std::nullopt;
  }

  static bool toml_is_table(const R&) { return true; }
  static bool toml_section(const R&) { return true; }

  template <class Field, class M>
  static bool toml_written(const Field& field, const M& member) {
    using C = typename Field::codec;
    return !(field.omit_when_empty && detail::is_empty<C>(member)) && !detail::toml_absent<C>(member);
  }

  static void toml_inline(toml::CompactWriter& w, const R& v) {
    w.begin_inline_table();
    detail::for_each_indexed(Record<R>::fields, [&](const auto& field, auto) {
      using C = typename std::remove_cvref_t<decltype(field)>::codec;
      const auto& member = v.*(field.member);
      if (!toml_written(field, member)) return;
      w.inline_key(field.key);
      detail::toml_inline<C>(w, member);
    });
    w.end_inline_table();
  }
  static void toml_sections(toml::CompactWriter& w, const R& v) { toml_table(w, v, false, false); }

  // The record as a table in the compact layout: its plain keys in declared
  // order, then its sections.
  static void toml_table(toml::CompactWriter& w, const R& v, bool root, bool array_entry) {
    constexpr std::size_t count = field_count<R>();
    std::array<std::uint8_t, count> shape{};  // 0: not written, 1: a line, 2: sections
    bool has_lines = false, has_sections = false;
    detail::for_each_indexed(Record<R>::fields, [&](const auto& field, auto i) {
      using C = typename std::remove_cvref_t<decltype(field)>::codec;
      const auto& member = v.*(field.member);
      if (!toml_written(field, member)) return;
      shape[i] = detail::toml_section<C>(member) ? 2 : 1;
      (shape[i] == 2 ? has_sections : has_lines) = true;
    });
    if (!root) w.open_table(array_entry, has_lines, has_sections);
    detail::for_each_indexed(Record<R>::fields, [&](const auto& field, auto i) {
      using C = typename std::remove_cvref_t<decltype(field)>::codec;
      if (shape[i] != 1) return;
      w.line_key(field.key);
      detail::toml_inline<C>(w, v.*(field.member));
      w.end_line();
    });
    if (!has_sections) return;
    detail::for_each_indexed(Record<R>::fields, [&](const auto& field, auto i) {
      using C = typename std::remove_cvref_t<decltype(field)>::codec;
      if (shape[i] != 2) return;
      w.enter(field.key);
      detail::toml_sections<C>(w, v.*(field.member));
      w.leave();
    });
  }

  // Adds the record's keys to `table` in declared order.
  static WriteError write_fields(const R& v, toml::Table& table) {
    WriteError failure;
    detail::for_each_indexed(Record<R>::fields, [&](const auto& field, auto) {
      if (failure) return;
      using C = typename std::remove_cvref_t<decltype(field)>::codec;
      const auto& member = v.*(field.member);
      if (field.omit_when_empty && detail::is_empty<C>(member)) return;
      TomlSlot slot;
      failure = C::write_toml(member, slot);
      if (!failure && slot) table.insert(std::string(field.key), std::move(*slot));
    });
    return failure;
  }
};

// ---------------------------------------------------------------- untagged

template <class T>
concept HasUntagged = requires {
  Untagged<T>::name;
  typename Untagged<T>::Alternatives;
};

template <class T>
requires HasUntagged<T>
struct Codec<T> {
  using Alternatives = typename Untagged<T>::Alternatives;
  static std::string expecting() { return "untagged enum " + std::string(Untagged<T>::name); }

  template <class N>
  static std::optional<Error> read(const N& node, const Context& ctx, T& out) {
    if (auto e = detail::scan_literals(node, ctx)) return e;
    bool done = false;
    // Each alternative reads the same value: none may take its texts away
    // from the next.
    Context each = ctx;
    each.take_texts = false;
    try_each(node, each, out, done, std::make_index_sequence<std::tuple_size_v<Alternatives>>{});
    if (done) return std::nullopt;
    // No place of its own: whoever holds the value gives it one.
    return Error(messages::untagged_mismatch(Untagged<T>::name));
  }

  template <class N, std::size_t... I>
  static void try_each(const N& node, const Context& ctx, T& out, bool& done, std::index_sequence<I...>) {
    (try_one<std::tuple_element_t<I, Alternatives>>(node, ctx, out, done), ...);
  }
  template <class A, class N>
  static void try_one(const N& node, const Context& ctx, T& out, bool& done) {
    if (done || !detail::kind_may_fit<A>(NodeTraits<N>::kind(node))) return;
    A value{};
    if (Codec<A>::read(node, ctx, value)) return;
    out = Untagged<T>::from(std::move(value));
    done = true;
  }

  static WriteError write_json(json::Writer& w, const T& v) {
    return std::visit([&](const auto& a) { return Codec<std::remove_cvref_t<decltype(a)>>::write_json(w, a); },
                      Untagged<T>::to(v));
  }
  static WriteError write_toml(const T& v, TomlSlot& out) {
    return std::visit([&](const auto& a) { return Codec<std::remove_cvref_t<decltype(a)>>::write_toml(a, out); },
                      Untagged<T>::to(v));
  }
  static void toml_inline(toml::CompactWriter& w, const T& v) {
    std::visit([&](const auto& a) { detail::toml_inline<Codec<std::remove_cvref_t<decltype(a)>>>(w, a); },
               Untagged<T>::to(v));
  }
  static bool toml_section(const T& v) {
    if constexpr (scalars_only()) {
      return false;
    } else {
      return std::visit([&](const auto& a) { return detail::toml_section<Codec<std::remove_cvref_t<decltype(a)>>>(a); },
                        Untagged<T>::to(v));
    }
  }
  static bool toml_is_table(const T& v) {
    if constexpr (scalars_only()) {
      return false;
    } else {
      return std::visit(
          [&](const auto& a) { return detail::toml_is_table<Codec<std::remove_cvref_t<decltype(a)>>>(a); },
          Untagged<T>::to(v));
    }
  }
  static void toml_sections(toml::CompactWriter& w, const T& v) {
    std::visit([&](const auto& a) { detail::toml_sections<Codec<std::remove_cvref_t<decltype(a)>>>(w, a); },
               Untagged<T>::to(v));
  }
  static void toml_table(toml::CompactWriter& w, const T& v, bool root, bool array_entry) {
    std::visit(
        [&](const auto& a) { detail::toml_table<Codec<std::remove_cvref_t<decltype(a)>>>(w, a, root, array_entry); },
        Untagged<T>::to(v));
  }
  // Whether every alternative is a text, a boolean or a number (never a table).
  static constexpr bool scalars_only() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return ((std::is_arithmetic_v<std::tuple_element_t<I, Alternatives>> ||
               std::is_same_v<std::tuple_element_t<I, Alternatives>, std::string>)&&...);
    }
    (std::make_index_sequence<std::tuple_size_v<Alternatives>>{});
  }
};

// ---------------------------------------------------------------- internally tagged

template <class T>
concept HasTagged = requires {
  Tagged<T>::name;
  Tagged<T>::tag;
  Tagged<T>::words;
  typename Tagged<T>::Variants;
};

template <class T>
requires HasTagged<T>
struct Codec<T> {
  using Variants = typename Tagged<T>::Variants;
  static constexpr std::size_t count = std::tuple_size_v<Variants>;
  static std::string expecting() { return messages::tagged_expected(Tagged<T>::name); }

  template <class N>
  static std::optional<Error> read(const N& node, const Context& ctx, T& out) {
    using Tr = NodeTraits<N>;
    static constexpr auto& words = Tagged<T>::words;
    if (auto e = detail::literal_overflow(node)) return e;
    if (Tr::kind(node) != Kind::table) return detail::wrong_type(node, expecting());
    std::optional<std::size_t> variant;
    auto e = Tr::entries(node, ctx.options.order,
                         [&](std::string_view key, text::Span, const N& value) -> std::optional<Error> {
                           if (key != Tagged<T>::tag) return std::nullopt;
                           if (Tr::kind(value) != Kind::string) {
                             Error err = detail::wrong_type(value, messages::variant_identifier);
                             return err.under(key);
                           }
                           for (std::size_t i = 0; i < count; ++i) {
                             if (words[i] == Tr::string(value)) variant = i;
                           }
                           if (!variant) {
                             Error err = detail::error_at(value, messages::unknown_variant(Tr::string(value), words));
                             return err.under(key);
                           }
                           return std::nullopt;
                         });
    if (e) return e;
    if (!variant) return detail::error_at(node, messages::missing_field(Tagged<T>::tag));
    std::optional<Error> failure;
    read_variant(node, ctx, *variant, out, failure, std::make_index_sequence<count>{});
    if (failure) {
      // The variant is read from the buffered table: its errors carry neither
      // a place nor keys of their own, and take those of the enclosing value.
      failure->place.reset();
      failure->key_path.clear();
    }
    return failure;
  }

  template <class N, std::size_t... I>
  static void read_variant(const N& node, const Context& ctx, std::size_t which, T& out, std::optional<Error>& failure,
                           std::index_sequence<I...>) {
    (
        [&] {
          if (I != which) return;
          using V = std::tuple_element_t<I, Variants>;
          V value{};
          failure = Codec<V>::read_table(node, ctx, value, Tagged<T>::tag);
          if (!failure) out = Tagged<T>::wrap(std::move(value));
        }(),
        ...);
  }

  static WriteError write_json(json::Writer& w, const T& v) {
    const auto& variant = Tagged<T>::unwrap(v);
    const std::string_view word = Tagged<T>::words[variant.index()];
    return std::visit(
        [&](const auto& a) -> WriteError {
          json::Writer inner;
          if (auto e = Codec<std::remove_cvref_t<decltype(a)>>::write_json(inner, a)) return e;
          // The tag first, then the variant's own members.
          std::string body = inner.take();
          std::string text = "{";
          json::append_string(text, Tagged<T>::tag);
          text += ':';
          json::append_string(text, word);
          if (body.size() > 2)
            text += ',' + body.substr(1);
          else
            text += '}';
          w.raw(text);
          return std::nullopt;
        },
        variant);
  }
  static WriteError write_toml(const T& v, TomlSlot& out) {
    const auto& variant = Tagged<T>::unwrap(v);
    const std::string_view word = Tagged<T>::words[variant.index()];
    return std::visit(
        [&](const auto& a) -> WriteError {
          toml::Table table(toml::TableKind::header);
          table.insert(std::string(Tagged<T>::tag), toml::Value(std::string(word)));
          if (auto e = Codec<std::remove_cvref_t<decltype(a)>>::write_fields(a, table)) return e;
          out = toml::Value(std::move(table));
          return std::nullopt;
        },
        variant);
  }
};

// ---------------------------------------------------------------- entry points

namespace detail {
template <class T, class N>
korvex::Result<T, Error> read_in(const N& node, const Context& ctx) {
  T value{};
  if (auto e = Codec<T>::read(node, ctx, value)) {
    e->syntax = NodeTraits<N>::syntax;
    return korvex::Err<std::remove_cvref_t<decltype(*e)>>{std::move(*e)};
  }
  return value;
}
}  // namespace detail

// Reads a T from any node of a document (a table's value, an array element,
// the root). The error carries its place and key path; attach the source
// text with `attach_source` to render it with its line.
template <class T, class N>
korvex::Result<T, Error> read(const N& node, ReadOptions options = {}) {
  return detail::read_in<T>(node, Context{options, NodeTraits<N>::syntax});
}

// The same for a tree the caller hands over: its texts and keys are moved into
// the value rather than copied, so the tree is of no further use after it.
template <class T, class N>
korvex::Result<T, Error> read_owned(N& node, ReadOptions options = {}) {
  return detail::read_in<T>(node, Context{options, NodeTraits<N>::syntax, true});
}

// Reads a described record's fields from a table node (the `read_table` of
// the record), without the kind dispatch of `read`.
template <class R, class N>
requires Described<R> korvex::Result<R, Error> read_table(const N& node, ReadOptions options = {}) {
  Context ctx{options, NodeTraits<N>::syntax};
  R value{};
  if (auto e = Codec<R>::read_table(node, ctx, value)) {
    e->at(NodeTraits<N>::span(node));
    e->syntax = NodeTraits<N>::syntax;
    return korvex::Err<std::remove_cvref_t<decltype(*e)>>{std::move(*e)};
  }
  return value;
}

// A value as compact JSON, members in declared order, absent optional values
// written null. Fails only for a path that is not valid UTF-8.
template <class T>
korvex::Result<std::string, std::string> to_json(const T& value) {
  json::Writer w;
  if (auto e = Codec<T>::write_json(w, value)) return korvex::Err<std::remove_cvref_t<decltype(*e)>>{std::move(*e)};
  return w.take();
}

// Appends a value to a JSON text being written (for records written inside
// objects that are assembled by hand).
template <class T>
WriteError write_json(json::Writer& w, const T& value) {
  return Codec<T>::write_json(w, value);
}

// A record as a TOML document in the compact layout, written straight from
// the record. Fails with the reason when a value can't be written as TOML
// (see toml/write.hpp), never with a document that wouldn't read back.
template <class R>
korvex::Result<std::string, std::string> to_toml(const R& value) {
  toml::CompactWriter w;
  detail::toml_table<Codec<R>>(w, value, true, false);
  if (w.error()) return korvex::Err<std::string>{*w.error()};
  return w.take();
}

}  // namespace korvex_records::record
