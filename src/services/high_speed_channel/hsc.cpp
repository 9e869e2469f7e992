#include "services/high_speed_channel/hsc.h"

#include <atomic>

#include "core/connect_manager/admission.h"

namespace dravex {
namespace {

struct hsc_module {
  hsc_setting setting;
  std::atomic<bool> auto_enable{false};
};

hsc_module& module() {
  static hsc_module& state = *new hsc_module;
  return state;
}

void channel_on(download_task& task) {
  task.hsc.state = hsc_state::ON;
  cm_enable_high_speed_channel(task.connections);
  ignore_result(cm_update_cdn_pipes(task.connections));
}

// Asks the channel server for the task's permission. The request's client is not part of this engine.
result submit_for(download_task& /*task*/) {
  return NOT_IMPLEMENT;
}

}  // namespace

hsc_setting& get_hsc_setting() {
  return module().setting;
}

result hsc_pq_init_module() {
  module().setting = {};
  module().auto_enable = false;
  return SUCCESS;
}

void hsc_pq_uninit_module() {
  module().auto_enable = false;
}

void hsc_init_info(hsc_info& info) {
  info = {};
  info.enabled = module().auto_enable;
}

result hsc_enable(download_task& task) {
  hsc_info& hsc = task.hsc;
  if (!hsc.permitted) return HSC_NOT_PERMITTED;
  hsc.enabled = true;
  if (hsc.state == hsc_state::ON) return HSC_ALREADY_ON;
  if (hsc.state == hsc_state::ASKING) return HSC_SUBMITTING;
  if (hsc.used_before || hsc.state == hsc_state::SWITCHED_OFF) {
    channel_on(task);
    return SUCCESS;
  }
  return submit_for(task);
}

result hsc_disable(download_task& task) {
  hsc_info& hsc = task.hsc;
  hsc.enabled = false;
  if (hsc.state == hsc_state::ON) {
    hsc.state = hsc_state::SWITCHED_OFF;
    cm_disable_high_speed_channel(task.connections);
    ignore_result(cm_update_cdn_pipes(task.connections));
    return SUCCESS;
  }
  hsc.state = hsc_state::OFF;
  if (task.connections.cdn.high_speed_channel) cm_disable_high_speed_channel(task.connections);
  return HSC_NOT_ON;
}

void hsc_set_product_sub_id(download_task& task, uint32_t product_id, uint32_t sub_id) {
  task.hsc.product_id = product_id;
  task.hsc.sub_id = sub_id;
}

void hsc_set_g_auto_enable_stat(bool on) {
  module().auto_enable = on;
}

bool hsc_get_g_auto_enable_stat() {
  return module().auto_enable;
}

void hsc_auto_sw(download_task& task) {
  task.hsc.enabled = module().auto_enable;
}

void hsc_handle_auto_enable(download_task& task) {
  hsc_info& hsc = task.hsc;
  constexpr uint8_t BOTH = HSC_QUERY_SAID_YES | HSC_VIP_HUB_HAS_PEERS;
  if ((hsc.flags & BOTH) != BOTH) return;
  hsc.permitted = true;
  if (hsc.used_before && hsc.state != hsc_state::SWITCHED_OFF) {
    hsc.state = hsc_state::ON;
    hsc.enabled = true;
  }
  if (!hsc.enabled) return;
  if (hsc.state != hsc_state::OFF && !hsc.force_submit) {
    if (hsc.state == hsc_state::ON && !task.connections.cdn.high_speed_channel) channel_on(task);
    return;
  }
  ignore_result(submit_for(task));
}

void hsc_set_vip_peer_count(download_task& task, uint32_t count) {
  hsc_info& hsc = task.hsc;
  hsc.vip_peer_count = count;
  if (count == 0) return;
  if (hsc.flags & HSC_QUERY_SAID_YES) hsc.permitted = true;
  hsc.flags |= HSC_VIP_HUB_HAS_PEERS;
}

result hsc_close(download_task& /*task*/) {
  return SUCCESS;  // no request of the task can be outstanding while none is ever sent
}

bool hsc_pq_is_hsc_available(const download_task& task) {
  return task.hsc.state == hsc_state::ON && task.hsc.permitted;
}

}  // namespace dravex
