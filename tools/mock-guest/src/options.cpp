// The test guest's command line: each option read and checked, numbers and
// vectors parsed with texts for what is wrong.
#include "korvex/mock_guest/options.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>
#include "korvex/mock_guest/log.hpp"
#include "korvex/base/text.hpp"

namespace korvex_mock_guest {
namespace {

constexpr std::string_view INVALID_FLOAT = "invalid float literal";
constexpr std::string_view EMPTY_NUMBER = "cannot parse a number from empty text";
constexpr std::string_view INVALID_DIGIT = "invalid digit found in text";
constexpr std::string_view TOO_LARGE = "number too large to fit in 64 bits";

std::string needs_value(std::string_view option) { return std::string(option) + " needs a value"; }
std::string unknown_argument(std::string_view argument) { return "unknown argument " + std::string(argument); }
std::string bad_value(std::string_view option, std::string_view error) {
  return std::string(option) + ": " + std::string(error);
}
// The count is 1 or 2 here, as splitting yields at least one piece even from empty text.
std::string too_few_pieces(std::size_t count) {
  return "index out of bounds: the value has " + std::to_string(count) + " of its 3 pieces";
}

}  // namespace

// Takes the sign off by hand, because std::from_chars refuses a leading "+", and puts it back on
// the result.
korvex::Result<float, std::string> parse_f32(std::string_view text) {
  if (text.empty()) return korvex::Err{std::string(EMPTY_NUMBER)};
  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (korvex_base::text::ascii_iequal(body, "inf") || korvex_base::text::ascii_iequal(body, "infinity")) {
    float inf = std::numeric_limits<float>::infinity();
    return korvex::Ok{negative ? -inf : inf};
  }
  if (korvex_base::text::ascii_iequal(body, "nan")) return korvex::Ok{std::numeric_limits<float>::quiet_NaN()};
  // Refuses a second sign. Otherwise "--1" would pass: from_chars would read "-1" and the negation
  // would turn it into 1.
  if (body.empty() || body.front() == '+' || body.front() == '-') return korvex::Err{std::string(INVALID_FLOAT)};
  float value = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // The whole text has to be used up, so "1.5x" is an error and not 1.5. An out-of-range number
  // still passes this check, because from_chars moves the end past its digits.
  if (end != body.data() + body.size()) return korvex::Err{std::string(INVALID_FLOAT)};
  if (error == std::errc::result_out_of_range) {
    // Too large for a float reads as infinity, too small as zero.
    double wide = std::strtod(std::string(body).c_str(), nullptr);
    // from_chars leaves the value untouched when out of range, hence the second reading as a
    // double: 1e40 fits there and becomes infinity as a float, while 1e-60 becomes 0.
    value = static_cast<float>(wide);
  } else if (error != std::errc{}) {
    return korvex::Err{std::string(INVALID_FLOAT)};
  }
  return korvex::Ok{negative ? -value : value};
}

// Only one "+" is removed, so "++5" fails on its second sign. "-1" fails as well, since from_chars
// takes no minus for an unsigned type.
korvex::Result<std::uint64_t, std::string> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return korvex::Err{std::string(EMPTY_NUMBER)};
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Tested before the trailing text, so a number that is too large is reported as such even with
  // letters after it. 18446744073709551616 is the first value refused.
  if (error == std::errc::result_out_of_range) return korvex::Err{std::string(TOO_LARGE)};
  if (error != std::errc{} || end != text.data() + text.size()) return korvex::Err{std::string(INVALID_DIGIT)};
  return korvex::Ok{value};
}

korvex::Result<Vec3, std::string> parse_xyz(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    // Empty pieces are kept, so "1,,3" fails on its second number instead of moving the 3 up.
    pieces.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  float xyz[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    // Checked piece by piece: "1,2" reports 2 of 3 pieces, but "a" reports a bad number first.
    if (i >= pieces.size()) return korvex::Err{too_few_pieces(pieces.size())};
    auto value = parse_f32(pieces[i]);
    if (!value) return korvex::Err{bad_value("X,Y,Z", value.error())};
    xyz[i] = *value;
  }
  return korvex::Ok{Vec3{xyz[0], xyz[1], xyz[2]}};
}

korvex::Result<Parsed, std::string> parse_options(std::span<const std::string> args) {
  Parsed parsed;
  MockGuestOptions& o = parsed.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      parsed.help = true;
      // Options after this one are not looked at, but an error before it has already ended the
      // reading: "--bogus --help" fails, "--help --bogus" shows the usage.
      return korvex::Ok{std::move(parsed)};
    }
    if (arg == "--no-window") {
      o.window = false;
      continue;
    }
    if (arg == "--standalone") {
      o.standalone = true;
      continue;
    }
    static constexpr std::string_view WITH_VALUE[] = {"--game-id", "--discovery", "--log",       "--fps",
                                                      "--size",    "--frames",    "--npc-count", "--npc-kind",
                                                      "--cube",    "--ramp",      "--npcs"};
    bool known = false;
    for (std::string_view option : WITH_VALUE) known = known || arg == option;
    // Checked before the missing value, so a misspelt last option is called unknown.
    if (!known) return korvex::Err{unknown_argument(arg)};
    if (i + 1 >= args.size()) return korvex::Err{needs_value(arg)};
    // Takes the next argument whatever it looks like: "--game-id --help" sets the id to "--help".
    // The extra step of i keeps the value from being read as an option.
    const std::string& value = args[++i];
    if (arg == "--game-id") {
      o.game_id = value;
    } else if (arg == "--discovery") {
      o.discovery = value;
    } else if (arg == "--npc-kind") {
      o.npc_kind = value;
    } else if (arg == "--log") {
      auto opened = open_log_file(value);
      // Passed on as it is, because the text from open_log_file already starts with "--log".
      if (!opened) return korvex::Err{opened.error()};
    } else if (arg == "--fps" || arg == "--size") {
      // inf, nan and negative numbers get through parse_f32, so code that uses fps or size has to
      // expect them.
      auto number = parse_f32(value);
      if (!number) return korvex::Err{bad_value(arg, number.error())};
      (arg == "--fps" ? o.fps : o.size) = *number;
    } else if (arg == "--frames" || arg == "--npc-count") {
      auto number = parse_u64(value);
      if (!number) return korvex::Err{bad_value(arg, number.error())};
      if (arg == "--frames") {
        o.frames = *number;
      } else {
        o.npc_count = *number;
      }
    } else {
      // Reached by the options of WITH_VALUE not handled above, with --npcs as the last case. A
      // new option added to that list needs its own branch, or its value would be stored as the
      // walkers' centre.
      auto xyz = parse_xyz(value);
      if (!xyz) return korvex::Err{xyz.error()};
      if (arg == "--cube") {
        o.cube = *xyz;
      } else if (arg == "--ramp") {
        o.ramp = *xyz;
      } else {
        o.npcs = *xyz;
      }
    }
  }
  return korvex::Ok{std::move(parsed)};
}

}  // namespace korvex_mock_guest
