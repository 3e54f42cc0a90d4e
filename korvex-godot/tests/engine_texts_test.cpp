// The binding's engine texts made from bytes (String, StringName, and a
// Variant of a text, which is made of a String): well-formed UTF-8 arrives
// as it is, and any other bytes with U+FFFD for each maximal ill-formed part,
// as korvex-base's codec decodes them, before the engine sees them. The
// engine prints nothing while it makes them, where its own decoding prints
// an error for each such part (on which a logger the game added would run).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "godot/binding.hpp"
#include "in_engine.hpp"

using namespace godot;

namespace {

using EngineTexts = korvex_godot::engine_testing::InEngine;

TEST_F(EngineTexts, BytesThatArentUtf8AreDecodedBeforeTheEngineMakesAText) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Row {
    const char* what;
    std::string bytes;
    std::string text;  // the engine's text, as UTF-8
  };
  const Row rows[] = {
      {"ASCII", "plain text", "plain text"},
      {"two-, three- and four-byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"the last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"a byte that never begins a character", std::string("a\xFF") + "b", "a" + r + "b"},
      {"two such bytes", "\xFE\xFF", r + r},
      {"a continuation byte alone", std::string("\x80") + "x", r + "x"},
      {"an overlong form", "\xC0\xAF", r + r},
      {"an overlong form of three bytes", "\xE0\x80\xAF", r + r + r},
      {"a surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"a character cut short", std::string("\xF0\x9F\x98") + "x", r + "x"},
      {"a character cut short by the end", "x\xE2\x82", "x" + r},
      {"a character cut short by another", "\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    korvex_godot::engine_testing::clear_output();
    EXPECT_EQ(String(row.bytes).utf8(), row.text);
    EXPECT_EQ(StringName(row.bytes).str().utf8(), row.text);
    EXPECT_EQ(String(Variant(row.bytes.c_str())).utf8(), row.text);
    EXPECT_EQ(errors(), std::vector<std::string>{});
  }
}

}  // namespace
