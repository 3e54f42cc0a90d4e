// Redira Ravoze's edits on a commented router.toml of about 1 MB: set_world,
// add_entity (replacing a rule of the same class) and document_text, each
// beside one parse of the same text measured in the same run (aim: each at
// most 4 parses).
//
//   build/release/korvex-core/studio_bench
#include <cstdio>
#include <string>

#include "korvex/core/studio/studio.hpp"
#include "korvex/testing/memory.hpp"
#include "korvex/testing/timing.hpp"

using namespace korvex_core;
using korvex_testing::best_seconds;

namespace {

volatile std::size_t g_sink = 0;

// A router whose world block comes first and whose entity block comes last,
// with thousands of commented blocks between them.
std::string big_router(std::size_t bytes) {
  std::string text =
      "# A big router, kept by hand.\n[router]\nid = \"big\"   # its id\nname = 'Big'\nversion = \"1.0.0\"\n"
      "units = { length = \"cm\", up_axis = \"z\" }\n\n"
      "# The world.\n[[block]]\nid = \"big.world\"\nname = \"Big World\"\nkind = \"world\"\n"
      "gives = [\"layer:color+depth\", \"collision\"]\n\n[block.bind]\n# the level to open\nmap = \"Level01\"\n";
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text +=
        "\n# Block " + n + ": a crowd the author keeps by hand.\n[[block]]\nid = \"big.crowd" + n +
        "\"\nname = \"Crowd " + n + "\"   # shown in the host\nkind = \"npc_group\"\ngives = [\"pose\"]\n" +
        "needs = [\"collision\"]\ncost = { ram_gb = 0.5, gpu = \"low\" }\n\n[block.bind]\n# how the kit finds them\n" +
        "player = \"BP_Crowd" + n + "_C\"\n";
  }
  text +=
      "\n# The entities.\n[[block]]\nid = \"big.npcs\"\nname = \"Big NPCs\"\nkind = \"npc_group\"\n"
      "gives = [\"entities\"]\n\n[[block.bind.entity]]\nclass = \"BP_Zombie_C\"\nkind = \"zombie\"\n";
  return text;
}

}  // namespace

int main() {
  korvex_testing::keep_freed_memory();
  const std::string text = big_router(1 << 20);
  auto doc = studio::parse_document(text);
  if (!doc) {
    std::fprintf(stderr, "the router doesn't read: %s\n", doc.error().c_str());
    return 1;
  }

  const double parse = best_seconds(10, [&] {
    auto parsed = studio::parse_document(text);
    g_sink = g_sink + parsed->text().size();
  });
  int round = 0;
  const double set_world = best_seconds(10, [&] {
    auto set = studio::set_world(*doc, "map", korvex_records::toml::Value("Level" + std::to_string(++round)));
    g_sink = g_sink + set.has_value();
  });
  manifest::EntityRule rule;
  rule.class_name = "BP_Bat_C";
  rule.kind = "bat";
  const double add_entity = best_seconds(10, [&] {
    auto added = studio::add_entity(*doc, rule);  // after the first run, replacing the one before
    g_sink = g_sink + added->size();
  });
  const double document_text = best_seconds(10, [&] { g_sink = g_sink + studio::document_text(*doc).size(); });

  std::printf("Redira Ravoze on a commented router.toml of %.2f MB\n", text.size() / 1048576.0);
  std::printf("  one parse (reference)      %9.3f ms\n", parse * 1e3);
  const auto row = [&](const char* name, double seconds) {
    std::printf("  %-26s %9.3f ms  (%.2f parses; aim: at most 4)\n", name, seconds * 1e3, seconds / parse);
  };
  row("set_world", set_world);
  row("add_entity", add_entity);
  row("document_text", document_text);
  return 0;
}
