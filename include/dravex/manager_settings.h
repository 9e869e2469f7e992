/* The manager's settings, kept in "quib.cfg" in its working directory, the host's callbacks, and the values
 * that the engine reads on every connection. manager.h has the rules that all calls share. Speeds are in
 * KiB/s; a download limit of 0 or -1 (0xFFFFFFFF) means none, and the getters answer -1 for none.
 * docs/reference/manager_settings.md and docs/reference/callbacks.md have each call and callback. */
#ifndef DRAVEX_MANAGER_SETTINGS_H
#define DRAVEX_MANAGER_SETTINGS_H

#include <stdint.h>

#include <dravex/export.h>

struct ogm_task_info;

/* Callbacks. They run on the manager's thread and may call only the manager's reads of the task list and its
 * calls that do not wait for that thread (docs/reference/callbacks.md). */
typedef int32_t (*quib_task_state_changed_callback)(uint32_t task_id, struct ogm_task_info* info);
typedef int32_t (*quib_bt_file_status_callback)(uint32_t task_id, uint32_t file_index, uint32_t status);
/* Never called at present. */
typedef int32_t (*quib_mdzarnik_callback)(uint32_t task_id, uint32_t, uint32_t, uint32_t, uint32_t);
typedef int32_t (*ogm_network_callback)(uint32_t, uint32_t, uint32_t);
typedef int32_t (*quib_show_all_tasks_callback)(void);

/* These three may also be set before quib_init, and are kept for the process. */
DRAVEX_API uint32_t quib_set_task_state_changed_callback(quib_task_state_changed_callback callback);
DRAVEX_API uint32_t quib_set_bt_file_status_callback(quib_bt_file_status_callback callback);
DRAVEX_API uint32_t quib_set_mdzarnik_callback(quib_mdzarnik_callback callback);
/* With the manager only. The JSON server's command 16 calls this one with three arguments that its type does
 * not declare: the command's argument, the reply buffer and a uint32_t* of its room and length. */
DRAVEX_API uint32_t quib_set_show_all_tasks_callback(quib_show_all_tasks_callback callback);
/* Checks that neither pointer is null, and keeps nothing. */
DRAVEX_API uint32_t quib_plugin_set_callback_info(const void* first, const void* second);
/* With the manager only; kept and never called. */
DRAVEX_API uint32_t ogm_set_network_cnt_notify_callback(ogm_network_callback callback);

/* Paths and settings */

/* The directory, which must exist, where tasks without a path download to. */
DRAVEX_API uint32_t quib_set_download_path(const char* path, uint32_t length);
/* "./" when none is set; created when missing. */
DRAVEX_API const char* quib_get_download_path(void);
DRAVEX_API uint32_t ogm_load_default_settings(void);
/* 1 to 15 tasks at once; 5 by default. */
DRAVEX_API uint32_t quib_set_max_tasks(uint32_t count);
DRAVEX_API uint32_t quib_get_max_tasks(void);
/* Whether the tasks that waited or ran at the last stop go on at the next quib_init; off, they are paused. */
DRAVEX_API uint32_t quib_set_task_auto_start(uint32_t on);
DRAVEX_API uint32_t quib_get_task_auto_start(void);
/* The JSON server's port; 11500 by default. */
DRAVEX_API uint32_t ogm_set_http_server_port(uint32_t port);
DRAVEX_API uint32_t ogm_get_http_server_port(uint32_t* port);
/* Keys and values are single lines: a line break answers INVALID_ARGUMENT. */
DRAVEX_API uint32_t ogm_settings_set_bool_item(const char* key, uint32_t value);
DRAVEX_API uint32_t ogm_settings_get_bool_item(const char* key, uint32_t* value);
/* These four keep and answer nothing. */
DRAVEX_API uint32_t ogm_settings_set_str_item(const char* key, const char* value);
DRAVEX_API uint32_t ogm_settings_get_str_item(const char* key, char* value);
DRAVEX_API uint32_t ogm_settings_get_int_item(const char* key, int32_t* value);
DRAVEX_API uint32_t ogm_settings_set_int_item(const char* key, int32_t value);
DRAVEX_API uint32_t ogm_set_default_encoding_mode(uint32_t mode);
DRAVEX_API uint32_t ogm_get_default_encoding_mode(void);
DRAVEX_API uint32_t ogm_set_download_piece_size(uint32_t size);
DRAVEX_API uint32_t ogm_get_download_piece_size(void);
DRAVEX_API uint32_t ogm_set_ui_version(const char* version);
DRAVEX_API uint32_t ogm_set_prompt_tone_mode(uint32_t mode);
DRAVEX_API uint32_t ogm_get_prompt_tone_mode(void);
DRAVEX_API uint32_t ogm_set_p2p_mode(uint32_t mode);
DRAVEX_API uint32_t ogm_get_p2p_mode(void);

/* Speed limits and connections */

/* Over all tasks; 0 and -1 lift the limit. Kept in quib.cfg for later runs, and given to the engine at each
 * of its starts. A running engine takes it at once, with no upload limit beside it. */
DRAVEX_API uint32_t quib_set_download_limit_speed(uint32_t kib_per_second);
/* -1 for none. */
DRAVEX_API uint32_t quib_get_download_limit_speed(void);
/* Not kept: the engine forgets it when it restarts. */
DRAVEX_API uint32_t ogm_set_upload_limit_speed(uint32_t kib_per_second);
DRAVEX_API uint32_t ogm_get_upload_limit_speed(void);
/* 50 KiB/s each way while on. */
DRAVEX_API uint32_t quib_set_auto_limit_speed(uint32_t on);
DRAVEX_API uint32_t ogm_get_auto_limit_speed(void);
/* 1 to 200; not kept. */
DRAVEX_API uint32_t ogm_set_max_task_connection(uint32_t count);
DRAVEX_API uint32_t ogm_get_max_task_connection(void);

/* Network. Nothing reports the network's state: these answer NOT_IMPLEMENT or fixed values. */

DRAVEX_API uint32_t ogm_init_network(uint32_t mode);
DRAVEX_API uint32_t ogm_uninit_network(void);
DRAVEX_API uint32_t ogm_get_network_status(void);
DRAVEX_API uint32_t ogm_get_network_iap(uint32_t* iap);
DRAVEX_API uint32_t ogm_get_network_iap_from_ui(uint32_t* iap);
DRAVEX_API const char* ogm_get_network_iap_name(void);
DRAVEX_API uint32_t ogm_get_network_flow(void);
DRAVEX_API const char* ogm_get_peerid(void);
DRAVEX_API uint32_t ogm_user_set_network(uint32_t ok);

/* The HTTP proxy for every connection by host name, FTP included, once the engine has looked the name up
 * itself (a name that only the proxy could resolve never reaches it); and the browser version that requests
 * announce. Both work without quib_init and apply from the next connection on. The host is a dotted IPv4
 * address; up to 127 bytes of it and 63 of the token are kept. */
DRAVEX_API uint32_t quib_set_proxy_info(uint32_t use_proxy, const char* host, uint32_t port,
                                        const char* token);
/* Up to 19 bytes are kept. */
DRAVEX_API void quib_set_browser_version(const char* version);

#endif
