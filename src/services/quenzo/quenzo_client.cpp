// The offline-download client: its queue of packages, its connection, and the tasks it follows.
#include "services/quenzo/quenzo_client.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/connect_manager/admission.h"
#include "core/connect_manager/pipe_interface.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/address.h"
#include "platform/os/identity.h"
#include "platform/os/random.h"
#include "platform/text/charset.h"
#include "platform/text/url.h"
#include "services/hub_framing/hub_command.h"
#include "services/hub_framing/hub_request.h"
#include "transfer/ftp_data_pipe/ftp_resource.h"
#include "transfer/http_data_pipe/http_resource.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {
namespace {

constexpr uint64_t MAX_REPLY_LENGTH = 0x100000;  // with its HTTP head
constexpr size_t MAX_HEAD_LENGTH = 4096;         // a server that sends more before its blank line is broken
constexpr size_t RECEIVE_SIZE = 4096;
constexpr size_t CONTENT_ID_LENGTH = 20;
constexpr uint32_t FULL_PROGRESS = 10000;

struct quenzo_package {
  quenzo_package_type type = quenzo_package_type::QUERY;
  std::vector<uint8_t> bytes;  // the POST head and the enciphered command
  uint32_t task_id = 0;
  std::vector<uint32_t> file_indexes;  // of a sub-file query, in the order sent
  uint8_t tries = 0;
};

struct quenzo_device {
  proxy_socket socket;
  std::vector<uint8_t> received;
  std::optional<quenzo_package> current;
  std::deque<quenzo_package> queue;
  bool ready = false;
};

struct quenzo_module {
  quenzo_setting setting;
  quenzo_account account;
  bool account_valid = false;  // never cleared once set
  uint32_t sequence = 0;
  quenzo_device device;
  quenzo_task_lookup find_task;
  std::map<task_kind, quenzo_commit_builder> builders;
  std::map<uint32_t, scoped_timer> requeries;  // by task id
  std::set<uint32_t> magnet_commits;           // tasks whose commit waits for their torrent
};

quenzo_module& module() {
  static quenzo_module& state = *new quenzo_module;  // callbacks may come after exit's destructors
  return state;
}

void exec_next();
void handle_reply(quenzo_package& package, std::vector<uint8_t> reply);

void fail_task(uint32_t task_id, result code) {
  download_task* task = module().find_task ? module().find_task(task_id) : nullptr;
  if (!task) return;
  task->quenzo.error_code = static_cast<int32_t>(code);
  task->quenzo.state = quenzo_state::FAILED;
}

void end_current() {
  quenzo_device& device = module().device;
  device.current.reset();
  device.socket.close();
  device.received.clear();
  exec_next();
}

// A time-out or an unexpected reply sends the package again over a new connection, up to four tries in all.
// Then the package is dropped and the task's record keeps what the replies before it said: neither silence
// nor an answer to another command tells anything of the task.
void connect_current();
void retry_or_drop() {
  quenzo_device& device = module().device;
  device.socket.close();
  if (++device.current->tries < QUENZO_MAX_TRIES) return connect_current();
  end_current();
}

void enter_net_err(result code) {
  quenzo_device& device = module().device;
  if (!device.current) return exec_next();
  if (code == TIMED_OUT) return retry_or_drop();
  fail_task(device.current->task_id, code);
  end_current();
}

void receive_more(size_t length);

// What arrived so far, against what the head announces. Bytes beyond the reply are dropped.
void on_received() {
  quenzo_device& device = module().device;
  const std::span<const uint8_t> received = device.received;
  const std::optional<size_t> head = http_head_length(received);
  if (!head) {
    if (received.size() >= MAX_HEAD_LENGTH) return enter_net_err(QUENZO_REPLY_TOO_LARGE);
    return receive_more(0);
  }
  const std::optional<uint64_t> length = framed_reply_length(received.subspan(*head));
  if (!length) return receive_more(0);
  const uint64_t total = *head + *length;
  if (total > MAX_REPLY_LENGTH) return enter_net_err(QUENZO_REPLY_TOO_LARGE);
  if (received.size() < total) return receive_more(static_cast<size_t>(total - received.size()));

  std::vector<uint8_t> reply(received.begin() + static_cast<ptrdiff_t>(*head),
                             received.begin() + static_cast<ptrdiff_t>(total));
  device.socket.close();
  handle_reply(*device.current, std::move(reply));
}

// Zero: whatever comes next.
void receive_more(size_t length) {
  quenzo_device& device = module().device;
  auto on_bytes = [](result code, std::span<const uint8_t> bytes) {
    quenzo_device& owner = module().device;
    if (!owner.current) return exec_next();
    owner.received.insert(owner.received.end(), bytes.begin(), bytes.end());
    if (code != SUCCESS) return enter_net_err(code);
    on_received();
  };
  if (length > 0) {
    socket_proxy_recv(device.socket, length, on_bytes);
  } else {
    socket_proxy_uncomplete_recv(device.socket, RECEIVE_SIZE, on_bytes);
  }
}

void on_connected(result code) {
  quenzo_device& device = module().device;
  if (!device.current) return exec_next();
  if (code != SUCCESS) return enter_net_err(code);
  socket_proxy_send(device.socket, device.current->bytes, [](result sent) {
    quenzo_device& owner = module().device;
    if (!owner.current) return exec_next();
    if (sent != SUCCESS) return enter_net_err(sent);
    owner.received.clear();
    receive_more(0);
  });
}

void connect_current() {
  quenzo_device& device = module().device;
  device.received.clear();
  result code = socket_proxy_create(device.socket, socket_type::STREAM);
  if (code == SUCCESS) {
    code = socket_proxy_connect_by_domain(device.socket, module().setting.host, module().setting.port,
                                          on_connected);
  }
  if (code != SUCCESS) enter_net_err(code);
}

void exec_next() {
  quenzo_device& device = module().device;
  if (device.current) return;
  device.socket.close();
  if (device.queue.empty()) return;
  device.current = std::move(device.queue.front());
  device.queue.pop_front();
  connect_current();
}

void dev_commit(quenzo_package package) {
  quenzo_device& device = module().device;
  device.queue.push_back(std::move(package));
  if (!device.current) exec_next();
}

result make_package(quenzo_package_type type, uint32_t task_id, std::vector<uint8_t> command,
                    quenzo_package& package) {
  DRAVEX_TRY(aes_encrypt(command));
  const quenzo_setting& setting = module().setting;
  package = {.type = type,
             .bytes = byte_writer{}
                          .text(build_http_header(setting.host, setting.port, command.size()))
                          .bytes(command)
                          .take(),
             .task_id = task_id};
  return SUCCESS;
}

result queue_command(quenzo_package_type type, const download_task& task, std::vector<uint8_t> command,
                     std::vector<uint32_t> file_indexes = {}) {
  quenzo_package package;
  DRAVEX_TRY(make_package(type, task.id, std::move(command), package));
  package.file_indexes = std::move(file_indexes);
  dev_commit(std::move(package));
  return SUCCESS;
}

std::string peer_id() {
  std::string id;
  ignore_result(get_peerid(id));  // a placeholder serves a machine without a hardware address
  return id;
}

result queue_query(const download_task& task) {
  return queue_command(
      quenzo_package_type::QUERY, task,
      build_query_cmd(module().sequence++, module().account, task.quenzo.offline_task_id, peer_id()));
}

result queue_query_bt_main(const download_task& task) {
  return queue_command(
      quenzo_package_type::QUERY_BT_MAIN, task,
      build_query_bt_main_cmd(module().sequence++, module().account, task.quenzo.offline_task_id));
}

void start_requery(const download_task& task, bool bt_main) {
  const uint32_t task_id = task.id;
  module().requeries[task_id].start_once(QUENZO_REQUERY, [task_id, bt_main] {
    download_task* found = module().find_task ? module().find_task(task_id) : nullptr;
    if (!found) return;
    if (found->quenzo.state == quenzo_state::FAILED) {
      ++found->quenzo.requery_failures;
      return;
    }
    ignore_result(bt_main ? queue_query_bt_main(*found) : queue_query(*found));
  });
}

void stop_requery(const download_task& task) {
  module().requeries.erase(task.id);
}

uint32_t file_index_of(const download_task& task) {
  return task.kind() == task_kind::EMULE ? 0 : NO_FILE_INDEX;
}

result add_server(download_task& task, uint32_t file_index, const quenzo_download_entry& entry) {
  std::string cookie{entry.cookie};
  if (!cookie.empty() && !cookie.starts_with(COOKIE_PREFIX))
    cookie = std::string{COOKIE_PREFIX} + ' ' + cookie;
  const result code = cm_add_quenzo_server_resource(
      task.connections, file_index,
      {.url = entry.url, .referrer = entry.referrer, .cookie = cookie, .from = resource_from::quenzo});
  return code == CM_ERR_SERVER_KNOWN ? SUCCESS : code;
}

result add_peers(download_task& task, const quenzo_download_entry& entry) {
  if (entry.peer_cid.size() != CONTENT_ID_LENGTH) return SUCCESS;  // the peers would name no file
  for (const quenzo_peer_entry& peer : entry.peers) {
    const std::optional<uint32_t> address = ka_inet_aton(peer.address);
    if (!address) return ERROR_INVALID_INADDR;
    peer_source source{.peer_id = std::string{peer.peer_id},
                       .file_size = entry.file_size,
                       .capability = peer.capability,
                       .address = *address,
                       .tcp_port = peer.tcp_port,
                       .udp_port = peer.udp_port,
                       .level = 0,
                       .from = resource_from::quenzo};
    std::ranges::copy(bytes_of(entry.peer_cid), source.content_id.begin());
    ignore_result(cm_add_cdn_peer_resource(task.connections, file_index_of(task), std::move(source)));
  }
  return SUCCESS;
}

void apply_figures(quenzo_info& record, const quenzo_figures& figures) {
  std::ranges::copy(figures.first, record.figures_0_to_4.begin() + 1);
  record.figure_5 = figures.fifth;
  std::ranges::copy(figures.second, record.figures_6_to_10.begin());
  record.figures_6_to_10.back() = figures.tenth;
}

void set_failed(quenzo_info& record, result code) {
  record.error_code = static_cast<int32_t>(code);
  record.state = quenzo_state::FAILED;
}

result on_commit_new_reply(download_task& task, std::span<const uint8_t> body) {
  quenzo_commit_reply reply;
  DRAVEX_TRY(read_commit_new_reply(body, reply));
  quenzo_info& record = task.quenzo;
  record.error_code = 0;
  apply_figures(record, reply.figures);
  if (reply.entries.size() != 1) return SUCCESS;
  const quenzo_commit_entry& entry = reply.entries.front();
  if (entry.result != 0) {
    set_failed(record, static_cast<result>(entry.result));
    return SUCCESS;
  }
  record.offline_task_id = entry.offline_task_id;
  record.progress = entry.progress;
  record.state = quenzo_state::UNDER_WAY;
  return queue_query(task);
}

result on_commit_bt_reply(download_task& task, std::span<const uint8_t> body) {
  quenzo_commit_reply reply;
  DRAVEX_TRY(read_commit_bt_reply(body, reply));
  quenzo_info& record = task.quenzo;
  record.error_code = 0;
  record.state = quenzo_state::UNDER_WAY;
  apply_figures(record, reply.figures);
  record.offline_task_id = reply.offline_task_id;
  return queue_query_bt_main(task);
}

// What a status says of the record; the re-query goes on while the service works.
void apply_status(download_task& task, uint32_t status, bool bt_main) {
  quenzo_info& record = task.quenzo;
  switch (static_cast<quenzo_status>(status)) {
    case quenzo_status::PENDING:
    case quenzo_status::RUNNING: record.state = quenzo_state::UNDER_WAY; return start_requery(task, bt_main);
    case quenzo_status::COMPLETE: stop_requery(task); break;
    case quenzo_status::FAILED: record.state = quenzo_state::FAILED; break;
    case quenzo_status::GONE: record.state = quenzo_state::NONE; break;
    default: return;
  }
  record.status_word = 0;
}

// An empty list has no first entry: the service answered nothing about the task.
template <typename Entry>
const Entry* first_entry(download_task& task, uint16_t service_result, const std::vector<Entry>& entries) {
  quenzo_info& record = task.quenzo;
  if (service_result != 0) {
    set_failed(record, static_cast<result>(service_result));
    return nullptr;
  }
  if (entries.empty()) {
    set_failed(record, BUFFER_OVERFLOW);
    return nullptr;
  }
  const Entry& entry = entries.front();
  record.error_code = static_cast<int32_t>(entry.result);
  if (entry.result != 0) {
    record.state = quenzo_state::FAILED;
    record.status_word = 0;
    stop_requery(task);
    return nullptr;
  }
  record.status_word = entry.status_word;
  record.progress = std::min(entry.progress, FULL_PROGRESS);
  return &entry;
}

result on_query_reply(download_task& task, std::span<const uint8_t> body) {
  quenzo_query_reply reply;
  DRAVEX_TRY(read_query_reply(body, reply));
  const quenzo_download_entry* entry = first_entry(task, reply.result, reply.entries);
  if (!entry) return SUCCESS;
  if (entry->status == static_cast<uint32_t>(quenzo_status::COMPLETE)) {
    task.quenzo.state = quenzo_state::COMPLETE;
    ignore_result(add_server(task, file_index_of(task), *entry));
  }
  apply_status(task, entry->status, false);
  return add_peers(task, *entry);
}

result on_query_bt_main_reply(download_task& task, std::span<const uint8_t> body) {
  quenzo_bt_main_reply reply;
  DRAVEX_TRY(read_query_bt_main_reply(body, reply));
  const quenzo_bt_main_entry* entry = first_entry(task, reply.result, reply.entries);
  if (!entry) return SUCCESS;
  const bool complete = entry->status == static_cast<uint32_t>(quenzo_status::COMPLETE);
  if (complete) task.quenzo.state = quenzo_state::COMPLETE;
  apply_status(task, entry->status, true);
  return complete ? quenzo_start_query_bt_acc_files(task) : SUCCESS;
}

// The service lists only the sub-files whose copies it has among its entries: the k-th entry with a URL
// answers for the k-th index that was asked, and those beyond the indexes answer nothing.
result on_sub_files_reply(download_task& task, const quenzo_package& package, std::span<const uint8_t> body) {
  quenzo_query_reply reply;
  DRAVEX_TRY(read_query_reply(body, reply));
  if (reply.result != 0) {
    set_failed(task.quenzo, static_cast<result>(reply.result));
    return SUCCESS;
  }
  result last = SUCCESS;
  size_t served = 0;
  for (const quenzo_download_entry& entry : reply.entries) {
    if (entry.url.empty()) continue;
    if (served == package.file_indexes.size()) break;
    last = add_server(task, package.file_indexes[served++], entry);
    task.quenzo.error_code = 0;
    task.quenzo.state = quenzo_state::COMPLETE;
  }
  return last;
}

result dispatch_reply(download_task& task, const quenzo_package& package, std::span<const uint8_t> body) {
  switch (package.type) {
    case quenzo_package_type::COMMIT_NEW: return on_commit_new_reply(task, body);
    case quenzo_package_type::COMMIT_BT: return on_commit_bt_reply(task, body);
    case quenzo_package_type::QUERY: return on_query_reply(task, body);
    case quenzo_package_type::QUERY_BT_MAIN: return on_query_bt_main_reply(task, body);
    case quenzo_package_type::QUERY_BT_SUB_FILES: break;
  }
  return on_sub_files_reply(task, package, body);
}

void handle_reply(quenzo_package& package, std::vector<uint8_t> reply) {
  const result opened = aes_decrypt(reply);
  byte_reader in{reply};
  const std::optional<hub_cmd_header> header =
      opened == SUCCESS ? read_hub_cmd_header(in, hub_form::QUENZO) : std::nullopt;
  download_task* task = module().find_task ? module().find_task(package.task_id) : nullptr;
  if (!header) {
    if (task) set_failed(task->quenzo, opened == SUCCESS ? BUFFER_OVERFLOW : opened);
    return end_current();
  }
  const std::optional<uint16_t> expected = quenzo_reply_id(package.type);
  if (expected && header->command_id != *expected) return retry_or_drop();
  if (task) {
    const result code = dispatch_reply(*task, package, std::span{reply}.last(in.remaining()));
    if (code != SUCCESS) set_failed(task->quenzo, code);
  }
  end_current();
}

result check_commit(const download_task& task) {
  if (task.state != download_task_state::RUNNING) return QUENZO_TASK_NOT_RUNNING;
  if (!module().account_valid) return QUENZO_NO_ACCOUNT;
  if (!module().device.ready) module().device.ready = true;
  return SUCCESS;
}

quenzo_file_type file_type_of(const download_task& task) {
  const auto& get = task.connections.interface.functions.get_file_type;
  switch (get ? get() : file_type::unknown) {
    case file_type::unknown: return quenzo_file_type::NO_SUFFIX;
    case file_type::binary: return quenzo_file_type::BINARY;
    case file_type::other: break;
  }
  return quenzo_file_type::OTHER;
}

std::optional<std::pair<std::string, std::string>> origin_of(const download_task& task) {
  const resource* origin = task.connections.origin;
  if (!origin) return std::nullopt;
  if (origin->type == resource_type::http) {
    const auto& server = static_cast<const http_resource&>(*origin);
    return std::pair{ka_url_object_to_string(server.url), server.referrer};
  }
  if (origin->type == resource_type::ftp) {
    return std::pair{ka_url_object_to_string(static_cast<const ftp_resource&>(*origin).url), std::string{}};
  }
  return std::nullopt;
}

result build_p2sp_commit(download_task& task, std::vector<uint8_t>& command) {
  const auto origin = origin_of(task);
  if (!origin || origin->first.empty()) return QUENZO_NO_ORIGIN_URL;
  std::string name;
  if (task.functions->get_file_name && task.functions->get_file_name(task, name) != SUCCESS) name.clear();
  std::optional<std::string> gbk = ka_utf8_2_gbk(name);
  if (!gbk) return QUENZO_NAME_NOT_GBK;
  command = build_commit_new_cmd(module().sequence++, module().account,
                                 {.source = origin->first,
                                  .referrer = origin->second,
                                  .name = quenzo_item_name(*gbk),
                                  .file_size = task.file_size,
                                  .file_type = file_type_of(task)});
  return SUCCESS;
}

}  // namespace

