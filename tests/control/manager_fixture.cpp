#include "control/manager_fixture.h"

#include <array>

#include <dravex/engine.h>
#include <dravex/engine_services.h>
#include <dravex/engine_tasks.h>
#include <dravex/engine_vod.h>
#include <dravex/formats.h>
#include <dravex/platform.h>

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
  ignore_result(result{og_os_uninit()});
}

result manager_test::on_manager(const std::function<result()>& handler) {
  return zo_post_function(handler);
}

}  // namespace dravex::test
