// The published TOML conformance cases (../shared/toml-test beside the
// checkout): every case of the TOML 1.1.0 list. Valid cases must read to the
// expected values, invalid ones must be refused. A clone of the project alone
// has no such folder: the tests then skip and say where they looked, except
// under CI (the CI variable set), where a missing folder is a failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/records/toml/parse.hpp"
#include "korvex/testing/required.hpp"

namespace toml = korvex_records::toml;
using nlohmann::json;

namespace {

// Runs the TOML parser over the conformance list and checks its verdicts and values. The list file
// names cases relative to this folder; cases() picks them by folder and ending, and read_file
// loads the text. A valid case is parsed and compared, entry by entry, with the tagged JSON beside
// it, while an invalid case only has to fail. Both tests first check that the folder is there, and
// they gather their failures so that one run reports them together.
const std::string ROOT = std::string(KORVEX_TOML_TEST_DIR) + "/tests/";

bool cases_present() {
  // Taking an error code keeps is_regular_file from throwing, so a path that cannot be examined
  // counts as absent.
  std::error_code error;
  return std::string_view(KORVEX_TOML_TEST_DIR).size() > 0 &&
         std::filesystem::is_regular_file(ROOT + "files-toml-1.1.0", error);
}

std::string missing_cases_line() {
  // An empty folder setting would leave nothing to print, so the places that were searched are
  // named instead.
  const std::string_view looked = std::string_view(KORVEX_TOML_TEST_DIR).empty()
                                      ? std::string_view(KORVEX_TOML_TEST_LOOKED_IN)
                                      : std::string_view(KORVEX_TOML_TEST_DIR);
  return "the TOML conformance cases (toml-test) are not here; looked in " + std::string(looked);
}

// Skips the calling test when the cases are missing (fails it under CI).
#define REQUIRE_CONFORMANCE_CASES()                                     \
  do {                                                                  \
    if (!cases_present()) KORVEX_SKIP_OUTSIDE_CI(missing_cases_line()); \
  } while (false)

// Binary mode keeps line endings as they are stored, which matters for cases about carriage
// returns. A file that cannot be opened gives an empty text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Names come back without their ending, so "valid/a.toml" gives "valid/a" and the caller can add
// .toml or .json. The prefix is matched at the start of the line, so "valid/" does not pick up
// "invalid/" entries.
std::vector<std::string> cases(std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> out;
  std::ifstream list(ROOT + "files-toml-1.1.0");
  std::string line;
  while (std::getline(list, line)) {
    if (line.starts_with(prefix) && line.ends_with(suffix)) out.push_back(line.substr(0, line.size() - suffix.size()));
  }
  return out;
}

// These are the type tags of the expected JSON and must match them letter for letter. Tables and
// arrays have no tag; compare() deals with them before asking.
const char* type_name(toml::Type t) {
  switch (t) {
    case toml::Type::string: return "string";
    case toml::Type::integer: return "integer";
    case toml::Type::floating: return "float";
    case toml::Type::boolean: return "bool";
    case toml::Type::offset_date_time: return "datetime";
    case toml::Type::local_date_time: return "datetime-local";
    case toml::Type::local_date: return "date-local";
    case toml::Type::local_time: return "time-local";
    default: return "?";
  }
}

// A date-time as a comparable value: offset ones as the instant they name.
struct Moment {
  long long minutes;  // since 0000-03-01 (local ones: of their own clock)
  int second;
  std::uint32_t nanosecond;
  bool operator==(const Moment&) const = default;
};

Moment moment(const toml::DateTime& d) {
  long long y = d.year, m = d.month;
  // Years are counted from March, which puts the leap day at the very end. January and February
  // become months 13 and 14 of the year before.
  if (m <= 2) --y, m += 12;
  // The term with 153 gives the days before a month in a year that starts in March: 0 for March,
  // 31 for April, 61 for May. So 2024-02-29 comes to 739251 and 2024-03-01 to 739252.
  long long days = 365 * y + y / 4 - y / 100 + y / 400 + (153 * (m - 3) + 2) / 5 + d.day;
  // Taking off the offset makes equal instants equal: 12:00 at +02:00 and 10:00 at zero both give
  // 600 minutes into the day.
  long long minutes = (days * 24 + d.hour) * 60 + d.minute - d.offset_minutes;
  return Moment{minutes, d.second, d.nanosecond};
}

// Compares a value read by our reader with the expected tagged JSON; gives
// the first difference found, or "" when they agree.
std::string compare(const toml::Value& v, const json& want, const std::string& path) {
  if (const toml::Table* t = v.as_table()) {
    // A tagged value is an object as well, so it has to be told apart from a table. It has a text
    // under "type" and something other than an object under "value"; a real table with keys of
    // those names has a tagged object under "type".
    if (!want.is_object() ||
        (want.contains("type") && want["type"].is_string() && want.contains("value") && !want["value"].is_object())) {
      return path + ": a table where the case has " + want.dump();
    }
    // Keys are unique on both sides, so equal counts together with finding each of our keys prove
    // that none is missing.
    if (want.size() != t->size())
      return path + ": " + std::to_string(t->size()) + " keys, expected " + std::to_string(want.size());
    for (const toml::Entry& e : t->entries()) {
      if (!want.contains(e.key)) return path + ": unexpected key " + e.key;
      std::string diff = compare(e.value, want[e.key], path + "." + e.key);
      if (!diff.empty()) return diff;
    }
    return "";
  }
  if (const toml::Array* a = v.as_array()) {
    if (!want.is_array()) return path + ": an array where the case has " + want.dump();
    // Checked before the loop, because indexing a constant JSON array past its end is undefined.
    if (want.size() != a->size()) return path + ": array of " + std::to_string(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
      std::string diff = compare((*a)[i], want[i], path + "[" + std::to_string(i) + "]");
      if (!diff.empty()) return diff;
    }
    return "";
  }
  if (!want.is_object() || !want.contains("type")) return path + ": a value where the case has " + want.dump();
  std::string type = want["type"], text = want["value"];
  // Settles the type first, so each branch below may use the accessor for that type.
  if (type != type_name(v.type())) return path + ": type " + type_name(v.type()) + ", expected " + type;
  bool same = false;
  switch (v.type()) {
    case toml::Type::string: same = *v.as_string() == text; break;
    // Compared as decimal digits, so hexadecimal or other notations in the TOML agree with the
    // expected text.
    case toml::Type::integer: same = v.as_integer()->decimal() == text; break;
    case toml::Type::floating: {
      double got = v.as_float()->value;
      if (text == "nan") {
        // NaN is not equal even to itself, so it needs its own test.
        same = std::isnan(got);
      } else if (text == "inf" || text == "+inf") {
        same = got == INFINITY;
      } else if (text == "-inf") {
        same = got == -INFINITY;
      } else {
        same = got == std::strtod(text.c_str(), nullptr);
      }
      break;
    }
    case toml::Type::boolean: same = (*v.as_boolean() ? "true" : "false") == text; break;
    default: {
      // The expected text is read by the same parser as the value of a small document, so
      // differences in spelling do not count.
      auto expected = toml::parse("v = " + text);
      if (!expected) return path + ": cannot read expected date-time " + text;
      const toml::Value* e = expected->root().find("v");
      // The types are compared first: a local and an offset date-time could give the same Moment,
      // and the accessors are only used once both are known to match.
      same = e->type() == v.type() && moment(*e->as_date_time()) == moment(*v.as_date_time());
      break;
    }
  }
  if (!same) return path + ": read a different value than " + text;
  return "";
}

TEST(TomlConformance, EveryValidCaseReadsToItsValues) {
  REQUIRE_CONFORMANCE_CASES();
  auto names = cases("valid/", ".toml");
  // An empty or cut-off list would let the loop pass without testing anything.
  ASSERT_GT(names.size(), 200u) << "no conformance cases under " << ROOT;
  std::vector<std::string> failures;
  for (const std::string& name : names) {
    auto tree = toml::parse(read_file(ROOT + name + ".toml"));
    if (!tree) {
      failures.push_back(name + ": " + tree.error().message + " at " + std::to_string(tree.error().span.start));
      continue;
    }
    json want = json::parse(read_file(ROOT + name + ".json"));
    std::string diff;
    {
      // The root is a table; compare its entries directly.
      const toml::Table& root = tree->root();
      if (want.size() != root.size())
        diff = "root: " + std::to_string(root.size()) + " keys, expected " + std::to_string(want.size());
      for (const toml::Entry& e : root.entries()) {
        // Keeps the first difference, including one in the key count, from being overwritten by a
        // later entry.
        if (!diff.empty()) break;
        if (!want.contains(e.key)) {
          diff = "unexpected key " + e.key;
          break;
        }
        diff = compare(e.value, want[e.key], e.key);
      }
    }
    if (!diff.empty()) failures.push_back(name + ": " + diff);
  }
  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << names.size() << " valid cases fail";
}

TEST(TomlConformance, EveryInvalidCaseIsRefused) {
  REQUIRE_CONFORMANCE_CASES();
  auto names = cases("invalid/", ".toml");
  ASSERT_GT(names.size(), 200u) << "no conformance cases under " << ROOT;
  std::vector<std::string> failures;
  for (const std::string& name : names) {
    auto tree = toml::parse(read_file(ROOT + name + ".toml"));
    // Any refusal will do; the message and its position are not compared.
    if (tree) failures.push_back(name);
  }
  for (const std::string& f : failures) ADD_FAILURE() << f << " was read, but must be refused";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << names.size() << " invalid cases are read";
}

}  // namespace
