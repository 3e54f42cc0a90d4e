// TOML values: integers to 128 bits with their fits, dates and times with
// their texts, and tables that find their keys by a hash index once large.
#include "korvex/records/toml/value.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

namespace korvex_records::toml {

namespace {
using u128 = unsigned __int128;
constexpr u128 I64_MAX = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
constexpr u128 U64_MAX = static_cast<u128>(std::numeric_limits<std::uint64_t>::max());
// All one bits shifted right once leave 2^127 - 1, the largest signed 128-bit value.
constexpr u128 I128_MAX = ~u128{0} >> 1;

// Tables with more keys than this find them through a hash index.
constexpr std::size_t INDEX_FROM = 12;
}  // namespace

// ---- Integer ----

Integer Integer::from_i64(std::int64_t v) {
  Integer out;
  out.negative = v < 0;
  // The value is widened with its sign and then subtracted from zero in unsigned arithmetic, so -5
  // gives 5 and the lowest int64 gives 2^63. Negating that lowest value as an int64 would
  // overflow.
  out.magnitude = v < 0 ? u128(0) - u128(static_cast<__int128>(v)) : u128(v);
  return out;
}

Integer Integer::from_u64(std::uint64_t v) {
  Integer out;
  out.magnitude = v;
  return out;
}

// Picks the type from sign and magnitude, trying signed 64 bits first. The negative side reaches
// one further than the positive: magnitude 2^63 fits i64 when negative but needs u64 when
// positive. A negative magnitude above 2^127 counts as overflowed even when the flag isn't set.
IntegerFit Integer::fit() const noexcept {
  if (overflowed) return IntegerFit::overflowed;
  if (negative) {
    if (magnitude <= I64_MAX + 1) return IntegerFit::i64;
    if (magnitude <= I128_MAX + 1) return IntegerFit::i128;
    return IntegerFit::overflowed;
  }
  if (magnitude <= I64_MAX) return IntegerFit::i64;
  if (magnitude <= U64_MAX) return IntegerFit::u64;
  if (magnitude <= I128_MAX) return IntegerFit::i128;
  return IntegerFit::u128;
}

std::optional<std::int64_t> Integer::to_i64() const noexcept {
  if (fit() != IntegerFit::i64) return std::nullopt;
  // The subtraction wraps modulo 2^128 and the cast keeps the low 64 bits, so magnitude 2^63
  // becomes the lowest int64 without a signed negation that would overflow.
  if (negative) return static_cast<std::int64_t>(u128(0) - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint64_t> Integer::to_u64() const noexcept {
  // A zero marked negative still converts, to 0; other negative values don't.
  if (overflowed || (negative && magnitude != 0) || magnitude > U64_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(magnitude);
}

double Integer::to_double() const noexcept {
  if (overflowed) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // Magnitudes above 2^53 may be rounded here. A negative zero comes out as -0.0.
  double d = static_cast<double>(magnitude);
  return negative ? -d : d;
}

std::string Integer::decimal() const {
  if (overflowed) return "overflowed";
  // The largest 128-bit magnitude has 39 digits, so 48 bytes are enough. Digits are produced
  // lowest first and copied out backwards; the do-while makes zero give "0" rather than an empty
  // text.
  char digits[48];
  int n = 0;
  u128 m = magnitude;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  std::string out;
  out.reserve(static_cast<std::size_t>(n) + 1);
  if (negative && magnitude != 0) out.push_back('-');
  while (n > 0) out.push_back(digits[--n]);
  return out;
}

// ---- DateTime ----

std::string format_date_time(const DateTime& v, Type type) {
  char buf[64];
  std::string out;
  bool date = type == Type::offset_date_time || type == Type::local_date_time || type == Type::local_date;
  bool time = type == Type::offset_date_time || type == Type::local_date_time || type == Type::local_time;
  if (date) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", int(v.year), int(v.month), int(v.day));
    out += buf;
  }
  if (date && time) out += 'T';
  if (time) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(v.hour), int(v.minute), int(v.second));
    out += buf;
    if (v.fraction_digits > 0) {
      // The nanoseconds are padded to nine digits before being cut to the wanted length, which
      // keeps leading and trailing zeros: 120000000 with three digits gives ".120", and 5000000
      // gives ".005".
      std::snprintf(buf, sizeof buf, "%09u", unsigned(v.nanosecond));
      out += '.';
      out.append(buf, std::min<std::size_t>(v.fraction_digits, 9));
    }
  }
  if (type == Type::offset_date_time) {
    if (v.offset_z) {
      out += 'Z';
    } else {
      // The sign is taken off before dividing, because both quotient and remainder of a negative
      // number would carry it, or lose it when the hour is zero. So -90 gives "-01:30" and -30
      // gives "-00:30".
      int m = v.offset_minutes;
      char sign = m < 0 ? '-' : '+';
      if (m < 0) m = -m;
      std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, m / 60, m % 60);
      out += buf;
    }
  }
  return out;
}

