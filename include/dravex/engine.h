/* The engine interface: the calls that drive the download core directly.
 *
 * A call answers 0 or a code of result_codes.h unless its comment says otherwise. It answers DRAVEX_FAILURE
 * while the engine is not started, and the critical error while there is one. Lengths leave out the
 * terminating zero. Any thread may call, but no callback of the engine's (a small HTTP job's): those run on
 * the engine's own thread, and the call would wait for itself. The manager's callbacks may. */
#ifndef DRAVEX_ENGINE_H
#define DRAVEX_ENGINE_H

#include <stdint.h>

/* Everything that a host of the engine alone needs: the calls of the other engine headers, and the records,
 * slots and codes that they take and answer. */
#include <dravex/engine_services.h>
#include <dravex/engine_tasks.h>
#include <dravex/engine_vod.h>
#include <dravex/export.h>
#include <dravex/formats.h>
#include <dravex/mini_http.h>
#include <dravex/platform.h>
#include <dravex/result_codes.h>

/* Life cycle */

/* Starts the engine, and the platform layer unless og_os_init has. `unused` is not read. */
DRAVEX_API uint32_t og_init(uint32_t unused);

/* Stops and deletes every task, waits until their files are closed and stops the engine. Unfinished
 * downloads can be continued later. It is also the only way out of a critical error. */
DRAVEX_API uint32_t og_uninit(void);

/* Before og_init only. */
DRAVEX_API uint32_t og_set_log_conf_path(const char* path);

/* The engine's fatal error, or 0. */
DRAVEX_API uint32_t og_check_critical_error(void);

/* 1 while the engine runs, else 0. */
DRAVEX_API uint32_t og_check_running(void);

/* Stops and deletes every task and ends the small HTTP jobs. */
DRAVEX_API void og_clear_tasks(void);

/* The engine joins no peer network, so there is nothing to log out of: 0 while the engine runs. */
DRAVEX_API uint32_t og_logout(void);

/* Limits and speeds. The calls that answer a value answer DRAVEX_FAILURE or the critical error in its place.
 */

#define OG_MAX_TASKS 16
#define OG_MAX_TASK_CONNECTIONS 500
#define OG_NO_SPEED_LIMIT 0xFFFFFFFFu

/* How many tasks may exist at once; 5 after og_init. */
DRAVEX_API uint32_t og_set_max_tasks(uint32_t count);
DRAVEX_API uint32_t og_get_max_tasks(void);

/* A task may open a fifth of `count` connections, at least one. The getter answers that fifth. */
DRAVEX_API uint32_t og_set_max_task_connection(uint32_t count);
DRAVEX_API uint32_t og_get_max_task_connection(void);

/* In KiB/s, over all tasks; never 0. */
DRAVEX_API uint32_t og_set_limit_speed(uint32_t download, uint32_t upload);
DRAVEX_API uint32_t og_get_limit_speed(uint32_t* download, uint32_t* upload);

/* The present speed of the whole engine. */
DRAVEX_API uint32_t og_get_current_download_speed(void);
DRAVEX_API uint32_t og_get_current_upload_speed(void);

/* This machine's identifier in the peer network: 16 characters and a zero. */
DRAVEX_API uint32_t og_get_peerid(char* buffer, uint32_t size);

/* The calls below need no running engine. */

DRAVEX_API const char* og_get_version(void);
DRAVEX_API uint32_t og_get_free_disk(const char* path, uint32_t* free_kib);

/* Despite its name, the library's threads and not its tasks: stores how many threads it runs, and as many of
 * their kernel thread ids as fit. */
DRAVEX_API uint32_t og_get_task_ids(uint32_t* count, uint32_t buffer_bytes, uint32_t* thread_ids);

/* Put a function of the host in the place of a primitive of platform.h. Before og_init only. */
DRAVEX_API uint32_t og_set_customed_interface(uint32_t index, void* function);

/* The same for memory: `which` is 0 for the allocating function and 1 for the freeing one. */
DRAVEX_API uint32_t og_set_customed_interface_mem(uint32_t which, void* function);

/* Hands over the eight RSA functions that platform.h lists. */
DRAVEX_API uint32_t og_set_openssl_rsa_interface(uint32_t count, void* const* functions);

/* Stores the callback for sample hashes. No task computes one at present. */
typedef uint32_t (*og_mdzarnik_callback)(uint32_t task_id, uint32_t, uint32_t, uint32_t, uint32_t);
DRAVEX_API uint32_t og_set_mdzarnik_callback(og_mdzarnik_callback callback);

/* Answers NOT_IMPLEMENT. */
DRAVEX_API uint32_t og_set_download_record_file_path(const char* path, uint32_t path_length);

#endif
