// How `releases.toml` is read: both records refuse keys they don't know;
// `sequence` and a release's `version`, `file`, `sha256` and `size` are required.
#pragma once

#include "korvex/content/publish/releases.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_content::publish::Release> {
  using R = korvex_content::publish::Release;
  static constexpr std::string_view name = "Release";
  static constexpr auto fields =
      std::make_tuple(required("version", &R::version), required("file", &R::file), required("sha256", &R::sha256),
                      required("size", &R::size), optional("notes", &R::notes), optional("setup", &R::setup));
};

template <>
struct Record<korvex_content::publish::Releases> {
  using R = korvex_content::publish::Releases;
  static constexpr std::string_view name = "Releases";
  static constexpr auto fields = std::make_tuple(required("sequence", &R::sequence), optional("release", &R::release));
};

}  // namespace korvex_records::record
