// Test support: runtimes over text addons with short or roomy limits, and a
// look at their log.
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "korvex/lua/runtime.hpp"

namespace korvex_lua_test {

// Limits that stop a runaway addon quickly: for the tests of the stops.
inline korvex_lua::RuntimeLimits short_limits() {
  korvex_lua::RuntimeLimits limits;
  limits.load_limit = std::chrono::milliseconds(40);
  limits.hook_limit = std::chrono::milliseconds(20);
  limits.memory_limit = 8u << 20;
  return limits;
}

// Time limits that a finishing addon never meets, however busy the machine
// (a sanitized build beside other tests takes many times its usual time):
// for the tests of everything but the time limits.
inline korvex_lua::RuntimeLimits roomy_limits() {
  korvex_lua::RuntimeLimits limits = short_limits();
  limits.load_limit = std::chrono::seconds(30);
  limits.hook_limit = std::chrono::seconds(30);
  return limits;
}

// A runtime with one text addon "a.lua" (its chunk name gives locations).
inline korvex_lua::AddonRuntime& with_addon(korvex_lua::AddonRuntime& runtime, const std::string& text,
                                            const std::string& name = "a.lua") {
  runtime.set_sources({{name, text}});
  return runtime;
}

// A test name from a case's description: letters and digits, others as _.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    std::string name;
    for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
  }
};

inline std::vector<std::string> texts(const std::vector<korvex_lua::LogLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.text);
  return out;
}

inline korvex_lua::AddonStatus status_of(const korvex_lua::AddonRuntime& runtime, const std::string& name) {
  for (const auto& info : runtime.addons()) {
    if (info.name == name) return info.status;
  }
  return korvex_lua::AddonStatus::failed;
}

inline std::string message_of(const korvex_lua::AddonRuntime& runtime, const std::string& name) {
  for (const auto& info : runtime.addons()) {
    if (info.name == name) return info.message;
  }
  return {};
}

}  // namespace korvex_lua_test
