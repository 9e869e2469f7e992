// The host's calls on torrents, ed2k links, small HTTP transfers, names from URLs and JSON commands.
#include <cstdio>
#include <cstring>
#include <string>

#include <dravex/manager.h>

#include "api/api_frame.h"
#include "formats/seed_info.h"
#include "manager/control_hooks.h"
#include "manager/engine_wrappers.h"
#include "manager/mini_tasks.h"
#include "manager/task_kinds.h"
#include "manager/utilities.h"
#include "platform/os/directory.h"

using namespace dravex;

uint32_t quib_get_torrent_seed_info(const char* path, uint32_t mode, torrent_seed_info** info) {
  return manager_call([&] {
    if (path == nullptr || path[0] == '\0' || std::strlen(path) >= SEED_PATH_LIMIT || !ka_file_exist(path) ||
        info == nullptr)
      return INVALID_ARGUMENT;
    return zo_post_function([&] { return tp_get_seed_info(manager_tp_module(), path, mode, *info); });
  });
}

uint32_t quib_release_torrent_seed_info(torrent_seed_info* info) {
  return manager_call([&] {
    if (info == nullptr) return INVALID_ARGUMENT;
    tp_release_seed_info(info);
    return SUCCESS;
  });
}

uint32_t ogm_extract_ed2k_url(const char* link, og_ed2k_link_info* info) {
  return manager_call([&] {
    if (link == nullptr || info == nullptr) return INVALID_ARGUMENT;
    *info = {};
    return zo_post_function([&] { return iog_extract_ed2k_url(link, info); });
  });
}

uint32_t ogm_get_mini_file_from_url(ogm_mini_file_param* param) {
  return manager_call([&] {
    return param == nullptr ? INVALID_ARGUMENT
                            : zo_post_function([&] { return zo_get_mini_file_from_url(*param, false); });
  });
}

uint32_t ogm_post_mini_file_to_url(ogm_mini_file_param* param) {
  return manager_call([&] {
    return param == nullptr ? INVALID_ARGUMENT
                            : zo_post_function([&] { return zo_get_mini_file_from_url(*param, true); });
  });
}

uint32_t ogm_cancel_mini_task(uint32_t job_id) {
  return posted_call([&] { return zo_cancel_mini_task(job_id); });
}

uint32_t quib_http_get(const quib_http_get_param* param, uint32_t* job_id) {
  return checked_posted_call(param != nullptr && job_id != nullptr,
                             [&] { return zo_http_get(*param, *job_id); });
}

uint32_t quib_http_get_file(const quib_http_get_file_param* param, uint32_t* job_id) {
  // The callback is the only way that the host hears of the job's end.
  return checked_posted_call(param != nullptr && job_id != nullptr && param->callback != nullptr,
                             [&] { return zo_http_get_file(*param, *job_id); });
}

uint32_t quib_http_get_file_percent(uint32_t job_id, uint32_t* percent) {
  return checked_posted_call(percent != nullptr,
                             [&] { return zo_http_get_mini_file_percent(job_id, *percent); });
}

uint32_t ogm_http_post(const ogm_http_post_param* param, uint32_t* job_id) {
  return checked_posted_call(param != nullptr && job_id != nullptr,
                             [&] { return zo_http_post(*param, *job_id); });
}

uint32_t quib_http_cancel(uint32_t job_id) {
  return posted_call([&] { return zo_cancel_mini_task(job_id); });
}

const char* quib_get_http_header_value(const mini_http_header* header, uint32_t field) {
  thread_local std::array<char, 32> number{};
  if (header == nullptr) return nullptr;
  const auto text = [](const auto& array) -> const char* { return array[0] == '\0' ? nullptr : array; };
  switch (field) {
    case 0: std::snprintf(number.data(), number.size(), "%u", header->status); return number.data();
    case 1: return text(header->last_modified);
    case 2: return text(header->cookie);
    case 3: return text(header->content_encoding);
    case 4:
      std::snprintf(number.data(), number.size(), "%llu", static_cast<unsigned long long>(header->length));
      return number.data();
    default: return nullptr;
  }
}

uint32_t ogm_get_file_name_and_size_from_url(const char* url, uint32_t url_length, char* name,
                                             uint32_t* name_length, uint64_t* size) {
  return guarded([&]() -> result {
    if (name_length != nullptr) {
      const auto derived =
          url == nullptr ? std::nullopt : zo_get_file_name_from_url({url, strnlen(url, url_length)});
      if (!derived || derived->empty()) return INVALID_FILE_NAME;
      if (name == nullptr || *name_length <= derived->size()) {
        *name_length = static_cast<uint32_t>(derived->size() + 1);
        return NOT_ENOUGH_BUFFER;
      }
      std::memset(name, 0, *name_length);
      derived->copy(name, derived->size());
      *name_length = static_cast<uint32_t>(derived->size());
    }
    if (size != nullptr) {
      *size = 0;
      return KA_INVALID_FILE_SIZE;
    }
    return SUCCESS;
  });
}

uint32_t ogm_mc_json_call(const char* request, char* reply, uint32_t* reply_length) {
  return manager_call([&] {
    if (request == nullptr || reply == nullptr || reply_length == nullptr) return INVALID_ARGUMENT;
    return zo_post_function(
        [&] { return call_hook(manager_control_hooks().json_call, request, reply, reply_length); });
  });
}

// Nothing starts the remote-control client from outside: these only tell whether the manager is up.
int32_t ogm_remote_control_start(void) {
  return manager_mode_up() ? 0 : -1;
}

int32_t ogm_remote_control_stop(void) {
  return manager_mode_up() ? 0 : -1;
}
