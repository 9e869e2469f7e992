// What all connect managers share: the limit on their resources and, when the global strategy is switched
// on, one budget of pipes for those that have run for a minute. Core thread only.
#pragma once

#include <cstdint>

#include "platform/result.h"

namespace dravex {

struct connect_manager;

// Called once a second. Fails only for the diagnostic is_slow_speed_core.
result cm_do_global_connect_dispatch();

[[nodiscard]] uint32_t cm_get_global_res_num();
[[nodiscard]] bool cm_is_global_need_more_res();

// For the connect managers themselves.
void gcm_init_struct();
void gcm_register_connect_manager(connect_manager& cm);
void gcm_unregister_connect_manager(connect_manager& cm);

}  // namespace dravex
