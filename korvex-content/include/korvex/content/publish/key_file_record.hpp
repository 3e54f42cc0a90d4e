// How a key file is read: `name` and `secret` required texts, every other key
// passed over. A value of the wrong kind is named by its kind alone, so that no
// message quotes what the file holds.
#pragma once

#include "korvex/content/publish/key_file.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_content::publish {

// Text read like any other, except that a value of another kind is described
// without its value ("invalid type: integer, expected a string").
struct UnquotedTextCodec : korvex_records::record::Codec<std::string> {
  template <class N>
  static std::optional<korvex_records::record::Error> read(const N& node, const korvex_records::record::Context& ctx,
                                                           std::string& out) {
    namespace record = korvex_records::record;
    using Traits = record::NodeTraits<N>;
    if (Traits::kind(node) == record::Kind::string) return Codec<std::string>::read(node, ctx, out);
    record::Error error(record::messages::invalid_type(record::describe_kind(Traits::kind(node)), expecting()));
    error.at(Traits::span(node));
    return error;
  }
};

}  // namespace korvex_content::publish

namespace korvex_records::record {

template <>
struct Record<korvex_content::publish::File> {
  using F = korvex_content::publish::File;
  using Text = korvex_content::publish::UnquotedTextCodec;
  static constexpr std::string_view name = "File";
  static constexpr auto fields =
      std::make_tuple(required("name", &F::name).as<Text>(), required("secret", &F::secret).as<Text>());
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

}  // namespace korvex_records::record
