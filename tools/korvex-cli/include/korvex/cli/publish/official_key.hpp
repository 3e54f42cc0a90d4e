// The official key this program judges signatures by: the maker's key
// (publish::MAKER_KEY) in the program that ships. The tests' build of the
// program links another definition whose key is a test key given at build
// time (the CMake option KORVEX_TEST_OFFICIAL_KEY, which exists in test builds
// only), so that `hub list` and `feed fetch` can be run end to end against
// hubs and feeds the tests sign. Nothing read at run time changes it.
//
//   if (!publish::is_official_key(publish::public_key_text(key), official_key())) note();
//   auto fetched = hub::fetch_index(source, official_signers(), get);
#pragma once

#include <span>
#include <string_view>

#include "korvex/content/publish/signature.hpp"

namespace korvex_cli {

// The official public key as 64 lower-case hex digits.
std::string_view official_key();

// The same key as the signers of hub indexes and as the keys of feeds.
std::span<const korvex_content::publish::OfficialSigner> official_signers();
std::span<const std::string_view> official_feed_keys();

}  // namespace korvex_cli