quenzo_setting& get_quenzo_setting() {
  return module().setting;
}

result init_quenzo_module(quenzo_task_lookup lookup) {
  quenzo_module& state = module();
  state.find_task = std::move(lookup);
  state.sequence = ka_rand();
  state.device = {};
  state.device.ready = true;
  return SUCCESS;
}

void uninit_quenzo_module() {
  quenzo_module& state = module();
  state.device.queue.clear();
  state.device.current.reset();
  state.device.socket.close();
  state.device.received.clear();
  state.device.ready = false;
  state.requeries.clear();
  state.magnet_commits.clear();
  state.find_task = nullptr;
}

void quenzo_register_commit_builder(task_kind kind, quenzo_commit_builder builder) {
  if (builder) {
    module().builders[kind] = std::move(builder);
  } else {
    module().builders.erase(kind);
  }
}

result quenzo_set_user_info(std::string_view jump_key, uint64_t user_id, uint8_t vip_level) {
  if (jump_key.size() > MAX_JUMP_KEY_LENGTH) return INVALID_ARGUMENT;
  module().account = {.jump_key = std::string{jump_key}, .user_id = user_id, .vip_level = vip_level};
  module().account_valid = true;
  return SUCCESS;
}

void quenzo_forget_user_info() {
  module().account = {};
  module().account_valid = false;
}

