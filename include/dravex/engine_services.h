/* The engine's small HTTP jobs, command proxies, high-speed channel and offline download. engine.h has the
 * rules that all calls share. */
#ifndef DRAVEX_ENGINE_SERVICES_H
#define DRAVEX_ENGINE_SERVICES_H

#include <stdint.h>

#include <dravex/export.h>

/* Small HTTP jobs. mini_http.h has the request, which is copied. */

struct mini_http_request;

DRAVEX_API uint32_t og_http_get(const struct mini_http_request* request, uint32_t* job_id);
DRAVEX_API uint32_t og_http_post(const struct mini_http_request* request, uint32_t* job_id);
DRAVEX_API uint32_t og_http_close(uint32_t job_id);

/* Ends every job. */
DRAVEX_API uint32_t og_http_clear(void);

/* Command proxies: each sends commands to one server and keeps the replies until they are collected. */

/* The address is in network byte order. */
DRAVEX_API uint32_t og_create_cmd_proxy(uint32_t address, uint16_t port, uint32_t attribute,
                                        uint32_t* proxy_id);
DRAVEX_API uint32_t og_create_cmd_proxy_by_domain(const char* host, uint16_t port, uint32_t attribute,
                                                  uint32_t* proxy_id);
DRAVEX_API uint32_t og_cmd_proxy_send(uint32_t proxy_id, const void* command, uint32_t length);

/* The oldest reply not yet collected; id and length are 0 without one. Only a failed proxy writes `error`. */
DRAVEX_API uint32_t og_cmd_proxy_get_info(uint32_t proxy_id, uint32_t* error, uint32_t* reply_id,
                                          uint32_t* reply_length);

/* Collects that reply. */
DRAVEX_API uint32_t og_cmd_proxy_get_recv_info(uint32_t proxy_id, uint32_t reply_id, void* buffer,
                                               uint32_t capacity);
DRAVEX_API uint32_t og_cmd_proxy_close(uint32_t proxy_id);

/* High-speed channel */

enum og_hsc_state {
  OG_HSC_OFF = 0,
  OG_HSC_ASKING = 1,
  OG_HSC_ON = 2,
  OG_HSC_FAILED = 3,
  OG_HSC_SWITCHED_OFF = 4
};

#pragma pack(push, 4)
typedef struct task_hsc_info {
  uint64_t product_id;
  uint64_t sub_id;
  int32_t channel_type; /* -1 until the server has named one */
  uint32_t state;       /* og_hsc_state */
  uint32_t vip_peer_count;
  uint64_t received_bytes;
  uint32_t speed;
  int32_t error_code; /* -1 until the server has answered */
  uint32_t permitted;
  uint64_t needed_size;
  uint64_t remaining_flow; /* the account's allowance, in bytes */
  uint32_t used_before;
} task_hsc_info;
#pragma pack(pop)

/* `on` is 1 to switch the channel on, 0 to switch it off; any other value answers NOT_IMPLEMENT. The
 * channel's server is a setting whose host is blank, so no channel is granted: switching it on answers
 * HSC_NOT_PERMITTED, and off HSC_NOT_ON. */
DRAVEX_API uint32_t og_high_speed_channel_switch(uint32_t task_id, uint32_t on);

/* Like og_get_task_info, never waits for the engine's thread. */
DRAVEX_API uint32_t og_get_hsc_info(uint32_t task_id, task_hsc_info* info);

/* Kept with the task, and shown by og_get_hsc_info. */
DRAVEX_API uint32_t og_set_product_sub_id(uint32_t task_id, uint32_t product_low, uint32_t product_high,
                                          uint32_t sub_low, uint32_t sub_high);

/* A task that has used the channel before needs no new permission. */
DRAVEX_API uint32_t og_set_used_hsc_before(uint32_t task_id, uint32_t used);

/* Whether tasks switch the channel on by themselves. */
DRAVEX_API uint32_t og_auto_hsc_sw(uint32_t on);
DRAVEX_API uint32_t og_get_hsc_is_auto(uint32_t* on);

/* Offline download */

enum og_quenzo_state {
  OG_QUENZO_NONE = 0,
  OG_QUENZO_COMMITTED = 1,
  OG_QUENZO_UNDER_WAY = 2,
  OG_QUENZO_COMPLETE = 3,
  OG_QUENZO_FAILED = 4
};

#pragma pack(push, 4)
typedef struct task_quenzo_info {
  int32_t error_code; /* -1 while the service was never used */
  uint32_t state;     /* og_quenzo_state */
  uint64_t offline_task_id;
  uint32_t status;
  uint32_t progress; /* 0 to 10000 */
  uint32_t speed;
  /* What the service's reply to a commit carried, in its order. */
  uint64_t figures_0_to_4[5];
  uint32_t figure_5;
  uint64_t figures_6_to_10[5];
} task_quenzo_info;
#pragma pack(pop)

/* The offline-download service's server is a setting whose host is blank: a commit of a running task, once
 * the account is set, answers 0, and the task's record then shows the failure (12290). A server of the
 * service is given to a task with og_add_task_resource. */
DRAVEX_API uint32_t og_quenzo_set_user_info(const char* jump_key, uint32_t jump_key_length,
                                            uint32_t user_id_low, uint32_t user_id_high, uint8_t vip_level);

DRAVEX_API uint32_t og_quenzo_commit_new(uint32_t task_id);
DRAVEX_API uint32_t og_quenzo_commit_continue(uint32_t task_id, uint32_t offline_id_low,
                                              uint32_t offline_id_high);

DRAVEX_API uint32_t og_quenzo_get_info(uint32_t task_id, task_quenzo_info* info);

#endif
