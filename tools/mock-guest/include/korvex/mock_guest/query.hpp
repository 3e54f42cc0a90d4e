// The test guest's answers to the host's queries: a small query language over
// fake objects made from the scene.
#pragma once
#include <string>
#include <string_view>
#include "korvex/mock_guest/scene.hpp"

namespace korvex_mock_guest {

struct QueryAnswer {
  bool ok = false;
  std::string text;  // the JSON when ok, else the error
};

QueryAnswer answer_query(std::string_view query, const Scene& scene, std::string_view game_id);

// The query's first line (a "\r" before its line break removed), cut to 60 characters.
std::string query_log_text(std::string_view query);

// JSON pieces, shared with the tests.
std::string json_string(std::string_view text);
// Shortest text that reads back as the same float, integral values without a
// decimal point. JSON has no NaN or infinity: those are written as null.
std::string json_number(float value);
bool contains_ignore_case(std::string_view text, std::string_view part);

}  // namespace korvex_mock_guest
