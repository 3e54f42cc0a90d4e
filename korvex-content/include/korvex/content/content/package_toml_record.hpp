// How `package.toml` is read and written: unknown keys refused at both levels,
// `id`, `name` and `version` required, the empty optional values left out of
// the text.
#pragma once

#include "korvex/content/content/package_toml.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_content::content::PackageInfo> {
  using P = korvex_content::content::PackageInfo;
  static constexpr std::string_view name = "PackageInfo";
  static constexpr std::string_view doc = "`package.toml`: who made it and what it is.";
  static constexpr auto fields = std::make_tuple(
      required("id", &P::id)
          .doc("Lowercase letters, digits, `-` and `_`; installing a package with the same id replaces it."),
      required("name", &P::name), required("version", &P::version), optional("author", &P::author).omit_empty(),
      optional("description", &P::description).omit_empty(),
      optional("requires", &P::requires_routers)
          .omit_empty()
          .doc("Routers it needs beyond what its scenarios use (an addon made for one game)."));
};

template <>
struct Record<korvex_content::content::PackageToml> {
  using T = korvex_content::content::PackageToml;
  static constexpr std::string_view name = "PackageToml";
  static constexpr auto fields = std::make_tuple(required("package", &T::package));
};

}  // namespace korvex_records::record
