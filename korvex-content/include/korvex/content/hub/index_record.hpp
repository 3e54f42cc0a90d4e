// How a hub's `index.toml` is read and written. Keys the records don't name are
// skipped (so older readers pass over `locations`); the writer leaves out empty
// locations, empty router, game and Steam app lists, and the package
// list of an index without entries.
#pragma once

#include "korvex/content/hub/index.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_content::hub::HubPackage> {
  using P = korvex_content::hub::HubPackage;
  static constexpr std::string_view name = "HubPackage";
  static constexpr auto fields =
      std::make_tuple(required("id", &P::id), required("name", &P::name), required("version", &P::version),
                      optional("author", &P::author), required("key", &P::key), required("file", &P::file),
                      required("sha256", &P::sha256), required("size", &P::size), optional("summary", &P::summary),
                      optional("description", &P::description), optional("added", &P::added),
                      optional("routers", &P::routers).omit_empty(), optional("games", &P::games).omit_empty(),
                      optional("steam_apps", &P::steam_apps).omit_empty());
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

template <>
struct Record<korvex_content::hub::HubIndex> {
  using I = korvex_content::hub::HubIndex;
  static constexpr std::string_view name = "HubIndex";
  static constexpr auto fields =
      std::make_tuple(optional("name", &I::name), required("sequence", &I::sequence),
                      optional("locations", &I::locations).omit_empty(), optional("package", &I::package).omit_empty());
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

}  // namespace korvex_records::record
