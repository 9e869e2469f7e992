// The exports for small HTTP jobs, command proxies, the high-speed channel and offline download.
#include <algorithm>
#include <cstddef>
#include <span>

#include <dravex/engine.h>
#include <dravex/mini_http.h>

#include "engine/engine_call.h"
#include "engine/service_calls.h"
#include "engine/task_manager.h"
#include "engine/task_tables.h"
#include "platform/bytes.h"
#include "services/cmd_proxy/cmd_proxy.h"
#include "services/high_speed_channel/hsc.h"
#include "services/quenzo/quenzo_client.h"
#include "transfer/http_data_pipe/mini_http.h"

using namespace dravex;

// Hosts compile these records into their own code.
static_assert(sizeof(task_quenzo_info) == 112);
static_assert(offsetof(task_quenzo_info, offline_task_id) == 8);
static_assert(offsetof(task_quenzo_info, figures_0_to_4) == 28);
static_assert(offsetof(task_quenzo_info, figure_5) == 68);
static_assert(offsetof(task_quenzo_info, figures_6_to_10) == 72);
static_assert(sizeof(task_hsc_info) == 68);

namespace dravex {
namespace {

// Jobs started through the exports and not closed yet. Core thread only.
uint32_t g_mini_http_count = 0;

// What og_high_speed_channel_switch takes for `on`.
constexpr uint32_t CHANNEL_OFF = 0;
constexpr uint32_t CHANNEL_ON = 1;

}  // namespace

void reset_mini_http_count() {
  g_mini_http_count = 0;
}

}  // namespace dravex

namespace {

result check_request(const mini_http_request* request, const uint32_t* job_id) {
  const bool bad = request == nullptr || request->url == nullptr || request->url_length == 0 ||
                   request->callback == nullptr || job_id == nullptr;
  return bad ? TM_ERR_INVALID_PARAMETER : SUCCESS;
}

using http_starter = result (*)(const mini_http_request&, uint32_t&);

uint32_t start_http_job(const mini_http_request* request, uint32_t* job_id, http_starter start) {
  return engine_call([&] {
    DRAVEX_TRY(check_request(request, job_id));
    return tm_post_function([&] {
      if (!tm_exists()) return FAILURE;
      DRAVEX_TRY(start(*request, *job_id));
      ++g_mini_http_count;
      return SUCCESS;
    });
  });
}

// These work under a critical error, like the calls that clean up.
template <typename Handler>
result with_task_head(uint32_t task_id, Handler handler) {
  return started_call([&] { return post_to_task(task_id, handler); });
}

}  // namespace

uint32_t og_http_get(const mini_http_request* request, uint32_t* job_id) {
  return start_http_job(request, job_id, ka_http_get);
}

uint32_t og_http_post(const mini_http_request* request, uint32_t* job_id) {
  return start_http_job(request, job_id, ka_http_post);
}

uint32_t og_http_close(uint32_t job_id) {
  return engine_call([&] {
    if (job_id == 0) return TM_ERR_INVALID_PARAMETER;
    return tm_post_function([&] {
      if (!tm_exists()) return FAILURE;
      const result code = ka_http_close(job_id);
      if (g_mini_http_count > 0) --g_mini_http_count;
      return code;
    });
  });
}

uint32_t og_create_cmd_proxy(uint32_t address, uint16_t port, uint32_t attribute, uint32_t* proxy_id) {
  return engine_call([&] {
    if (proxy_id == nullptr) return TM_ERR_INVALID_PARAMETER;
    return tm_post_function([&] { return pm_create_cmd_proxy(address, port, attribute, *proxy_id); });
  });
}

uint32_t og_create_cmd_proxy_by_domain(const char* host, uint16_t port, uint32_t attribute,
                                       uint32_t* proxy_id) {
  return engine_call([&] {
    if (host == nullptr || proxy_id == nullptr) return TM_ERR_INVALID_PARAMETER;
    return tm_post_function([&] { return pm_create_cmd_proxy_by_domain(host, port, attribute, *proxy_id); });
  });
}

uint32_t og_cmd_proxy_send(uint32_t proxy_id, const void* command, uint32_t length) {
  return engine_call([&] {
    if (command == nullptr && length != 0) return TM_ERR_INVALID_PARAMETER;
    const std::span bytes{static_cast<const uint8_t*>(command), length};
    return tm_post_function([&] { return pm_cmd_proxy_send(proxy_id, bytes); });
  });
}

uint32_t og_cmd_proxy_get_info(uint32_t proxy_id, uint32_t* error, uint32_t* reply_id,
                               uint32_t* reply_length) {
  return engine_call([&] {
    if (error == nullptr || reply_id == nullptr || reply_length == nullptr) return TM_ERR_INVALID_PARAMETER;
    cmd_proxy_info info;
    DRAVEX_TRY(tm_post_function([&] { return pm_cmd_proxy_get_info(proxy_id, info); }));
    if (info.error != SUCCESS) *error = info.error;
    *reply_id = info.reply_id;
    *reply_length = info.reply_length;
    return SUCCESS;
  });
}

