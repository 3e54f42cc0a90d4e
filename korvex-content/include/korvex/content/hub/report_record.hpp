// How a compatibility report is read and written: members the record doesn't
// name are skipped, every key but `detail` is required.
#pragma once

#include "korvex/content/hub/report.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_content::hub::Report> {
  using R = korvex_content::hub::Report;
  static constexpr std::string_view name = "Report";
  static constexpr auto fields =
      std::make_tuple(required("router", &R::router), required("router_version", &R::router_version),
                      required("build", &R::build), required("works", &R::works), optional("detail", &R::detail),
                      required("korvex", &R::korvex), required("at", &R::at));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

}  // namespace korvex_records::record
