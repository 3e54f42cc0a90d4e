// The definition of the official key, built alone (not into korvex_cli_lib):
// the program that ships links it with the maker's key; the tests' build
// compiles it again with KORVEX_CLI_TEST_OFFICIAL_KEY defined to the test key
// and links that object ahead of the library (see the CMakeLists.txt).
#include "korvex/cli/publish/official_key.hpp"

#include <array>

#include "korvex/content/publish/official.hpp"

namespace korvex_cli {

namespace {

namespace publish = korvex_content::publish;

#ifdef KORVEX_CLI_TEST_OFFICIAL_KEY
constexpr std::string_view KEY = KORVEX_CLI_TEST_OFFICIAL_KEY;
constexpr std::string_view NAME = "Korvex (test key)";
#else
constexpr std::string_view KEY = publish::MAKER_KEY;
constexpr std::string_view NAME = publish::MAKER_NAME;
#endif
static_assert(KEY.size() == 64, "the official key is 64 hex digits");

constexpr std::array<publish::OfficialSigner, 1> SIGNERS = {publish::OfficialSigner{NAME, KEY}};
constexpr std::array<std::string_view, 1> FEED_KEYS = {KEY};

}  // namespace

std::string_view official_key() { return KEY; }

std::span<const publish::OfficialSigner> official_signers() { return SIGNERS; }

std::span<const std::string_view> official_feed_keys() { return FEED_KEYS; }

}  // namespace korvex_cli
