// The check the binding makes of a value before it turns it into text
// (checked_text: whether it holds an Object, how its containers nest, what
// its text would weigh), beside the engine's own text of the same value (its
// str()), inside the engine, each figure the best of runs taken in turns,
// run by engine_bench: ordinary values of about 100 KB, 1 MB and 10 MB of
// text of several kinds, a list of short texts, Dictionaries such as a game
// keeps of its entities (the same few texts in each, as a script's
// constants), packed arrays of floats, and Arrays of Arrays of Dictionaries
// with numbers, vectors and texts. Each row says whether the check takes the
// value, and the characters of the engine's text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine_figures.hpp"
#include "godot/binding.hpp"
#include "in_engine.hpp"
#include "korvex/testing/timing.hpp"

using namespace godot;
using korvex_godot::engine_bench::print;

namespace {

// Whether the check takes the value (it would turn it into text).
bool taken(const Variant& value) { return makes_text(value); }

// The sizes of the rows, in characters of the engine's text (the largest
// just under ten million).
constexpr int64_t SIZES[] = {100000, 1000000, 9800000};

// A value of each kind, of `n` entries.
Variant short_texts(int64_t n) {
  Array out;
  for (int64_t i = 0; i < n; ++i) out.push_back(String(("item " + std::to_string(10000 + i % 90000)).c_str()));
  return out;
}

Variant entities(int64_t n) {
  const String type("type"), state("state"), faction("faction"), ai("ai");
  const String enemy("enemy"), idle("idle"), monsters("monsters"), aggressive("aggressive");
  Array out;
  for (int64_t i = 0; i < n; ++i) {
    Dictionary entity;
    entity[type] = enemy;
    entity[state] = idle;
    entity[faction] = monsters;
    entity[ai] = aggressive;
    out.push_back(entity);
  }
  return out;
}

Variant floats32(int64_t n) {
  PackedFloat32Array out;
  out.resize(n);
  for (int64_t i = 0; i < out.size(); ++i) out[i] = float(1000 + i % 1000) * 0.37f;
  return out;
}

Variant floats64(int64_t n) {
  PackedFloat64Array out;
  out.resize(n);
  for (int64_t i = 0; i < out.size(); ++i) out[i] = double(1000 + i % 1000) * 0.37;
  return out;
}

Variant nested_entities(int64_t n) {
  const String pos("pos"), hp("hp"), speed("speed"), name("name");
  Array out;
  for (int64_t group = 0; group < n; ++group) {
    Array ten;
    for (int i = 0; i < 10; ++i) {
      Dictionary entity;
      entity[pos] = Vector3(float(group % 1000) * 1.5f, float(i) * 0.25f, -3.75f);
      entity[hp] = int64_t(100 - i);
      entity[speed] = 2.5 + i;
      entity[name] = String(("walker " + std::to_string(10000 + (group * 10 + i) % 90000)).c_str());
      ten.push_back(entity);
    }
    out.push_back(ten);
  }
  return out;
}

using DISABLED_EngineBench = korvex_godot::engine_testing::InEngine;

TEST_F(DISABLED_EngineBench, CheckedTexts) {
  struct Kind {
    const char* what;
    Variant (*make)(int64_t);
  };
  const Kind kinds[] = {
      {"Array of short texts", short_texts},
      {"Array of entity Dictionaries", entities},
      {"PackedFloat32Array", floats32},
      {"PackedFloat64Array", floats64},
      {"Arrays of 10 entity Dictionaries", nested_entities},
  };
  for (const Kind& kind : kinds) {
    // The characters of one entry's text, from a thousand.
    const double each = double(kind.make(1000).stringify().length()) / 1000;
    for (const int64_t size : SIZES) {
      const Variant value = kind.make(int64_t(double(size) / each));
      const int64_t characters = value.stringify().length();
      const bool took = taken(value);
      const int runs = size > 1000000 ? 3 : 7;
      const auto [check, engine] = korvex_testing::best_seconds_in_turns(
          runs, [&] { (void)taken(value); }, [&] { (void)value.stringify(); });
      char what[128];
      std::snprintf(what, sizeof what, "%s, %.1f MB (%s)", kind.what, double(characters) / 1e6,
                    took ? "taken" : "refused");
      print(what, check, "the engine's str()", engine);
    }
  }
  std::printf("  (aim: the check costs a small part of the engine's text of the value)\n");
  std::fflush(stdout);
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

}  // namespace
