/* The local JSON-over-HTTP server, which the host starts and stops. It listens on 127.0.0.1 alone, serves
 * only requests that name this machine in their Host field (or name none), and has no login: every program
 * of this machine that reaches its port can create, start and destroy downloads, and so write and delete
 * files with the host's rights. */
#ifndef DRAVEX_JSON_SERVER_H
#define DRAVEX_JSON_SERVER_H

#include <stdint.h>

#include <dravex/export.h>

/* Returns at once: 0 when the listener thread runs (also when it already ran), else the thread's error. The
 * listener binds once the manager is up: the port setting or one of the next 299, else any free port. */
DRAVEX_API uint32_t json_server_start(void);

/* Ends the listener without waiting for it, also one that still waits for the manager: 0, or -1 when no
 * listener runs. */
DRAVEX_API int32_t json_server_close(void);

#endif
