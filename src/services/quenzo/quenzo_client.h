// The offline-download client: it hands a task to the service of the user's account, follows the service's
// progress, and adds the service's copy of the file to the task as a server of its own. One package at a
// time over one connection, first in first out. The service's host is a setting that holds a blank as
// shipped, so each package fails at its connect and the task's record shows that. Core thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download_task/download_task.h"
#include "platform/result.h"
#include "services/quenzo/quenzo_commands.h"

namespace dravex {

inline constexpr std::chrono::seconds QUENZO_REQUERY{5};
inline constexpr uint8_t QUENZO_MAX_TRIES = 4;

struct quenzo_setting {
  std::string host = " ";
  uint16_t port = 80;
};

[[nodiscard]] quenzo_setting& get_quenzo_setting();

// Finds a listed task by id; the client keeps ids, never tasks, so that a task may go at any time.
using quenzo_task_lookup = std::function<download_task*(uint32_t task_id)>;

// The plain commit command of a kind other than P2SP. A kind whose module gave none answers NOT_IMPLEMENT.
// A magnet task whose torrent is not there yet gives an empty command: its commit waits for the torrent.
using quenzo_commit_builder =
    std::function<result(download_task& task, uint32_t sequence, const quenzo_account& account,
                         quenzo_package_type& type, std::vector<uint8_t>& command)>;

result init_quenzo_module(quenzo_task_lookup lookup);
void uninit_quenzo_module();

void quenzo_register_commit_builder(task_kind kind, quenzo_commit_builder builder);

// INVALID_ARGUMENT for a jump key over MAX_JUMP_KEY_LENGTH bytes, and the account stays as it was.
result quenzo_set_user_info(std::string_view jump_key, uint64_t user_id, uint8_t vip_level);
// The account lives as long as the process: a host sets it once, and engine restarts keep it. A process that
// must start again without one (a test) forgets it here.
void quenzo_forget_user_info();

// Answers SUCCESS also when the package then fails: the task's record tells.
result quenzo_commit_new(download_task& task);
result quenzo_commit_continue(download_task& task, uint64_t offline_task_id);

// The BitTorrent commit alone: queueing errors are answered and leave the record as it was.
result quenzo_commit_new_bt(download_task& task);

// Whether a commit of the magnet task waits for its torrent.
[[nodiscard]] bool quenzo_is_magnet_commit_pending(const download_task& task);

// For the BitTorrent task, once a magnet's torrent is whole: sends the commit that waited for it, if any.
void quenzo_on_magnet_metadata(download_task& task);

// The sub-files of a torrent whose offline copies the task fetches.
result quenzo_start_query_bt_acc_files(download_task& task);

// Forgets the task's packages and its re-query.
void quenzo_cancel(const download_task& task);

}  // namespace dravex
