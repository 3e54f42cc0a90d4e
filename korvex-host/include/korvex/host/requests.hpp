// The requests a host sends its guest and what comes back for them. Every
// request (spawn, action, query, the placement Teleport) takes the next id of
// one counter; the guest's ActionResult and QueryReply messages are kept by id
// until asked for, at most MAX_ACTION_RESULTS and MAX_QUERY_REPLIES of them (the
// lowest ids go first), so that a guest cannot grow the host without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace korvex_host {

struct QueryReply {
  bool ok = false;
  std::string text;
  bool operator==(const QueryReply&) const = default;
};

class Requests {
 public:
  static constexpr size_t MAX_ACTION_RESULTS = 256;
  static constexpr size_t MAX_QUERY_REPLIES = 64;
  // A query's text is cut to this many bytes (at a character boundary).
  static constexpr size_t MAX_QUERY_TEXT = 60000;

  // The id of a new request.
  uint64_t next_id() { return ++counter_; }
  // The counter itself, for a request that takes its id only once it was sent.
  uint64_t& counter() { return counter_; }

  void take_result(uint64_t id, bool ok);
  void take_reply(uint64_t id, QueryReply reply);

  // 1 when the action succeeded, 0 when it failed, -1 when no result came (or it went).
  int64_t result(uint64_t id) const;
  // The reply to a query, handed out once.
  std::optional<QueryReply> take_query_reply(uint64_t id);

 private:
  uint64_t counter_ = 0;
  std::map<uint64_t, bool> action_results_;
  std::map<uint64_t, QueryReply> query_replies_;
};

}  // namespace korvex_host
