/* The records of a small HTTP job: one GET or POST outside any download task, whose response is streamed to
 * a callback. Every event is delivered on the engine's core thread, so a callback must not call the engine
 * or wait for it. */
#ifndef DRAVEX_MINI_HTTP_H
#define DRAVEX_MINI_HTTP_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

/* A GET sees HEADER, then pairs of BUFFER_WANTED and DATA_RECEIVED, then FINISHED. A POST sees pairs of
 * POST_DATA_WANTED and DATA_SENT before those, and again after a redirect, which needs the body anew.
 * Nothing is asked for that the request itself holds. Every block and buffer that was lent comes back before
 * FINISHED, which is delivered exactly once. */
enum mini_http_event_kind {
  MINI_HTTP_HEADER = 0,
  MINI_HTTP_POST_DATA_WANTED = 1,
  MINI_HTTP_DATA_SENT = 2,
  MINI_HTTP_BUFFER_WANTED = 3,
  MINI_HTTP_DATA_RECEIVED = 4,
  MINI_HTTP_FINISHED = 5
};

#pragma pack(push, 4)
typedef struct mini_http_header {
  uint32_t status; /* 200 or 206, or else the result code with which the response failed */
  char last_modified[64];
  char cookie[256]; /* "Cookie:" and the Set-Cookie value, at most 63 characters in all */
  char content_encoding[32];
  uint64_t length; /* 0 when the server named none */
} mini_http_header;
#pragma pack(pop)

static_assert(sizeof(mini_http_header) == 364 && offsetof(mini_http_header, last_modified) == 4 &&
                  offsetof(mini_http_header, cookie) == 68 &&
                  offsetof(mini_http_header, content_encoding) == 324 &&
                  offsetof(mini_http_header, length) == 356,
              "hosts rely on this layout");

/* The members that an event does not use are zero. */
typedef struct mini_http_event {
  uint32_t job_id;
  void* user_data;
  uint32_t event; /* a mini_http_event_kind */

  /* HEADER. Valid during the callback only. */
  mini_http_header* header;

  /* POST_DATA_WANTED. Store the next block of the body and its length. */
  uint8_t** post_buffer;
  uint32_t* post_length;

  /* DATA_SENT. A block comes back, with a length of 0 when it was not sent. */
  uint8_t* sent_buffer;
  uint32_t sent_length;

  /* BUFFER_WANTED. *recv_length holds the wanted length, at most 65536. Store a buffer and its length and
   * answer 0; after any other answer the job asks again later. Data that does not fit fails the job. */
  uint8_t** recv_buffer;
  uint32_t* recv_length;

  /* DATA_RECEIVED. A buffer comes back, with a length of 0 when it is empty. Content codings such as gzip
   * are not undone. */
  uint8_t* data_buffer;
  uint32_t data_length;

  /* FINISHED. 0 only when the whole body was delivered; otherwise a result code, or -1 after a time-out or a
   * close. */
  uint32_t result;
} mini_http_event;

/* Only the answers to POST_DATA_WANTED and BUFFER_WANTED are looked at. */
typedef uint32_t (*mini_http_callback)(mini_http_event* event);

/* The texts are copied when the job starts. The two buffers are lent until an event gives them back. */
typedef struct mini_http_request {
  const char* url; /* shorter than 4096 bytes */
  uint32_t url_length;
  const char* referrer;
  uint32_t referrer_length;
  const char* cookie; /* begins with "Cookie:" */
  uint32_t cookie_length;
  uint64_t post_content_length;
  uint32_t send_gzip;   /* say that the posted body is compressed */
  uint32_t accept_gzip; /* ask for a compressed response */
  uint8_t* post_data;   /* the first block of the body, or null */
  uint32_t post_data_length;
  uint8_t* recv_buffer; /* for the first 65536 bytes of the response, or null */
  uint32_t recv_buffer_length;
  mini_http_callback callback;
  void* user_data;
  uint32_t timeout; /* seconds for the whole job; 0 means 180 */
} mini_http_request;

#endif
