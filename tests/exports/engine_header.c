/* A host of the engine alone includes engine.h and nothing else: it must find there every call of the
 * engine with the records, slots and codes that the calls take and answer. This unit fails to build
 * otherwise. */
#include <dravex/engine.h>

/* One name of each header that engine.h promises. */
_Static_assert(sizeof(torrent_seed_info) > 0 && sizeof(og_ed2k_link_info) > 0, "formats.h");
_Static_assert(sizeof(mini_http_request) > 0 && MINI_HTTP_FINISHED != 0, "mini_http.h");
_Static_assert(DRAVEX_SLOT_COUNT > 0 && sizeof(dravex_open_fn) > 0, "platform.h");
_Static_assert(sizeof(og_task_info) > 0 && sizeof(task_hsc_info) > 0, "engine_tasks.h, engine_services.h");
_Static_assert(DRAVEX_TM_ERR_INVALID_PARAMETER == 4112, "result_codes.h");

/* The calls too, with their argument types: a missing declaration would be an implicit one, which C11
 * refuses. */
uint32_t (*const engine_header_seed_info)(const char*, torrent_seed_info**) = og_get_torrent_seed_info;
uint32_t (*const engine_header_http_get)(const struct mini_http_request*, uint32_t*) = og_http_get;
uint32_t (*const engine_header_os_init)(const char*) = og_os_init;
