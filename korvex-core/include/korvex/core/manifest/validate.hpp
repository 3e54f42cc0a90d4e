// The content rules of a read `router.toml`, and two judgements of a router
// against outside facts (a running anti-cheat).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/core/manifest/records.hpp"
#include "korvex/records/toml/document.hpp"

namespace korvex_core::manifest {

// Where a problem stands in router.toml: the keys from the root, an entry of
// an array (of [[block]] tables, of a list's elements) by its index; empty
// for a problem of the whole file.
using ProblemPlace = korvex_records::toml::TablePath;

struct ManifestProblem {
  std::string text;
  ProblemPlace place;
};

// Every problem of the manifest, in a fixed order, each with its place; empty
// when it is valid.
std::vector<ManifestProblem> manifest_problems(const RouterManifest& manifest);
// The same problems' texts.
std::vector<std::string> validate_router_manifest(const RouterManifest& manifest);

// The lines of the places of one parsed file. The file's lines are mapped
// once, when it is made, so that each place costs a walk of its own keys and
// a file with many problems is never read again for each of them. Keeps a
// reference to the tree.
class PlaceLines {
 public:
  explicit PlaceLines(const korvex_records::toml::Tree& tree);
  // The line (from 1) of the deepest part of `place` the file holds; none
  // when it holds not even the first key.
  std::optional<std::size_t> of(const ProblemPlace& place) const;

 private:
  const korvex_records::toml::Tree& tree_;
  korvex_records::toml::LineMap lines_;
};
// The problems of the manifest read from `text`, each "line {}: {}" where its
// place is found in the text (else the problem alone), joined with line feeds.
std::string problems_with_lines(const std::vector<ManifestProblem>& problems, std::string_view text);
// "line {line}: {problem}": a problem of a file where the file shows where it
// stands (a router's, a scenario's).
std::string at_line_text(std::size_t line, std::string_view problem);

// The problem of a router's id or name as the manifest check words it
// ("router id `{}` must be lowercase letters, digits, `_` or `-`", "router
// name is empty"); none for one it takes. Tools that write a router ask here
// before they write.
std::optional<std::string> router_id_problem(std::string_view id);
std::optional<std::string> router_name_problem(std::string_view name);

// True for exactly m, cm, mm, in, ft and unreal.
bool is_length_unit(std::string_view text);

// Meters per game unit of a `units.length` text; 1.0 for an unknown text.
double meters_per_unit(std::string_view length);

// The text that refuses to attach to a game whose anti-cheat runs, or nothing.
std::optional<std::string> anticheat_refusal(const AntiCheat& anticheat, std::string_view game,
                                             const std::vector<std::string>& running,
                                             const std::vector<std::string>& modules);

// Problems joined with a line feed between neighbours.
std::string join_problems(const std::vector<std::string>& problems);

}  // namespace korvex_core::manifest
