/*
 * Runs the manager around each test and gives tests a way onto its thread. SetUp brings up the
 * platform layer, then the frame whose callbacks call zo_init and zo_uninit; TearDown clears the
 * manager while its thread still runs, and only then stops the frame, the engine and the platform
 * layer. json_command goes through on_manager, and element picks numbers out of the reply it
 * returns.
 */
#include "control/manager_fixture.h"

#include <array>
#include <cstring>
#include <vector>

#include <dravex/engine.h>
#include <dravex/engine_services.h>
#include <dravex/engine_tasks.h>
#include <dravex/engine_vod.h>
#include <dravex/formats.h>
#include <dravex/platform.h>
#include <json-c/json.h>

#include "control/json/json_interface.h"
#include "manager/manager_loop.h"
#include "manager/manager_start.h"

namespace dravex::test {
namespace {

// The manager names the engine's calls weakly, and a static link brings in only the engine's files that
// something names strongly.
[[maybe_unused]] const std::array<const void*, 6> ENGINE_FILES = {
    reinterpret_cast<const void*>(&og_init),
    reinterpret_cast<const void*>(&og_get_torrent_seed_info),
    reinterpret_cast<const void*>(&og_set_max_tasks),
    reinterpret_cast<const void*>(&og_http_get),
    reinterpret_cast<const void*>(&og_create_new_task_by_url),
    reinterpret_cast<const void*>(&og_set_task_no_disk)};

constexpr uint32_t REPLY_ROOM = 20480;

}  // namespace

void manager_test::SetUp() {
  ASSERT_EQ(og_os_init((state_.path() + "/log.conf").c_str()), 0U);
  const std::string directory = state_.path();
  ASSERT_EQ(zo_start_asyn_frame([directory] { return zo_init(directory); }, [] { zo_uninit(); }), SUCCESS);
}

void manager_test::TearDown() {
  ignore_result(zo_post_function([] {
    zo_clear();
    return SUCCESS;
  }));
  zo_stop_asyn_frame();
  // The engine that the manager started outlives the manager's thread, as it does in the host's stop.
  zo_force_stop_og();
  ignore_result(result{og_os_uninit()});
}

std::pair<result, std::string> manager_test::json_command(std::string_view request) {
  std::vector<char> reply(REPLY_ROOM, '\0');
  uint32_t length = REPLY_ROOM;
  const result code = on_manager([&] { return mc_json_call(request, reply, length); });
  // strnlen stops at the buffer's end, so a reply that fills all 20480 bytes without a terminator
  // is still read within bounds.
  return {code, std::string{reply.data(), strnlen(reply.data(), reply.size())}};
}

// Walks nested arrays one index at a time: path {1, 1} in [0,[7,3]] gives 3. Once a step misses,
// the position stays null for the rest of the path. A reply that does not parse and a JSON null
// also give -999.
int64_t manager_test::element(const std::string& reply, std::initializer_list<size_t> path) {
  json_object* parsed = json_tokener_parse(reply.c_str());
  json_object* at = parsed;
  for (const size_t index : path) {
    at = json_object_is_type(at, json_type_array) && index < json_object_array_length(at)
             ? json_object_array_get_idx(at, index)
             : nullptr;
  }
  const int64_t value = at == nullptr ? -999 : json_object_get_int64(at);
  // Frees the whole tree, which at only points into, so the value is read first.
  json_object_put(parsed);
  return value;
}

result manager_test::on_manager(const std::function<result()>& handler) {
  return zo_post_function(handler);
}

}  // namespace dravex::test