namespace {

// A magnet task whose torrent is not whole gives no command: its commit waits, and sends nothing yet.
result build_kind_commit(download_task& task, quenzo_package_type& type, std::vector<uint8_t>& command) {
  if (task.kind() == task_kind::P2SP) return build_p2sp_commit(task, command);
  const auto builder = module().builders.find(task.kind());
  if (builder == module().builders.end()) return NOT_IMPLEMENT;
  return builder->second(task, module().sequence++, module().account, type, command);
}

void mark_committed(quenzo_info& record) {
  if (record.state != quenzo_state::NONE) return;
  record.state = quenzo_state::COMMITTED;
  record.error_code = 0;
}

}  // namespace

result quenzo_commit_new(download_task& task) {
  DRAVEX_TRY(check_commit(task));
  quenzo_info& record = task.quenzo;
  const quenzo_state before = record.state;
  if (before == quenzo_state::COMMITTED || before == quenzo_state::UNDER_WAY ||
      before == quenzo_state::COMPLETE)
    return QUENZO_ALREADY_COMMITTED;
  if (task.kind() == task_kind::BITTORRENT) return quenzo_commit_new_bt(task);

  quenzo_package_type type = quenzo_package_type::COMMIT_NEW;
  std::vector<uint8_t> command;
  DRAVEX_TRY(build_kind_commit(task, type, command));
  const result queued = queue_command(type, task, std::move(command));
  if (queued != SUCCESS) set_failed(record, queued);
  mark_committed(record);
  return SUCCESS;
}

