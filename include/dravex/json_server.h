/* The local JSON-over-HTTP server, which the host starts and stops. It listens on 127.0.0.1 alone, serves
 * only requests that name this machine in their Host field (or name none), and has no login: every program
 * of this machine that reaches its port can create, start and destroy downloads, and so write and delete
 * files with the host's rights. */
#ifndef DRAVEX_JSON_SERVER_H
#define DRAVEX_JSON_SERVER_H

#include <stdint.h>

#include <dravex/export.h>

/* Answers once the listener listens: 0, also when it listened already, else the thread's error or the error
 * of its bind or listen. The listener binds once the manager is up: the port setting or one of the next 299,
 * else any free port, and writes the port into the setting. Before the manager is up it answers 0 at once,
 * and a start after quib_init answers once the listener listens. */
DRAVEX_API uint32_t json_server_start(void);

/* Ends the listener without waiting for it, also one that still waits for the manager: 0, or -1 when no
 * listener runs. */
DRAVEX_API int32_t json_server_close(void);

#endif
