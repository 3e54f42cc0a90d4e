// How the setup journal is read and written through the record framework:
// `router`, the `game` folder (left out when unknown) and the `change` list
// at the top, each change a table tagged by `kind`; keys a record doesn't
// know are passed over.
#pragma once

#include "korvex/core/setup/journal.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

// A folder's change carries only its path, and `path` is required, since undo has nothing to act
// on without it.
template <>
struct Record<korvex_core::setup::CreatedDir> {
  using C = korvex_core::setup::CreatedDir;
  static constexpr std::string_view name = "CreatedDir";
  static constexpr auto fields = std::make_tuple(required("path", &C::path));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

template <>
struct Record<korvex_core::setup::CreatedFile> {
  using C = korvex_core::setup::CreatedFile;
  static constexpr std::string_view name = "CreatedFile";
  static constexpr auto fields = std::make_tuple(required("path", &C::path));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

// Both keys are required: `path` is the file that was replaced and `backup` the file that keeps
// its former content, so neither alone is enough to put it back.
template <>
struct Record<korvex_core::setup::ReplacedFile> {
  using C = korvex_core::setup::ReplacedFile;
  static constexpr std::string_view name = "ReplacedFile";
  static constexpr auto fields = std::make_tuple(required("path", &C::path), required("backup", &C::backup));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

template <>
struct Record<korvex_core::setup::AddedLine> {
  using C = korvex_core::setup::AddedLine;
  static constexpr std::string_view name = "AddedLine";
  // `line` is kept as the recipe wrote it, with no placeholder expanded.
  static constexpr auto fields = std::make_tuple(required("path", &C::path), required("line", &C::line));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

// Ties the `kind` key of a change's table to the struct that holds its other keys.
template <>
struct Tagged<korvex_core::setup::Change> {
  using Change = korvex_core::setup::Change;
  static constexpr std::string_view name = "Change";
  static constexpr std::string_view tag = "kind";
  using Variants = std::tuple<korvex_core::setup::CreatedDir, korvex_core::setup::CreatedFile,
                              korvex_core::setup::ReplacedFile, korvex_core::setup::AddedLine>;
  // Matched by position with Variants, so both lists must keep the same order and length:
  // "replaced_file" stands third, as ReplacedFile does, and its table is read for `path` and
  // `backup`. These words are stored in journals, so renaming one keeps earlier journals from
  // being read.
  static constexpr std::array<std::string_view, 4> words = {"created_dir", "created_file", "replaced_file",
                                                            "added_line"};
  template <class V>
  static Change wrap(V v) {
    return Change(std::move(v));
  }
  // Change is itself the std::variant, so there is nothing to take out and the reference is passed
  // through without a copy.
  static const Change& unwrap(const Change& c) { return c; }
};

template <>
struct Record<korvex_core::setup::Journal> {
  using J = korvex_core::setup::Journal;
  static constexpr std::string_view name = "Journal";
  // Only `router` must be there. An empty `game` is not written, and a journal without the key
  // reads with an empty path; one without `change` reads as a journal with no changes.
  static constexpr auto fields = std::make_tuple(
      required("router", &J::router), optional("game", &J::game).omit_empty(), optional("change", &J::change));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

}  // namespace korvex_records::record
