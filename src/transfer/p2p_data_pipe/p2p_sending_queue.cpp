// A pipe sends one command at a time. What waits is ordered by kind, and a newer command replaces the ones
// that it makes useless: a cancel those requests that have not left, a newer interested the older one.
#include "transfer/p2p_data_pipe/p2p_data_pipe.h"

namespace dravex {
namespace {

enum class queue_list : uint8_t {
  cancel = 0,
  request = 1,
  interested = 2,
  cancel_resp = 3,
  choke = 4,
  request_resp = 5,
  interested_resp = 6,
  keepalive = 7,
};

constexpr size_t MAX_WAITING_RESPONSES = 19;

struct queue_rule {
  queue_list list;
  std::optional<queue_list> emptied_first;
  bool newest_only;
};

std::optional<queue_rule> rule_of(p2p_command type) {
  switch (type) {
    case p2p_command::cancel: return queue_rule{queue_list::cancel, queue_list::request, false};
    case p2p_command::request: return queue_rule{queue_list::request, std::nullopt, false};
    case p2p_command::fin_resp: return queue_rule{queue_list::request, queue_list::request_resp, false};
    case p2p_command::interested:
    case p2p_command::not_interested: return queue_rule{queue_list::interested, std::nullopt, true};
    case p2p_command::cancel_resp:
      return queue_rule{queue_list::cancel_resp, queue_list::request_resp, false};
    case p2p_command::choke: return queue_rule{queue_list::choke, queue_list::request_resp, true};
    case p2p_command::unchoke: return queue_rule{queue_list::choke, std::nullopt, true};
    case p2p_command::request_resp: return queue_rule{queue_list::request_resp, std::nullopt, false};
    case p2p_command::interested_resp: return queue_rule{queue_list::interested_resp, std::nullopt, true};
    case p2p_command::keepalive: return queue_rule{queue_list::keepalive, std::nullopt, true};
    default: return std::nullopt;
  }
}

std::deque<std::vector<uint8_t>>& list_of(sending_queue& queue, queue_list list) {
  return queue[static_cast<size_t>(list)];
}

}  // namespace

result p2p_push_sending_cmd(sending_queue& queue, p2p_command type, std::vector<uint8_t> command) {
  const auto rule = rule_of(type);
  if (!rule) return FAILURE;
  auto& target = list_of(queue, rule->list);
  if (rule->list == queue_list::request_resp && target.size() >= MAX_WAITING_RESPONSES) {
    return P2P_ERR_TOO_MANY_RESPONSES;
  }
  // A keepalive says nothing that any other command does not say too.
  list_of(queue, queue_list::keepalive).clear();
  if (rule->emptied_first) list_of(queue, *rule->emptied_first).clear();
  if (rule->newest_only) target.clear();
  target.push_back(std::move(command));
  return SUCCESS;
}

std::optional<std::vector<uint8_t>> p2p_pop_sending_cmd(sending_queue& queue) {
  for (auto& list : queue) {
    if (list.empty()) continue;
    std::vector<uint8_t> first = std::move(list.front());
    list.pop_front();
    return first;
  }
  return std::nullopt;
}

}  // namespace dravex