// ---- Value ----

Value::Value(std::string v, Span span) : string_(std::move(v)), span_(span), type_(Type::string) {}
Value::Value(Integer v, Span span) : span_(span), type_(Type::integer) { scalar_.integer = v; }
Value::Value(Float v, Span span) : span_(span), type_(Type::floating) { scalar_.floating = v; }
Value::Value(bool v, Span span) : span_(span), type_(Type::boolean) { scalar_.boolean = v; }
Value::Value(DateTime v, Type type, Span span) : span_(span), type_(type) { scalar_.date_time = v; }
Value::Value(Array v, Span span) : array_(std::make_unique<Array>(std::move(v))), span_(span), type_(Type::array) {}
Value::Value(Table v, Span span) : table_(std::make_unique<Table>(std::move(v))), span_(span), type_(Type::table) {}

Value::Value(Value&& o) noexcept
    : string_(std::move(o.string_)),
      array_(std::move(o.array_)),
      table_(std::move(o.table_)),
      span_(o.span_),
      type_(o.type_) {
  // Copies the raw bytes whichever member is in use, which holds only while everything scalar_ can
  // hold is trivially copyable. The source keeps its type_ although its array_ or table_ is now
  // null, so afterwards it should only be assigned to or destroyed.
  std::memcpy(static_cast<void*>(&scalar_), &o.scalar_, sizeof scalar_);
}

Value& Value::operator=(Value&& o) noexcept {
  // Moving a string onto itself may lose its text, and memcpy must not be given overlapping
  // memory, so self-assignment does nothing.
  if (this != &o) {
    string_ = std::move(o.string_);
    array_ = std::move(o.array_);
    table_ = std::move(o.table_);
    std::memcpy(static_cast<void*>(&scalar_), &o.scalar_, sizeof scalar_);
    span_ = o.span_;
    type_ = o.type_;
  }
  return *this;
}

Value::~Value() = default;

bool Value::is_date_time() const noexcept {
  return type_ == Type::offset_date_time || type_ == Type::local_date_time || type_ == Type::local_date ||
         type_ == Type::local_time;
}

// ---- Table ----

Table::Table(Table&&) noexcept = default;
Table& Table::operator=(Table&&) noexcept = default;
Table::~Table() = default;

namespace {
std::size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }
}  // namespace

// Builds an open-addressing index from scratch. The slot count is a power of two, so a mask
// replaces the remainder, and at least twice the number of entries: 12 to 16 entries get 32 slots,
// 17 get 64. A slot holds the entry's position plus one, since 0 marks an empty slot.
void Table::rebuild_index() {
  std::size_t slots = 32;
  while (slots < entries_.size() * 2) slots *= 2;
  index_.assign(slots, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t s = hash_key(entries_[i].key) & (slots - 1);
    while (index_[s] != 0) s = (s + 1) & (slots - 1);
    index_[s] = static_cast<std::uint32_t>(i + 1);
  }
}

// Scans the entries while there is no index, else probes from the key's hash slot, wrapping at the
// end. An empty slot proves the key absent, and the loop ends because at least half the slots are
// empty. Clearing a single slot would hide keys that were placed beyond it.
const Entry* Table::find_entry(std::string_view key) const noexcept {
  if (index_.empty()) {
    for (const Entry& e : entries_) {
      if (e.key == key) return &e;
    }
    return nullptr;
  }
  std::size_t mask = index_.size() - 1;
  for (std::size_t s = hash_key(key) & mask;; s = (s + 1) & mask) {
    std::uint32_t slot = index_[s];
    if (slot == 0) return nullptr;
    const Entry& e = entries_[slot - 1];
    if (e.key == key) return &e;
  }
}

