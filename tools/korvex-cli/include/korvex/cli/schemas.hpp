// The three JSON Schemas of the hand-written files, made from the readers'
// own record declarations: `router.toml`, the scenario file and
// `package.toml`, in that order (the `schema` command prints or writes them).
#pragma once

#include <vector>

#include "korvex/cli/frame.hpp"

namespace korvex_cli {

// router.schema.json, scenario.schema.json and package.schema.json with
// their texts; each made by a generator of its own.
std::vector<Schema> write_schemas();

}  // namespace korvex_cli
