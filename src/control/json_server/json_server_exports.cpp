// The two exports that start and close the local JSON server.
#include <dravex/json_server.h>

#include "control/json_server/json_server.h"

extern "C" uint32_t json_server_start(void) {
  return dravex::guarded([] { return dravex::json_server_start_impl(); });
}

extern "C" int32_t json_server_close(void) {
  return static_cast<int32_t>(dravex::guarded([] { return dravex::json_server_close_impl(); }));
}
