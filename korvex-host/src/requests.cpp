// Request ids and the guest's answers, within their caps.
#include "korvex/host/requests.hpp"

#include <utility>

namespace korvex_host {

// Keeps the answers to actions and queries by request id, each kind in its own map, which sheds
// entries from its front once it is over its cap. Reading an action's result leaves it in place,
// while reading a query's reply removes it.
void Requests::take_result(uint64_t id, bool ok) {
  action_results_[id] = ok;
  while (action_results_.size() > MAX_ACTION_RESULTS) action_results_.erase(action_results_.begin());
}

void Requests::take_reply(uint64_t id, QueryReply reply) {
  query_replies_[id] = std::move(reply);
  while (query_replies_.size() > MAX_QUERY_REPLIES) query_replies_.erase(query_replies_.begin());
}

// -1 stands both for an id that has no answer yet and for one whose result the cap has dropped.
int64_t Requests::result(uint64_t id) const {
  auto found = action_results_.find(id);
  if (found == action_results_.end()) return -1;
  return found->second ? 1 : 0;
}

std::optional<QueryReply> Requests::take_query_reply(uint64_t id) {
  auto found = query_replies_.find(id);
  if (found == query_replies_.end()) return std::nullopt;
  QueryReply reply = std::move(found->second);
  query_replies_.erase(found);
  return reply;
}

}  // namespace korvex_host
