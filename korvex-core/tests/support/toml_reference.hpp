// toml++ (Debian's libtomlplusplus) as an independent reader of the texts our
// writers produce: a text reads alike when toml++ finds exactly the values our
// reader finds. Only the tests use it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <toml++/toml.h>

#include "korvex/records/toml/parse.hpp"
#include "korvex/records/toml/value.hpp"

namespace korvex_core::testing {

namespace ours = korvex_records::toml;

// Declared ahead because the two comparisons call each other: a table hands its values to this
// function, which hands nested tables back to compare_table. Both return an empty string for a
// match, otherwise the first difference found, led by the path `at`.
inline std::string compare_with_reference(const ours::Value& mine, const ::toml::node& theirs, const std::string& at);

inline std::string compare_table(const ours::Table& mine, const ::toml::table& theirs, const std::string& at) {
  // With keys unique in a table, equal counts and each of our keys found on the other side prove
  // the key sets equal. Without the count, a key that only toml++ has would go unnoticed.
  if (mine.size() != theirs.size())
    return at + ": " + std::to_string(mine.size()) + " keys against " + std::to_string(theirs.size());
  for (const ours::Entry& e : mine.entries()) {
    const ::toml::node* other = theirs.get(e.key);
    if (other == nullptr) return at + "." + e.key + ": missing in toml++";
    // The path grows on the way down: element 2 of an array under root key `a` is reported as
    // "(root).a[2]: the values differ".
    std::string why = compare_with_reference(e.value, *other, at + "." + e.key);
    if (!why.empty()) return why;
  }
  return {};
}

inline bool same_date(const ours::DateTime& d, const ::toml::date& t) {
  return d.year == t.year && d.month == t.month && d.day == t.day;
}
inline bool same_time(const ours::DateTime& d, const ::toml::time& t) {
  return d.hour == t.hour && d.minute == t.minute && d.second == t.second && d.nanosecond == t.nanosecond;
}

inline std::string compare_with_reference(const ours::Value& mine, const ::toml::node& theirs, const std::string& at) {
  const std::string differs = at + ": the values differ";
  switch (mine.type()) {
    // For a node of another type the optional from value() is empty, and so unequal to our string.
    case ours::Type::string: return theirs.value<std::string>() == *mine.as_string() ? "" : differs;
    case ours::Type::integer: {
      auto i = mine.as_integer()->to_i64();
      // is_integer() is needed because value<std::int64_t>() also converts a whole float, so 2.0
      // would pass for 2. An integer of ours that to_i64() can't give counts as a difference.
      return i && theirs.is_integer() && theirs.value<std::int64_t>() == *i ? "" : differs;
    }
    case ours::Type::floating: {
      // Refuses an integer node, so 1 doesn't match 1.0, and makes sure the optional dereferenced
      // below holds a value.
      if (!theirs.is_floating_point()) return differs;
      const double x = mine.as_float()->value, y = *theirs.value<double>();
      // NaN is unequal even to itself, so two NaNs are matched here, whatever their sign.
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y) ? "" : differs;
      // 0.0 == -0.0 holds, so only the sign bit tells these two apart.
      return x == y && std::signbit(x) == std::signbit(y) ? "" : differs;
    }
    case ours::Type::boolean: return theirs.value<bool>() == *mine.as_boolean() ? "" : differs;
    case ours::Type::offset_date_time:
    case ours::Type::local_date_time: {
      const auto* t = theirs.as_date_time();
      if (t == nullptr) return differs;
      const ours::DateTime& d = *mine.as_date_time();
      // toml++ has one type for both kinds of date-time, told apart by whether an offset is
      // present. Written fields are compared, not instants: 07:00+01:00 (60 minutes) differs from
      // 06:00Z.
      const bool offset_alike = (mine.type() == ours::Type::offset_date_time) == t->get().offset.has_value() &&
                                (!t->get().offset || t->get().offset->minutes == d.offset_minutes);
      return same_date(d, t->get().date) && same_time(d, t->get().time) && offset_alike ? "" : differs;
    }
    case ours::Type::local_date: {
      const auto* t = theirs.as_date();
      return t != nullptr && same_date(*mine.as_date_time(), t->get()) ? "" : differs;
    }
    case ours::Type::local_time: {
      const auto* t = theirs.as_time();
      return t != nullptr && same_time(*mine.as_date_time(), t->get()) ? "" : differs;
    }
    case ours::Type::array: {
      const auto* t = theirs.as_array();
      // The lengths must agree before the loop, which uses one index for both arrays.
      if (t == nullptr || t->size() != mine.as_array()->size()) return differs;
      for (std::size_t i = 0; i < t->size(); ++i) {
        std::string why = compare_with_reference((*mine.as_array())[i], *t->get(i), at + "[" + std::to_string(i) + "]");
        if (!why.empty()) return why;
      }
      return {};
    }
    case ours::Type::table: {
      const auto* t = theirs.as_table();
      return t == nullptr ? differs : compare_table(*mine.as_table(), *t, at);
    }
  }
  // Each case above returns, so only a type() outside them gets here.
  return differs;
}

// Whether toml++ reads `text` to the very values our reader reads.
inline ::testing::AssertionResult reads_alike_in_reference(std::string_view text) {
  auto mine = ours::parse(std::string(text));
  // A refusal by either reader is a failure, so a text both refuse doesn't read alike.
  if (!mine) return ::testing::AssertionFailure() << "our reader refused it: " << mine.error().message;
  ::toml::table theirs;
  try {
    theirs = ::toml::parse(text);
  } catch (const ::toml::parse_error& e) {
    return ::testing::AssertionFailure() << "toml++ refused it: " << e.description();
  }
  std::string why = compare_table(mine->root(), theirs, "(root)");
  if (!why.empty()) return ::testing::AssertionFailure() << why << "\n" << text;
  return ::testing::AssertionSuccess();
}

}  // namespace korvex_core::testing
