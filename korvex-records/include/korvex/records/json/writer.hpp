// The compact JSON writer: no white space anywhere, members in the order they
// are written. Strings escape the quotation mark, the reverse solidus and the
// characters below U+0020 (\b \t \n \f \r by name, the others as \u00XX with
// lower-case hex digits); every other character is written as UTF-8.
//
//   json::Writer w;
//   w.begin_object();
//   w.key("router"); w.string(report.router);
//   w.key("at"); w.unsigned_integer(report.at);
//   w.end_object();
//   std::string line = w.take();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/records/json/value.hpp"

namespace korvex_records::json {

// Appends `text` as a JSON string, quotes included. Ill-formed UTF-8 is
// written with U+FFFD in place of each bad sequence.
void append_string(std::string& out, std::string_view text);

// Appends a float the way the shortest round-trip formatter writes it
// ("1.0", "0.1", "1e21", "1.5e-7"); nan and the infinities are written null.
void append_float(std::string& out, double value);

class Writer {
 public:
  Writer() { out_.reserve(128); }

  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void integer(std::int64_t value);
  void floating(double value);
  void string(std::string_view text);
  // Bytes already known to be one compact JSON value.
  void raw(std::string_view json);
  void value(const Value& value);

  void begin_object();
  void key(std::string_view key);
  void end_object();
  void begin_array();
  void end_array();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

// One value as compact JSON text.
std::string to_string(const Value& value);

}  // namespace korvex_records::json
