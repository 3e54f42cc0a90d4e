/*
 * Checks how port texts such as `layer:color+depth` become a kind with an optional detail, and how
 * they are written back. parse_port must either read a text that format_port returns unchanged or
 * refuse it with an exact message; the kind lookup and the list reader are checked beside it.
 */
#include <gtest/gtest.h>

#include "korvex/core/manifest/port.hpp"

namespace korvex_core::manifest {
namespace {

// The order matters: the refusals are compared as whole texts, so a new kind goes in at the place
// where the message lists it.
constexpr const char* KNOWN = "collision, pose, input, layer, audio, state, entities, events, steering";

struct PortCase {
  const char* text;
  const char* error;  // null: it reads, and writes back as the same text
};

TEST(Port, ReadsOrRefusesEachText) {
  const std::string type_error = std::string("` (known: ") + KNOWN + ")";
  const PortCase cases[] = {
      {"collision", nullptr},
      {"layer:color+depth", nullptr},
      {"steering:a_b-c9", nullptr},
      {"", "unknown port type `` in ``"},
      {"Layer", "unknown port type `Layer` in `Layer`"},
      {"bogus:Color", "unknown port type `bogus` in `bogus:Color`"},
      {"layer:", "port detail `` in `layer:` must be lowercase letters, digits, `_`, `+` or `-`"},
      {"layer:Color", "port detail `Color` in `layer:Color` must be lowercase letters, digits, `_`, `+` or `-`"},
      {"layer:a:b", "port detail `a:b` in `layer:a:b` must be lowercase letters, digits, `_`, `+` or `-`"},
      {"layer:a b", "port detail `a b` in `layer:a b` must be lowercase letters, digits, `_`, `+` or `-`"},
      {"layer:\xc3\xa9",
       "port detail `\xc3\xa9` in `layer:\xc3\xa9` must be lowercase letters, digits, `_`, `+` or `-`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto port = parse_port(c.text);
    if (!c.error) {
      ASSERT_TRUE(port.has_value()) << port.error();
      EXPECT_EQ(format_port(*port), c.text);
      continue;
    }
    ASSERT_FALSE(port.has_value());
    std::string want = c.error;
    // The table leaves out the known kinds. For `Layer` the last backtick is cut off and
    // type_error, which begins with one, takes its place.
    if (want.starts_with("unknown port type")) want = want.substr(0, want.size() - 1) + type_error;
    EXPECT_EQ(port.error(), want);
  }
}

// Pins the number behind each kind, from 0 for collision to 8 for steering, so reordering the enum
// fails here.
TEST(Port, KindFromItsWholeName) {
  struct Case {
    const char* name;
    std::optional<int> code;
  };
  const Case cases[] = {
      {"collision", 0}, {"pose", 1},     {"input", 2},        {"layer", 3},    {"audio", 4},
      {"state", 5},     {"entities", 6}, {"events", 7},       {"steering", 8}, {"Layer", {}},
      {"layer ", {}},   {" layer", {}},  {"layer:color", {}}, {"", {}},        {"none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kind = port_kind_from_name(c.name);
    ASSERT_EQ(kind.has_value(), c.code.has_value());
    if (kind) {
      EXPECT_EQ(static_cast<int>(*kind), *c.code);
    }
  }
  // The view is six bytes long and ends in a NUL; a lookup that stopped at the NUL would take it
  // for `layer`.
  EXPECT_FALSE(port_kind_from_name(std::string_view("layer\0", 6)).has_value());
}

TEST(Port, KindAndDetail) {
  auto plain = parse_port("collision");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->kind, PortKind::collision);
  EXPECT_FALSE(plain->detail.has_value());
  auto layer = parse_port("layer:color+depth");
  ASSERT_TRUE(layer.has_value());
  EXPECT_EQ(layer->kind, PortKind::layer);
  EXPECT_EQ(layer->detail, "color+depth");
}

// Texts that do not read are dropped without an error and the rest keep their order: four go in,
// two come out.
TEST(Port, ParsePortsSkipsTextsThatDoNotRead) {
  auto ports = parse_ports({"pose", "Bogus", "layer:x", "layer:"});
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(format_port(ports[0]), "pose");
  EXPECT_EQ(format_port(ports[1]), "layer:x");
}

}  // namespace
}  // namespace korvex_core::manifest
