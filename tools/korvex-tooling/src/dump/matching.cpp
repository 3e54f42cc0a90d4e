// Candidate search and one-to-one acceptance for the dump comparison.
//
// similar_pairs is a prefix-filter join: with every set's tokens ordered
// rarest first, two sets whose overlap reaches o share a token among the
// first |x| - o + 1 of each. The new sets' prefixes are indexed; each old
// set probes the index with its own prefix, counting the overlap found so
// far per new set and dropping a new set once the overlap it could still
// reach (from the positions of the shared token) falls short.
#include "matching.hpp"

#include <algorithm>
#include <cmath>

namespace korvex_tooling::dump::matching {
namespace {

// Lowered a little so that float rounding never drops a pair at the threshold.
constexpr double SLACK = 1e-4;

std::size_t prefix_length(std::size_t size, double t) {
  if (size == 0) return 0;
  const auto needed = static_cast<std::size_t>(std::ceil(t * static_cast<double>(size) - 1e-9));
  return size - std::min(size, std::max<std::size_t>(needed, 1)) + 1;
}

}  // namespace

std::uint32_t Dictionary::id(std::string_view text) {
  auto [at, added] = ids_.try_emplace(std::string(text), static_cast<std::uint32_t>(ids_.size()));
  return at->second;
}

TokenSet Dictionary::normalized(TokenSet set) {
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

std::size_t shared_count(const TokenSet& a, const TokenSet& b) {
  std::size_t shared = 0;
  auto i = a.begin(), j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++shared, ++i, ++j;
    }
  }
  return shared;
}

float jaccard(const TokenSet& a, const TokenSet& b) {
  if (a.empty() || b.empty()) return 0.0f;
  const std::size_t shared = shared_count(a, b);
  return static_cast<float>(shared) / static_cast<float>(a.size() + b.size() - shared);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> similar_pairs(const std::vector<TokenSet>& olds,
                                                                   const std::vector<TokenSet>& news, float threshold) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  if (olds.empty() || news.empty()) return pairs;
  const double t = std::max(static_cast<double>(threshold) - SLACK, 1e-6);

  // Rarest first: order tokens by how many sets hold them, then by id.
  std::unordered_map<std::uint32_t, std::uint32_t> frequency;
  for (const auto* side : {&olds, &news}) {
    for (const TokenSet& set : *side) {
      for (std::uint32_t token : set) ++frequency[token];
    }
  }
  auto ordered = [&frequency](const TokenSet& set) {
    TokenSet sorted = set;
    std::sort(sorted.begin(), sorted.end(), [&frequency](std::uint32_t a, std::uint32_t b) {
      const std::uint32_t fa = frequency[a], fb = frequency[b];
      return fa != fb ? fa < fb : a < b;
    });
    return sorted;
  };

  struct Posting {
    std::uint32_t item;
    std::uint32_t position;
  };
  std::unordered_map<std::uint32_t, std::vector<Posting>> index;
  std::vector<std::uint32_t> new_sizes(news.size());
  for (std::uint32_t y = 0; y < news.size(); ++y) {
    const TokenSet sorted = ordered(news[y]);
    new_sizes[y] = static_cast<std::uint32_t>(sorted.size());
    const std::size_t prefix = prefix_length(sorted.size(), t);
    for (std::uint32_t j = 0; j < prefix; ++j) index[sorted[j]].push_back({y, j});
  }

  constexpr std::int64_t DROPPED = -1;
  std::vector<std::int64_t> overlap(news.size(), 0);
  std::vector<std::uint32_t> touched;
  for (std::uint32_t x = 0; x < olds.size(); ++x) {
    const TokenSet sorted = ordered(olds[x]);
    const double size_x = static_cast<double>(sorted.size());
    const std::size_t prefix = prefix_length(sorted.size(), t);
    for (std::uint32_t i = 0; i < prefix; ++i) {
      auto postings = index.find(sorted[i]);
      if (postings == index.end()) continue;
      for (const Posting& p : postings->second) {
        const double size_y = new_sizes[p.item];
        if (overlap[p.item] == DROPPED) continue;
        if (size_y < t * size_x - 1e-9 || size_y * t > size_x + 1e-9) continue;
        const double needed = std::ceil(t / (1.0 + t) * (size_x + size_y) - 1e-9);
        const std::int64_t reach =
            1 + static_cast<std::int64_t>(std::min<double>(size_x - i - 1, size_y - p.position - 1));
        if (overlap[p.item] == 0) touched.push_back(p.item);
        if (static_cast<double>(overlap[p.item] + reach) >= needed) {
          overlap[p.item] += 1;
        } else {
          overlap[p.item] = DROPPED;
        }
      }
    }
    for (std::uint32_t y : touched) {
      if (overlap[y] > 0) pairs.emplace_back(x, y);
      overlap[y] = 0;
    }
    touched.clear();
  }
  return pairs;
}

std::vector<Candidate> accept(std::vector<Candidate> candidates) {
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.old_index != b.old_index) return a.old_index < b.old_index;
    return a.new_index < b.new_index;
  });
  std::vector<Candidate> accepted;
  std::vector<bool> old_taken, new_taken;
  auto taken = [](std::vector<bool>& flags, std::uint32_t index) {
    if (flags.size() <= index) flags.resize(index + 1, false);
    const bool was = flags[index];
    return was;
  };
  for (const Candidate& c : candidates) {
    if (taken(old_taken, c.old_index) || taken(new_taken, c.new_index)) continue;
    old_taken[c.old_index] = true;
    new_taken[c.new_index] = true;
    accepted.push_back(c);
  }
  return accepted;
}

}  // namespace korvex_tooling::dump::matching