uint32_t og_cmd_proxy_get_recv_info(uint32_t proxy_id, uint32_t reply_id, void* buffer, uint32_t capacity) {
  return engine_call([&] {
    if (buffer == nullptr && capacity != 0) return TM_ERR_INVALID_PARAMETER;
    const std::span bytes{static_cast<uint8_t*>(buffer), capacity};
    return tm_post_function([&] { return pm_cmd_proxy_get_recv_info(proxy_id, reply_id, bytes); });
  });
}

uint32_t og_cmd_proxy_close(uint32_t proxy_id) {
  return engine_call([&] { return tm_post_function([&] { return pm_cmd_proxy_close(proxy_id); }); });
}

uint32_t og_high_speed_channel_switch(uint32_t task_id, uint32_t on) {
  if (on != CHANNEL_OFF && on != CHANNEL_ON) return NOT_IMPLEMENT;
  return engine_call([&] {
    return post_to_task(task_id, [&](download_task& task) {
      return on == CHANNEL_ON ? hsc_enable(task) : hsc_disable(task);
    });
  });
}

uint32_t og_get_hsc_info(uint32_t task_id, task_hsc_info* info) {
  if (info == nullptr) return INVALID_MEMORY;
  return started_call([&] {
    DRAVEX_TRY(get_critical_error(core_loop()));
    if (task_id == 0) return TM_ERR_INVALID_TASK_ID;
    return tm_get_task_hsc_info(task_id, *info);
  });
}

// The service numbers products in 32 bits; the high words are not its.
uint32_t og_set_product_sub_id(uint32_t task_id, uint32_t product_low, uint32_t /*product_high*/,
                               uint32_t sub_low, uint32_t /*sub_high*/) {
  return with_task_head(task_id, [&](download_task& task) {
    hsc_set_product_sub_id(task, product_low, sub_low);
    return SUCCESS;
  });
}

uint32_t og_set_used_hsc_before(uint32_t task_id, uint32_t used) {
  return with_task_head(task_id, [&](download_task& task) {
    task.hsc.used_before = used != 0;
    return SUCCESS;
  });
}

uint32_t og_auto_hsc_sw(uint32_t on) {
  return started_call([&] {
    return tm_post_function([&] {
      hsc_set_g_auto_enable_stat(on != 0);
      tm_for_each_task(hsc_auto_sw);
      return SUCCESS;
    });
  });
}

uint32_t og_get_hsc_is_auto(uint32_t* on) {
  if (on == nullptr) return INVALID_MEMORY;
  return started_call([&] {
    *on = hsc_get_g_auto_enable_stat() ? 1 : 0;
    return SUCCESS;
  });
}

uint32_t og_quenzo_set_user_info(const char* jump_key, uint32_t jump_key_length, uint32_t user_id_low,
                                 uint32_t user_id_high, uint8_t vip_level) {
  if (jump_key == nullptr) return INVALID_MEMORY;
  return engine_call([&] {
    return tm_post_function([&] {
      return quenzo_set_user_info({jump_key, jump_key_length}, join_words(user_id_low, user_id_high),
                                  vip_level);
    });
  });
}

uint32_t og_quenzo_commit_new(uint32_t task_id) {
  return engine_call([&] { return post_to_task(task_id, quenzo_commit_new); });
}

uint32_t og_quenzo_commit_continue(uint32_t task_id, uint32_t offline_id_low, uint32_t offline_id_high) {
  return engine_call([&] {
    return post_to_task(task_id, [&](download_task& task) {
      return quenzo_commit_continue(task, join_words(offline_id_low, offline_id_high));
    });
  });
}

uint32_t og_quenzo_get_info(uint32_t task_id, task_quenzo_info* info) {
  if (info == nullptr) return TM_ERR_INVALID_PARAMETER;
  return with_task_head(task_id, [&](download_task& task) {
    const quenzo_info& record = task.quenzo;
    *info = {.error_code = record.error_code,
             .state = static_cast<uint32_t>(record.state),
             .offline_task_id = record.offline_task_id,
             .status = record.status_word,
             .progress = record.progress,
             .speed = record.speed,
             .figure_5 = record.figure_5};
    // Element by element: the host's record is packed, and its words may lie off their alignment.
    for (size_t i = 0; i < record.figures_0_to_4.size(); ++i) {
      info->figures_0_to_4[i] = record.figures_0_to_4[i];
      info->figures_6_to_10[i] = record.figures_6_to_10[i];
    }
    return SUCCESS;
  });
}
