// How conformance.toml is read and written: `pass`, `files`, `date`, `korvex`
// and the `line` tables in that order; `korvex` and `line` may be absent, and
// keys the records don't name are skipped.
#pragma once

#include "korvex/tooling/conformance/report.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_tooling::conformance::Line> {
  using L = korvex_tooling::conformance::Line;
  static constexpr std::string_view name = "Line";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
  static constexpr auto fields =
      std::make_tuple(required("status", &L::status), required("what", &L::what), optional("detail", &L::detail));
};

template <>
struct Record<korvex_tooling::conformance::Report> {
  using R = korvex_tooling::conformance::Report;
  static constexpr std::string_view name = "Report";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
  static constexpr auto fields =
      std::make_tuple(required("pass", &R::pass), required("files", &R::files), required("date", &R::date),
                      optional("korvex", &R::korvex), optional("line", &R::line));
};

}  // namespace korvex_records::record
