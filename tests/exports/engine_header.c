/* A host of the engine alone includes engine.h and nothing else: it must find there every call of the
 * engine with the records, slots and codes that the calls take and answer. This unit fails to build
 * otherwise: a missing declaration would be an implicit one, which C11 refuses. */
#include <dravex/engine.h>

/* A call of each header that engine.h promises, with the records of its arguments. */
uint32_t (*const engine_header_seed_info)(const char*, torrent_seed_info**) = og_get_torrent_seed_info;
uint32_t (*const engine_header_ed2k_link)(const char*, og_ed2k_link_info*) = og_extract_ed2k_url;
uint32_t (*const engine_header_http_get)(const mini_http_request*, uint32_t*) = og_http_get;
uint32_t (*const engine_header_task_info)(uint32_t, og_task_info*) = og_get_task_info;
uint32_t (*const engine_header_channel)(uint32_t, task_hsc_info*) = og_get_hsc_info;
uint32_t (*const engine_header_os_init)(const char*) = og_os_init;

/* And the constants that a host passes and compares. */
_Static_assert(DRAVEX_SLOT_COUNT == 25 && MINI_HTTP_FINISHED == 5, "platform.h, mini_http.h");
_Static_assert(DRAVEX_TM_ERR_INVALID_PARAMETER == 4112, "result_codes.h");
