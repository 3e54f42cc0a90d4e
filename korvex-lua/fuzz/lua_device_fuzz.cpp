// Device templates from untrusted bytes: the input is a template file, a line
// "====", and a TOML table of placed settings. Each input either gives a
// problem or a source that runs in a sandboxed state, where `Device` reads
// back the id, the position and every setting value.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "korvex/lua/devices.hpp"
#include "korvex/records/text/number.hpp"
#include "korvex/records/toml/parse.hpp"

namespace {

using namespace korvex_lua;

bool same_number(double expected, const std::string& text) {
  if (std::isnan(expected)) return text == "NaN";
  const auto read = korvex_records::text::read_decimal(text);
  if (text == "inf" || text == "-inf") return std::isinf(expected) && (text[0] == '-') == (expected < 0);
  return read && (*read == expected || std::fabs(*read - expected) <= std::fabs(expected) * 1e-15);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find("\n====\n");
  const std::string template_text = input.substr(0, split);
  const std::string settings_text = split == std::string::npos ? std::string() : input.substr(split + 6);
  auto device = parse_device_template("fuzz", template_text);
  if (!device) return 0;
  auto settings = korvex_records::toml::parse(settings_text);
  if (!settings) return 0;
  // The template's own code is the fuzzer's: the check below reads Device back.
  DeviceTemplate checked = *device;
  checked.code = "log(Device.id, Device.type, Device.pos)\n";
  std::string check;
  for (const auto& setting : checked.settings) check += "log(Device.settings[" + lua_string(setting.name) + "])\n";
  checked.code += check;
  const std::string id = "id \"\\\n\r\x01 9";
  auto source = device_source(checked, id, {0.25f, NAN, -INFINITY}, settings->root());
  if (!source) return 0;
  // The values the source must carry: the defaults with the placed values over them.
  auto expected = checked;
  for (const auto* entry : settings->root().sorted_entries()) {
    for (auto& s : expected.settings) {
      if (s.name != entry->key) continue;
      if (const auto* text = entry->value.as_string()) s.default_value = *text;
      if (const auto* i = entry->value.as_integer()) s.default_value = i->to_double();
      if (const auto* f = entry->value.as_float()) s.default_value = f->value;
      if (const auto* b = entry->value.as_boolean()) s.default_value = *b;
      break;
    }
  }
  RuntimeLimits limits;
  limits.load_limit = std::chrono::seconds(2);
  AddonRuntime runtime("", limits);
  runtime.set_sources({{"device", *source}});
  const auto log = runtime.take_log();
  if (log.empty() || log.back().text != "loaded") std::abort();  // the source must compile and run
  if (log.size() != expected.settings.size() + 2) std::abort();
  if (log[0].text != id + "\tfuzz\tvector(0.25, NaN, -inf)") std::abort();
  for (std::size_t i = 0; i < expected.settings.size(); ++i) {
    const std::string& got = log[i + 1].text;
    const auto& value = expected.settings[i].default_value;
    // A setting name written twice: the later entry of the table wins in Lua.
    bool repeated = false;
    for (std::size_t j = i + 1; j < expected.settings.size(); ++j)
      repeated |= expected.settings[j].name == expected.settings[i].name;
    if (repeated) continue;
    if (const auto* s = std::get_if<std::string>(&value)) {
      if (s->size() < 1000 && got != *s) std::abort();  // longer log lines are cut
    } else if (const auto* d = std::get_if<double>(&value)) {
      if (!same_number(*d, got)) std::abort();
    } else if (got != (std::get<bool>(value) ? "true" : "false")) {
      std::abort();
    }
  }
  return 0;
}
