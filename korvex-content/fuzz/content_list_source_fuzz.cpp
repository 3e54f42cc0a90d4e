// A content list's source is a game's file or a downloaded router's archive:
// any bytes, read as a list text, a JSON object or an archive's member names,
// end in a sentence or in items that keep the list's rules (ids unique, never
// empty, each matching `keys`; at most 5000, `cut` counting the rest; sorted).
//
// The first byte picks the shape: 0 a text of lines, 1 a JSON text, 2 a zip
// archive whose member names are the candidates. The next bytes up to the
// first NUL are the `keys` pattern (and after a second NUL the `name`
// pattern); the rest is the source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "korvex/content/archive/members.hpp"
#include "korvex/content/archive/zip.hpp"
#include "korvex/content/in_place/read_list.hpp"
#include "korvex/records/text/unicode.hpp"

namespace {

using namespace korvex_content::in_place;

std::string_view take_until_nul(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return part;
}

void check(const Contents& contents, const ContentList& list) {
  if (contents.items.size() > MAX_ITEMS) std::abort();
  if (contents.cut != 0 && contents.items.size() != MAX_ITEMS) std::abort();
  std::set<std::string> ids;
  std::string last_lower;
  for (const Item& item : contents.items) {
    if (item.id.empty() || !ids.insert(item.id).second || item.icon) std::abort();
    std::string candidate = list.keys;
    candidate.replace(candidate.find('*'), 1, item.id);
    if (match_key(list.keys, candidate) != std::string_view(item.id)) std::abort();
    std::string lower = korvex_records::text::to_lower(item.name);
    if (lower < last_lower) std::abort();
    last_lower = std::move(lower);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int shape = data[0] % 3;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  ContentList list{.what = "things", .file = "x"};
  list.keys = std::string(take_until_nul(rest));
  if (list.keys.find('*') == std::string::npos) list.keys += '*';
  if (shape == 1) list.name = std::string(take_until_nul(rest)) + "*";

  ListSource source;
  if (shape == 2) {
    korvex_content::archive::MemorySource bytes(rest);
    auto zip = korvex_content::archive::ZipReader::open(bytes);
    if (!zip) return 0;
    source.texts = korvex_content::archive::collect_archive_member_names(*zip);
  } else {
    auto decoded = decode_source_text(rest, shape == 1 ? "list.json" : "list.txt");
    if (!decoded) return 0;
    source = std::move(*decoded);
    if (shape == 0 && source.shape != ListSource::Shape::lines) std::abort();
  }
  check(collect_items(source, list), list);
  for (const std::string& text : source.texts) (void)name_from_id(text), (void)icon_file_name(text);
  return 0;
}
