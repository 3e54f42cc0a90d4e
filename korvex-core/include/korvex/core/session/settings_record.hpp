// How settings.toml is read and written: four keys in declared order, none
// required (an absent one keeps the default a default-made Settings holds),
// keys the record doesn't have skipped with their values.
#pragma once

#include "korvex/core/session/settings.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_core::session::Settings> {
  using S = korvex_core::session::Settings;
  static constexpr std::string_view name = "Settings";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
  static constexpr auto fields =
      std::make_tuple(optional("hubs", &S::hubs), optional("compat_reports", &S::compat_reports),
                      optional("report_url", &S::report_url), optional("update_url", &S::update_url));
};

}  // namespace korvex_records::record
