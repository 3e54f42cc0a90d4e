// How `installed.toml` is read and written: unknown keys passed over at both
// levels, `id`, `name`, `version` and `items` required, `pinned` written only
// when true.
#pragma once

#include "korvex/content/content/installed.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_content::content {
// A flag the writer leaves out while it is false.
struct FlagOmittedWhenFalse : korvex_records::record::Codec<bool> {
  static bool empty(bool value) { return !value; }
};
}  // namespace korvex_content::content

namespace korvex_records::record {

template <>
struct Record<korvex_content::content::Installed> {
  using I = korvex_content::content::Installed;
  static constexpr std::string_view name = "Installed";
  static constexpr auto fields =
      std::make_tuple(required("id", &I::id), required("name", &I::name), required("version", &I::version),
                      optional("author", &I::author), optional("from", &I::from), required("items", &I::items),
                      optional("needs", &I::needs), optional("files", &I::files),
                      optional("pinned", &I::pinned).as<korvex_content::content::FlagOmittedWhenFalse>().omit_empty());
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

template <>
struct Record<korvex_content::content::Record> {
  using R = korvex_content::content::Record;
  static constexpr std::string_view name = "Record";
  static constexpr auto fields = std::make_tuple(optional("package", &R::package));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

}  // namespace korvex_records::record