const Value* Table::find(std::string_view key) const noexcept {
  const Entry* e = find_entry(key);
  return e ? &e->value : nullptr;
}

Value* Table::find(std::string_view key) noexcept {
  const Entry* e = std::as_const(*this).find_entry(key);
  // The cast only takes back the const added on the line above; the entry belongs to this
  // non-const table.
  return e ? const_cast<Value*>(&e->value) : nullptr;
}

// Returns null for a key already present and leaves the table as it was, so keys stay unique.
// same_value and sorted_entries count on that.
Value* Table::insert(std::string key, Value value, Span key_span) {
  if (find_entry(key) != nullptr) return nullptr;
  entries_.push_back(Entry{std::move(key), key_span, std::move(value)});
  if (entries_.size() >= INDEX_FROM) {
    // The twelfth key creates the index. Keys 13 to 16 are added to its 32 slots, and the 17th
    // forces a rebuild because 34 is more than 32.
    if (index_.empty() || entries_.size() * 2 > index_.size()) {
      rebuild_index();
    } else {
      std::size_t mask = index_.size() - 1;
      // The parameter key was moved from above, so the hash must be taken from the stored entry.
      std::size_t s = hash_key(entries_.back().key) & mask;
      while (index_[s] != 0) s = (s + 1) & mask;
      index_[s] = static_cast<std::uint32_t>(entries_.size());
    }
  }
  return &entries_.back().value;
}

std::vector<const Entry*> Table::sorted_entries() const {
  std::vector<const Entry*> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(&e);
  // Orders keys by byte value, so "Z" comes before "a". Since no two keys are equal, the unstable
  // sort still gives one fixed order.
  std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) { return a->key < b->key; });
  return out;
}

// ---- Array ----

Array::Array(Array&&) noexcept = default;
Array& Array::operator=(Array&&) noexcept = default;
Array::~Array() = default;

Value& Array::push_back(Value value) {
  items_.push_back(std::move(value));
  return items_.back();
}

// ---- comparing ----

bool same_value(const Value& a, const Value& b) {
  // Nothing is converted between types, so integer 1 and float 1.0 differ. Past this check, the
  // accessor that suits a also suits b.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::string: return *a.as_string() == *b.as_string();
    case Type::integer: {
      const Integer& x = *a.as_integer();
      const Integer& y = *b.as_integer();
      // Two overflowed integers count as equal whatever their signs, as neither has a usable
      // magnitude.
      if (x.overflowed || y.overflowed) return x.overflowed == y.overflowed;
      return x.magnitude == y.magnitude && (x.negative == y.negative || x.magnitude == 0);
    }
    case Type::floating: {
      const Float& x = *a.as_float();
      const Float& y = *b.as_float();
      if (x.overflowed != y.overflowed) return false;
      // NaN equals NaN here, unlike with ==, so a tree holding one still equals itself. The sign
      // bit is compared below because == can't tell 0.0 from -0.0.
      if (std::isnan(x.value) || std::isnan(y.value)) return std::isnan(x.value) && std::isnan(y.value);
      return x.value == y.value && std::signbit(x.value) == std::signbit(y.value);
    }
    case Type::boolean: return *a.as_boolean() == *b.as_boolean();
    case Type::array: {
      const auto& x = a.as_array()->items();
      const auto& y = b.as_array()->items();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same_value(x[i], y[i])) return false;
      }
      return true;
    }
    case Type::table: {
      const Table& x = *a.as_table();
      const Table& y = *b.as_table();
      // With equal sizes and unique keys, finding each key of x in y is enough. The order of keys
      // doesn't matter, while arrays are compared position by position.
      if (x.size() != y.size()) return false;
      for (const Entry& e : x.entries()) {
        const Value* other = y.find(e.key);
        if (other == nullptr || !same_value(e.value, *other)) return false;
      }
      return true;
    }
    default: return *a.as_date_time() == *b.as_date_time();
  }
}

LineMap::LineMap(std::string_view text) {
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    feeds_.push_back(static_cast<std::uint32_t>(at));
  }
}

std::size_t LineMap::line_of(Span span) const noexcept {
  return 1 + static_cast<std::size_t>(std::lower_bound(feeds_.begin(), feeds_.end(), span.start) - feeds_.begin());
}

}  // namespace korvex_records::toml
