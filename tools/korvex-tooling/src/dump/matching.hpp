// The matching procedure of the dump comparison, and the search that gives
// it its candidate pairs without trying every pair.
//
// Items are sets of token ids (members of a class, words of a name). A pair
// can only reach a Jaccard similarity t when the two sets share enough
// tokens; `similar_pairs` finds every pair that might (prefix and position
// filtering over the tokens ordered rarest first), and the caller scores
// exactly those. `accept` then takes the candidates best first, one to one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvex_tooling::dump::matching {

using TokenSet = std::vector<std::uint32_t>;  // ascending, without repeats

// Token ids for texts, one per distinct text.
class Dictionary {
 public:
  std::uint32_t id(std::string_view text);
  // The ids of `texts` as a TokenSet.
  template <class Texts>
  TokenSet set_of(const Texts& texts) {
    TokenSet set;
    for (const auto& text : texts) set.push_back(id(text));
    return normalized(std::move(set));
  }
  static TokenSet normalized(TokenSet set);

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
};

// |a ∩ b| of two TokenSets.
std::size_t shared_count(const TokenSet& a, const TokenSet& b);
// |a ∩ b| / |a ∪ b| as a 32-bit float; 0 when either is empty.
float jaccard(const TokenSet& a, const TokenSet& b);

// Every pair (old index, new index) whose sets might have a Jaccard
// similarity of at least `threshold` (> 0); pairs below it may be among them.
std::vector<std::pair<std::uint32_t, std::uint32_t>> similar_pairs(const std::vector<TokenSet>& olds,
                                                                   const std::vector<TokenSet>& news, float threshold);

struct Candidate {
  std::uint32_t old_index = 0;
  std::uint32_t new_index = 0;
  float score = 0;
};

// The accepted pairs: candidates by score, highest first (equal scores by old
// index, then new index), each item taken at most once; in that order.
std::vector<Candidate> accept(std::vector<Candidate> candidates);

}  // namespace korvex_tooling::dump::matching
