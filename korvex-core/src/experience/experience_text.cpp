// The standalone experience text of a builder draft, read and written with
// the record declarations of experience_record.hpp.
#include "korvex/core/experience/experience.hpp"
#include "korvex/core/experience/experience_record.hpp"
#include "korvex/records/record/toml.hpp"

namespace korvex_core::experience {

namespace record = korvex_records::record;

korvex::Result<Experience, record::Error> parse_experience(std::string_view text) {
  return record::from_toml<Experience>(text);
}

korvex::Result<std::string, std::string> experience_to_toml(const Experience& experience) {
  return record::to_toml(experience);
}

}  // namespace korvex_core::experience
