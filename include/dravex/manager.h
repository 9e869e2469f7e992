/* The manager interface: a persistent task list on top of the engine, kept in a working directory.
 *
 * quib_init with a directory starts the manager on a thread of its own; without one it starts only the engine
 * of engine.h. A call answers 0 or a code of result_codes.h unless its comment says otherwise, and
 * DRAVEX_FAILURE while the manager is not started. Calls from several threads take turns on the manager's
 * thread. The host's callbacks run on that thread: a call there that would wait for the manager answers
 * DRAVEX_FAILURE at once. Texts that a getter answers stay valid until the same thread calls the same getter
 * again. The headers are C11 or C++. docs/reference/ has a page for each header, with every call's codes. */
#ifndef DRAVEX_MANAGER_H
#define DRAVEX_MANAGER_H

#include <stdint.h>

#include <dravex/export.h>
#include <dravex/manager_extras.h>
#include <dravex/manager_settings.h>
#include <dravex/manager_tasks.h>
#include <dravex/result_codes.h>

/* Life cycle */

/* With a directory of fewer than 512 bytes: the manager, loading the task list kept there. Without one
 * (null or length 0): the engine alone. ALREADY_OG_INIT while the manager runs; OGM_STATE_FOLDER_IN_USE while
 * a manager of another process works in that directory. */
DRAVEX_API uint32_t quib_init(const char* path, uint32_t length);

/* Saves the task list, stops the running tasks and the engine. Always 0. */
DRAVEX_API uint32_t quib_uninit(void);

/* The manager half of quib_init and quib_uninit: the engine, when it runs, keeps running. */
DRAVEX_API uint32_t ogm_load_tasks(const char* path, uint32_t length);
DRAVEX_API int32_t ogm_unload_tasks(void);

/* Saves and stops every task and stops the scheduler; the manager stays up but starts nothing more. */
DRAVEX_API uint32_t ogm_clear(void);

/* 1 while the engine answers, else 0. */
DRAVEX_API uint32_t ogm_is_og_running(void);

/* "1.5.1 -- " and the engine's version. */
DRAVEX_API const char* ogm_get_version(void);

/* Before quib_init only; they hand the functions on to the engine (engine.h). */
DRAVEX_API uint32_t ogm_set_customed_interface(uint32_t index, void* function);
DRAVEX_API uint32_t ogm_set_openssl_rsa_interface(uint32_t count, void* const* functions);

/* The name of a result code: "SUCCESS", a name of result_codes.h (some end in blanks or a tab), the
 * system's text for codes up to 1024, or "UNKNOWN". Constant texts; both work without quib_init. */
DRAVEX_API const char* ogm_get_error_code_description(uint32_t code);
/* The engine's own codes only. */
DRAVEX_API const char* ogm_get_og_error_code_description(uint32_t code);

#endif