result quenzo_commit_new_bt(download_task& task) {
  quenzo_package_type type = quenzo_package_type::COMMIT_BT;
  std::vector<uint8_t> command;
  DRAVEX_TRY(build_kind_commit(task, type, command));
  if (command.empty()) {
    module().magnet_commits.insert(task.id);
    return SUCCESS;
  }
  module().magnet_commits.erase(task.id);
  DRAVEX_TRY(queue_command(type, task, std::move(command)));
  mark_committed(task.quenzo);
  return SUCCESS;
}

bool quenzo_is_magnet_commit_pending(const download_task& task) {
  return module().magnet_commits.contains(task.id);
}

void quenzo_on_magnet_metadata(download_task& task) {
  if (!quenzo_is_magnet_commit_pending(task)) return;
  if (quenzo_commit_new_bt(task) != SUCCESS) module().magnet_commits.erase(task.id);
}

result quenzo_commit_continue(download_task& task, uint64_t offline_task_id) {
  DRAVEX_TRY(check_commit(task));
  task.quenzo.offline_task_id = offline_task_id;
  return task.kind() == task_kind::BITTORRENT ? queue_query_bt_main(task) : queue_query(task);
}

result quenzo_start_query_bt_acc_files(download_task& task) {
  std::vector<uint32_t> indexes = cm_get_bt_acc_file_idx_list(task.connections);
  if (indexes.empty()) return SUCCESS;
  std::vector<uint8_t> command = build_query_bt_sub_files_cmd(
      module().sequence++, module().account, task.quenzo.offline_task_id, indexes, peer_id());
  return queue_command(quenzo_package_type::QUERY_BT_SUB_FILES, task, std::move(command), std::move(indexes));
}

void quenzo_cancel(const download_task& task) {
  quenzo_module& state = module();
  state.requeries.erase(task.id);
  state.magnet_commits.erase(task.id);
  std::erase_if(state.device.queue,
                [&task](const quenzo_package& package) { return package.task_id == task.id; });
  if (state.device.current && state.device.current->task_id == task.id) end_current();
}

}  // namespace dravex
