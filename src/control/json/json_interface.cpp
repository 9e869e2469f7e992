// How one request text becomes one call of a command handler, and its reply a text.
#include "control/json/json_interface.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "control/json/json_value.h"
#include "platform/text/url_coding.h"

namespace dravex {
namespace {

// Decodes and parses a request, turns its first key into a command number and calls that entry of
// the table. A combined call passes through the same dispatch once for each request in its array,
// then joins the replies or adds up the room they would need. The one thing kept between calls is
// the host's callback for command 16, held in an atomic.
constexpr std::string_view COMBINED_HEAD = "[0";
constexpr std::string_view COMBINED_SEPARATOR = ", ";
constexpr std::string_view COMBINED_END = "]";
constexpr std::string_view SILENT_REPLY = "[0]";
// The bytes around the joined replies: two for "[0", one for "]" and one for the terminator.
constexpr uint64_t COMBINED_FRAME = 4;

std::atomic<show_all_tasks_callback> g_show_all_tasks_callback{nullptr};

// As the C library's atoi, which clients rely on: " 7" and "7x" name command 7, a name without digits
// names command 0. Answers the index as unsigned, so that "-1" names no command.
uint64_t command_index(std::string_view key) {
  size_t at = key.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string_view::npos) return 0;
  bool negative = false;
  if (key[at] == '+' || key[at] == '-') negative = key[at++] == '-';
  uint64_t value = 0;
  // Stopping once the value reaches the command count keeps long numbers from overflowing: "99999"
  // ends at 99, which already names no command.
  for (; at < key.size() && key[at] >= '0' && key[at] <= '9' && value < JSON_COMMAND_COUNT; ++at) {
    value = value * 10 + static_cast<uint64_t>(key[at] - '0');
  }
  // "-0" still names command 0, as it does with atoi.
  return negative && value != 0 ? UINT64_MAX : value;
}

size_t text_length(std::span<const char> reply) {
  return static_cast<size_t>(std::find(reply.begin(), reply.end(), '\0') - reply.begin());
}

}  // namespace

result mc_call_json_func(std::string_view key, json_object* args, std::span<char> reply, uint32_t& length) {
  const uint64_t index = command_index(key);
  if (index >= JSON_COMMAND_COUNT) return JSON_UNKNOWN_COMMAND;
  return json_command_table()[index](args, reply, length);
}

result mc_json_call(std::string_view request, std::span<char> reply, uint32_t& length) {
  return guarded([&] {
    // Clients encode twice, and an escape inside a JSON string is decoded by the second pass.
    const std::string decoded = url_object_decode_ex(url_object_decode_ex(request));
    // This value must live until the handler has returned, because the key and the arguments are
    // taken out of it.
    json_value parsed;
    DRAVEX_TRY(mc_json_parse(decoded, parsed));
    std::string_view key;
    json_object* args = nullptr;
    DRAVEX_TRY(mc_json_obj_get_head_key_and_value(parsed.get(), key, args));
    return mc_call_json_func(key, args, reply, length);
  });
}

result mc_combine_call(json_object* args, std::span<char> reply, uint32_t& length) {
  if (!is_array(args)) return mc_return_json_result(JSON_BAD_ARGUMENT, reply, length);
  const size_t capacity = std::min<size_t>(length, reply.size());
  std::string joined{COMBINED_HEAD};
  uint64_t needed = COMBINED_FRAME;
  bool overflow = capacity < COMBINED_HEAD.size() + 1;
  // Requests run in order as they are read, so an error reply for a later one does not undo those
  // before it. An empty array answers "[0]".
  for (size_t index = 0; index < array_size(args); ++index) {
    std::string_view key;
    json_object* request = nullptr;
    if (mc_json_obj_get_head_key_and_value(json_object_array_get_idx(args, index), key, request) != SUCCESS) {
      return mc_return_json_result(FAILURE, reply, length);
    }
    if (command_index(key) >= JSON_COMMAND_COUNT)
      return mc_return_json_result(JSON_UNKNOWN_COMMAND, reply, length);

    const size_t used = joined.size() + COMBINED_SEPARATOR.size();
    // After the first overflow the scratch has no room. The remaining commands still run, and
    // their replies are then only measured.
    std::vector<char> scratch(overflow || used >= capacity ? 0 : capacity - used, '\0');
    auto room = static_cast<uint32_t>(scratch.size());
    const result ran = mc_call_json_func(key, request, scratch, room);
    if (ran == JSON_REPLY_TOO_SMALL) {
      overflow = true;
      // Relies on a handler that found too little room having put the size it needs into `room`.
      needed += room + COMBINED_SEPARATOR.size();
      continue;
    }
    if (ran != SUCCESS) return mc_return_json_result(ran, reply, length);
    // A command that answers nothing still takes its place in the array.
    std::string_view text{scratch.data(), text_length(scratch)};
    if (text.empty()) text = SILENT_REPLY;
    needed += text.size() + COMBINED_SEPARATOR.size();
    // With joined at "[0", used is 4. A reply "[0]" then needs 4 + 3 + 1 + 1 = 9 bytes, which is
    // "[0, [0]]" and its terminator; `needed` reaches the same 9 as 4 + 3 + 2.
    if (used + text.size() + COMBINED_END.size() + 1 > capacity) overflow = true;
    if (!overflow) joined.append(COMBINED_SEPARATOR).append(text);
  }
  if (!overflow && joined.size() + COMBINED_END.size() + 1 <= capacity) {
    joined.append(COMBINED_END);
    return write_reply(joined, reply, length);
  }
  if (!reply.empty()) reply[0] = '\0';
  // The caller learns the room to bring, but its commands have already run, and sending the
  // request again runs them a second time.
  length = static_cast<uint32_t>(needed);
  return JSON_REPLY_TOO_SMALL;
}

void mc_set_show_all_tasks_callback(show_all_tasks_callback callback) {
  g_show_all_tasks_callback.store(callback);
}

show_all_tasks_callback mc_show_all_tasks_callback() {
  return g_show_all_tasks_callback.load();
}

void mc_module_init() {}

void mc_module_exit() {}

}  // namespace dravex
