#include "origin_wait.h"

#include <stdio.h>

/* The tries come once a second from the start, so the seconds waited count them. After the last one the
 * library tries no more: it waits a minute with nothing to try, and only then fails the task. */
static uint32_t tries_made(uint32_t waited_s) {
  return waited_s < ORIGIN_TRIES ? waited_s + 1 : ORIGIN_TRIES;
}

void origin_wait_text(uint32_t waited_s, bool counts_tries, char* text, size_t size) {
  const uint32_t tries = tries_made(waited_s);
  if (!counts_tries)
    snprintf(text, size, "waiting for the server: %u s", waited_s);
  else if (waited_s >= ORIGIN_TRIES)
    snprintf(text, size, "all %d tries failed, giving up within a minute", ORIGIN_TRIES);
  else if (tries == ORIGIN_TRIES)
    snprintf(text, size, "last try: %u of %d", tries, ORIGIN_TRIES);
  else
    snprintf(text, size, "trying again: %u of %d", tries, ORIGIN_TRIES);
}

void origin_wait_short_text(uint32_t waited_s, bool counts_tries, char* text, size_t size) {
  if (!counts_tries)
    snprintf(text, size, "wait %u s", waited_s);
  else if (waited_s >= ORIGIN_TRIES)
    snprintf(text, size, "giving up");
  else
    snprintf(text, size, "retry %u/%d", tries_made(waited_s), ORIGIN_TRIES);
}
