/* What the progress line says of a download whose origin gives it nothing yet, from how long it has waited.
 * Its own file, so that the wording of each second of the wait can be checked without waiting for it. */
#ifndef DRAVEX_GET_ORIGIN_WAIT_H
#define DRAVEX_GET_ORIGIN_WAIT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's own value: the tries that a dead origin gets, once a second. */
enum { ORIGIN_TRIES = 101 };

/* The long form, "trying again: 7 of 101", and the short one, "retry 7/101", for a task that has waited
 * `waited_s` seconds without a byte or a connection. An FTP server that refuses the login is tried less
 * often, so its tries do not follow from the seconds: `counts_tries` false gives the seconds alone,
 * "waiting for the server: 7 s" and "wait 7 s". */
void origin_wait_text(uint32_t waited_s, bool counts_tries, char* text, size_t size);
void origin_wait_short_text(uint32_t waited_s, bool counts_tries, char* text, size_t size);

#ifdef __cplusplus
}
#endif

#endif
