// The schema documents: each root record handed to a fresh generator, its
// document laid out as text.
#include "korvex/cli/schemas.hpp"

#include "korvex/content/content/package_toml_record.hpp"
#include "korvex/core/manifest/records_record.hpp"
#include "korvex/core/scenario/scenario_record.hpp"
#include "korvex/records/record/schema.hpp"

namespace korvex_cli {

namespace {

template <class Root>
Schema document(std::string file_name) {
  korvex_records::record::SchemaGenerator generator;
  return Schema{std::move(file_name), korvex_records::record::schema_text(generator.root<Root>())};
}

}  // namespace

std::vector<Schema> write_schemas() {
  std::vector<Schema> out;
  out.push_back(document<korvex_core::manifest::RouterManifest>("router.schema.json"));
  out.push_back(document<korvex_core::scenario::Scenario>("scenario.schema.json"));
  out.push_back(document<korvex_content::content::PackageToml>("package.schema.json"));
  return out;
}

}  // namespace korvex_cli
