// The remote-control commands: the head, the record writers and readers, and each command's builder and
// parser.
#include "control/remote_control/rc_commands.h"

#include <atomic>

namespace dravex {
namespace {

// Field capacities of the receiving records.
constexpr size_t URL_LIMIT = 2047;
constexpr size_t REFERRER_LIMIT = 4095;
constexpr size_t NAME_LIMIT = 511;
constexpr size_t DIRECTORY_LIMIT = 511;
constexpr size_t SHORT_FIELD_LIMIT = 20;
constexpr size_t SHOP_TEXT_LIMIT = 48;
constexpr size_t MESSAGE_LIMIT = 32;
constexpr size_t BIND_CODE_LIMIT = 16;
constexpr size_t BIND_ID_LIMIT = 20;
constexpr size_t BIND_NAME_LIMIT = 32;
constexpr size_t OPAQUE_LIMIT = 255;
constexpr size_t BOX_DIRECTORY_LIMIT = 512;
constexpr size_t BT_TITLE_LIMIT = 512;
constexpr size_t BT_LONG_TEXT_LIMIT = 4096;
constexpr size_t BT_DIRECTORY_LIMIT = 512;
constexpr size_t BT_SECOND_TITLE_LIMIT = 503;
constexpr size_t BT_SECOND_DIRECTORY_LIMIT = 511;
constexpr size_t BT_FILE_NAME_LIMIT = 512;
constexpr size_t MIN_FILE_RECORD = 90;  // its length word and the fixed fields
constexpr size_t ID_BYTES = 8;
constexpr size_t RESULT_ITEM_FIXED = 16;  // task id, code and text length after the item's length word
constexpr size_t BOX_ITEM_FIXED = 12;     // directory length and free space after the item's length word

std::atomic<uint32_t> g_rc_seq{0};

// A text travels as its length and its bytes; one that does not fit its field travels empty.
void put_text(byte_writer& out, std::string_view text, size_t capacity) {
  if (text.size() > capacity) text = {};
  out.le32(static_cast<uint32_t>(text.size())).text(text);
}

void put_zero_words(byte_writer& out, size_t count) {
  out.zeros(count * sizeof(uint32_t));
}

// A block that starts with its own u32 length.
template <typename Body>
void put_sized(byte_writer& out, Body&& body) {
  byte_writer inner;
  body(inner);
  out.le32(static_cast<uint32_t>(inner.size())).bytes(inner.written());
}

std::vector<uint8_t> finish(rc_command command, const byte_writer& body) {
  byte_writer out;
  out.le32(RC_VERSION)
      .le32(rc_next_sequence())
      .le32(static_cast<uint32_t>(RC_HEAD_LENGTH - RC_LENGTH_BASE + body.size()))
      .le32(0)
      .le16(0)
      .le16(static_cast<uint16_t>(command))
      .bytes(body.written());
  return out.take();
}

result finish_into(rc_command command, const byte_writer& body, std::vector<uint8_t>& out) {
  DRAVEX_TRY(body.status());
  out = finish(command, body);
  return SUCCESS;
}

// Reads fields and keeps the first failure: a short command, or a field longer than its capacity.
class field_reader {
 public:
  explicit field_reader(std::span<const uint8_t> bytes) : in_{bytes} {}

  byte_reader& in() { return in_; }

  void text(std::string& out, size_t capacity, result too_long = BUFFER_OVERFLOW) {
    const uint32_t length = in_.le32();
    if (!good()) return;
    if (length > capacity) {
      error_ = too_long;
      return;
    }
    out = in_.text(length);
  }

  void fail(result code) {
    if (error_ == SUCCESS) error_ = code;
  }
  [[nodiscard]] bool good() const { return error_ == SUCCESS && in_.ok(); }
  [[nodiscard]] result status() const { return error_ != SUCCESS ? error_ : in_.status(); }

 private:
  byte_reader in_;
  result error_ = SUCCESS;
};

// A record of the given length, read with that length as its whole room; it must use exactly that.
template <typename Body>
result read_sized(byte_reader& in, Body&& body) {
  const uint32_t length = in.le32();
  if (!in.ok() || length > in.remaining()) return BUFFER_OVERFLOW;
  field_reader record{in.bytes(length)};
  body(record);
  DRAVEX_TRY(record.status());
  return record.in().remaining() == 0 ? SUCCESS : BUFFER_OVERFLOW;
}

void put_channels(byte_writer& out, const rc_channel_fields& c) {
  out.le64(c.hsc_value).le32(c.hsc_word).u8(c.hsc_permitted).u8(c.hsc_state).le32(c.hsc_error).le32(c.hsc_id);
  out.u8(c.quenzo_byte).le32(c.quenzo_word1).u8(c.quenzo_progress).le32(c.quenzo_word2).le32(c.quenzo_word3);
  out.le64(c.quenzo_value);
}

void read_channels(byte_reader& in, rc_channel_fields& c) {
  c.hsc_value = in.le64();
  c.hsc_word = in.le32();
  c.hsc_permitted = in.u8();
  c.hsc_state = in.u8();
  c.hsc_error = in.le32();
  c.hsc_id = in.le32();
  c.quenzo_byte = in.u8();
  c.quenzo_word1 = in.le32();
  c.quenzo_progress = in.u8();
  c.quenzo_word2 = in.le32();
  c.quenzo_word3 = in.le32();
  c.quenzo_value = in.le64();
}

void put_bt_file(byte_writer& out, const rc_bt_file_info& file) {
  put_sized(out, [&](byte_writer& record) {
    put_zero_words(record, 2);
    record.le64(file.downloaded).le64(0).u8(0);
    put_zero_words(record, 4);
    record.le64(file.file_index);
    put_text(record, file.name, BT_FILE_NAME_LIMIT);
    record.le32(0).le64(file.file_size).le32(file.status).le32(file.progress).u8(file.selected);
    put_zero_words(record, 3);
  });
}

void read_bt_file(field_reader& record, rc_bt_file_info& file) {
  byte_reader& in = record.in();
  in.skip(2 * sizeof(uint32_t));
  file.downloaded = in.le64();
  in.skip(sizeof(uint64_t) + 1 + 4 * sizeof(uint32_t));
  file.file_index = in.le64();
  record.text(file.name, BT_FILE_NAME_LIMIT);
  in.skip(sizeof(uint32_t));
  file.file_size = in.le64();
  file.status = in.le32();
  file.progress = in.le32();
  file.selected = in.u8();
  in.skip(3 * sizeof(uint32_t));
}

void put_lists(byte_writer& out, const rc_task_lists& lists, bool zero_between) {
  out.le32(static_cast<uint32_t>(lists.tasks.size()));
  for (const rc_task_info& task : lists.tasks) rc_write_task_info(out, task);
  if (zero_between) out.le32(0);
  out.le32(static_cast<uint32_t>(lists.bt_tasks.size()));
  for (const rc_bt_task_info& task : lists.bt_tasks) rc_write_bt_task_info(out, task);
  out.le16(lists.more ? 1 : 0);
}

void put_identity(byte_writer& out, const rc_client_identity& client) {
  out.le32(RC_PEER_ID_LENGTH).bytes(client.peer_id);
  put_text(out, client.opaque, OPAQUE_LIMIT);
}

}  // namespace

uint32_t rc_next_sequence() {
  return g_rc_seq.fetch_add(1);
}

std::optional<rc_cmd_head> rc_parse_cmd_head(std::span<const uint8_t> command) {
  byte_reader in{command};
  rc_cmd_head head{.version = in.le32(), .sequence = in.le32(), .length = in.le32()};
  in.skip(sizeof(uint32_t) + sizeof(uint16_t));
  head.command = in.le16();
  return in.ok() ? std::optional{head} : std::nullopt;
}

void rc_write_task_info(byte_writer& out, const rc_task_info& task) {
  put_sized(out, [&](byte_writer& r) {
    r.le64(task.task_id);
    put_text(r, task.url, URL_LIMIT);
    put_text(r, task.referrer, REFERRER_LIMIT);
    put_text(r, task.file_name, NAME_LIMIT);
    put_text(r, task.save_directory, DIRECTORY_LIMIT);
    put_text(r, task.first_field, SHORT_FIELD_LIMIT);
    put_text(r, task.second_field, SHORT_FIELD_LIMIT);
    r.le32(task.kind).le32(task.current_speed).le32(task.average_speed);
    r.le64(task.file_size)
        .le64(task.start_time)
        .le64(task.elapsed)
        .le64(task.remaining)
        .le64(task.expected_end);
    r.le32(task.state).le32(task.progress).le32(task.fail_code).le64(task.shop_id);
    put_text(r, task.shop_text, SHOP_TEXT_LIMIT);
    r.u8(task.shop_flag).le64(task.shop_value).le64(task.shop_second_value);
    put_channels(r, task.channels);
  });
}

result rc_parse_task_info_cmd(byte_reader& in, rc_task_info& task) {
  return read_sized(in, [&](field_reader& r) {
    byte_reader& f = r.in();
    task.task_id = f.le64();
    r.text(task.url, URL_LIMIT, INVALID_URL);
    r.text(task.referrer, REFERRER_LIMIT);
    r.text(task.file_name, NAME_LIMIT);
    r.text(task.save_directory, DIRECTORY_LIMIT, INVALID_FILE_PATH);
    r.text(task.first_field, SHORT_FIELD_LIMIT);
    r.text(task.second_field, SHORT_FIELD_LIMIT);
    task.kind = f.le32();
    task.current_speed = f.le32();
    task.average_speed = f.le32();
    task.file_size = f.le64();
    task.start_time = f.le64();
    task.elapsed = f.le64();
    task.remaining = f.le64();
    task.expected_end = f.le64();
    task.state = f.le32();
    task.progress = f.le32();
    task.fail_code = f.le32();
    task.shop_id = f.le64();
    r.text(task.shop_text, SHOP_TEXT_LIMIT);
    task.shop_flag = f.u8();
    task.shop_value = f.le64();
    task.shop_second_value = f.le64();
    read_channels(f, task.channels);
  });
}

void rc_write_bt_task_info(byte_writer& out, const rc_bt_task_info& task) {
  put_sized(out, [&](byte_writer& r) {
    put_text(r, task.title, BT_TITLE_LIMIT);
    put_text(r, {}, 0);  // the second to fourth texts are the server's
    put_text(r, {}, 0);
    put_text(r, {}, 0);
    put_text(r, task.magnet_url, BT_LONG_TEXT_LIMIT);
    put_text(r, task.sixth_text, BT_LONG_TEXT_LIMIT);
    put_text(r, {}, 0);
    const size_t hash_length = std::min<size_t>(task.info_hash_length, RC_INFO_HASH_LENGTH);
    r.le32(static_cast<uint32_t>(hash_length)).text({task.info_hash.data(), hash_length});
    r.le32(task.file_count);
    put_zero_words(r, 3);
    put_text(r, task.save_directory, BT_DIRECTORY_LIMIT);
    r.le64(task.file_size).u8(0).le64(task.task_id);
    put_text(r, task.second_title, BT_SECOND_TITLE_LIMIT);
    put_text(r, task.second_save_directory, BT_SECOND_DIRECTORY_LIMIT);
    r.le32(task.kind).le32(task.current_speed).le32(task.average_speed);
    r.le64(task.start_time).le64(task.elapsed).le64(task.remaining).le64(task.expected_end);
    r.le32(task.state).le32(task.progress);
    r.le32(static_cast<uint32_t>(task.files.size()));
    for (const rc_bt_file_info& file : task.files) put_bt_file(r, file);
    r.le32(task.fail_code);
    put_channels(r, task.channels);
  });
}

result rc_parse_bt_task_info_cmd(byte_reader& in, rc_bt_task_info& task) {
  return read_sized(in, [&](field_reader& r) {
    byte_reader& f = r.in();
    std::string unused;
    r.text(task.title, BT_TITLE_LIMIT);
    r.text(unused, BT_LONG_TEXT_LIMIT);
    r.text(unused, BT_LONG_TEXT_LIMIT);
    r.text(unused, BT_TITLE_LIMIT);
    r.text(task.magnet_url, BT_LONG_TEXT_LIMIT, INVALID_URL);
    r.text(task.sixth_text, BT_LONG_TEXT_LIMIT, INVALID_URL);
    r.text(unused, BT_LONG_TEXT_LIMIT);
    // Servers always put 40 bytes after the info hash's length word, whatever that word says.
    task.info_hash_length = f.le32();
    std::ranges::copy(f.text(RC_INFO_HASH_LENGTH), task.info_hash.begin());
    task.file_count = f.le32();
    f.skip(3 * sizeof(uint32_t));
    r.text(task.save_directory, BT_DIRECTORY_LIMIT);
    task.file_size = f.le64();
    f.skip(1);
    task.task_id = f.le64();
    r.text(task.second_title, BT_SECOND_TITLE_LIMIT);
    r.text(task.second_save_directory, BT_SECOND_DIRECTORY_LIMIT, INVALID_FILE_PATH);
    task.kind = f.le32();
    task.current_speed = f.le32();
    task.average_speed = f.le32();
    task.start_time = f.le64();
    task.elapsed = f.le64();
    task.remaining = f.le64();
    task.expected_end = f.le64();
    task.state = f.le32();
    task.progress = f.le32();
    const uint32_t count = f.le32();
    if (!r.good()) return;
    if (uint64_t{count} * MIN_FILE_RECORD > f.remaining()) return r.fail(BUFFER_OVERFLOW);
    task.files.resize(count);
    for (rc_bt_file_info& file : task.files) {
      const result read = read_sized(f, [&](field_reader& record) { read_bt_file(record, file); });
      if (read != SUCCESS) return r.fail(read);
    }
    task.fail_code = f.le32();
    read_channels(f, task.channels);
    if (r.good() && task.file_count > task.files.size()) r.fail(BUFFER_OVERFLOW);
  });
}

result rc_build_ctrl_req(const rc_client_identity& client, std::span<const std::string> directories,
                         std::vector<uint8_t>& out) {
  byte_writer body;
  body.le32(client.version);
  put_identity(body, client);
  body.le32(static_cast<uint32_t>(directories.size()));
  for (const std::string& directory : directories) put_text(body, directory, BOX_DIRECTORY_LIMIT);
  return finish_into(rc_command::CTRL_REQ, body, out);
}

result rc_build_ctrl_stop_req(const rc_client_identity& client, std::vector<uint8_t>& out) {
  byte_writer body;
  put_identity(body, client);
  return finish_into(rc_command::CTRL_STOP_REQ, body, out);
}

result rc_build_box_keep_alive(const rc_client_identity& client, std::vector<uint8_t>& out) {
  byte_writer body;
  put_identity(body, client);
  return finish_into(rc_command::KEEP_ALIVE, body, out);
}

result rc_build_box_space_resp(uint32_t request_id, std::span<const std::string> directories,
                               std::span<const uint64_t> free_bytes, std::vector<uint8_t>& out) {
  if (free_bytes.size() != directories.size()) return INVALID_ARGUMENT;
  byte_writer body;
  body.le32(request_id).le32(static_cast<uint32_t>(directories.size()));
  for (size_t i = 0; i < directories.size(); ++i) {
    const std::string_view directory = directories[i];
    body.le32(static_cast<uint32_t>(directory.size() + BOX_ITEM_FIXED))
        .le32(static_cast<uint32_t>(directory.size()))
        .text(directory)
        .le64(free_bytes[i]);
  }
  return finish_into(rc_command::BOX_SPACE_RESP, body, out);
}

result rc_build_task_list_req(uint32_t version, const rc_task_lists& lists, std::vector<uint8_t>& out) {
  byte_writer body;
  body.le32(version);
  put_lists(body, lists, true);
  return finish_into(rc_command::TASK_LIST_REQ, body, out);
}

result rc_build_task_process_req(uint32_t version, const rc_task_lists& lists, std::vector<uint8_t>& out) {
  byte_writer body;
  body.le32(0).le32(version);
  put_lists(body, lists, false);
  return finish_into(rc_command::TASK_PROCESS_REQ, body, out);
}

result rc_build_task_new_resp(uint32_t code, const rc_task_info& task, uint32_t request_id,
                              std::vector<uint8_t>& out) {
  byte_writer body;
  body.le32(code);
  put_text(body, {}, 0);
  rc_write_task_info(body, task);
  body.le32(request_id);
  return finish_into(rc_command::TASK_NEW_RESP, body, out);
}

result rc_build_task_standard_resp(rc_command reply, std::span<const rc_task_result> results,
                                   uint32_t request_id, std::vector<uint8_t>& out) {
  byte_writer body;
  body.le32(0);
  put_text(body, {}, 0);
  body.le32(static_cast<uint32_t>(results.size()));
  for (const rc_task_result& item : results) {
    body.le32(RESULT_ITEM_FIXED).le64(item.task_id).le32(item.code).le32(0);
  }
  body.le32(request_id);
  return finish_into(reply, body, out);
}

result rc_build_bt_task_new_resp(uint32_t request_id, uint32_t code, std::string_view message,
                                 const rc_bt_task_info& task, std::vector<uint8_t>& out) {
  byte_writer body;
  body.le32(request_id).le32(code);
  put_text(body, message, MESSAGE_LIMIT);
  rc_write_bt_task_info(body, task);
  return finish_into(rc_command::BT_TASK_NEW_RESP, body, out);
}

result rc_build_quenzo_resp(rc_command reply, uint32_t code, std::string_view message, uint32_t request_id,
                            std::vector<uint8_t>& out) {
  byte_writer body;
  body.le32(code);
  body.le32(static_cast<uint32_t>(message.size())).text(message);
  body.le32(request_id);
  return finish_into(reply, body, out);
}

result rc_parse_ctrl_resp(std::span<const uint8_t> body, rc_ctrl_resp& out) {
  field_reader r{body};
  std::string message;
  r.in().skip(sizeof(uint32_t));  // result
  r.text(message, MESSAGE_LIMIT);
  r.text(out.bind_code, BIND_CODE_LIMIT);
  r.text(out.bind_id, BIND_ID_LIMIT);
  r.text(out.bind_name, BIND_NAME_LIMIT);
  return r.status();
}

result rc_parse_bind_succes_notice(std::span<const uint8_t> body, rc_ctrl_resp& out) {
  field_reader r{body};
  r.text(out.bind_id, BIND_ID_LIMIT);
  r.text(out.bind_name, BIND_NAME_LIMIT);
  return r.status();
}

result rc_parse_box_space_req(std::span<const uint8_t> body, rc_box_space_req& out) {
  field_reader r{body};
  out.request_id = r.in().le32();
  const uint32_t count = r.in().le32();
  if (r.good() && count > RC_MAX_DIRECTORIES) return BUFFER_OVERFLOW;
  out.directories.resize(r.good() ? count : 0);
  for (std::string& directory : out.directories) r.text(directory, BOX_DIRECTORY_LIMIT);
  return r.status();
}

result rc_parse_task_list_wake_up(std::span<const uint8_t> body, rc_wake_up& out) {
  field_reader r{body};
  r.in().skip(sizeof(uint32_t));
  out.user_id = r.in().le64();
  r.text(out.jump_key, body.size());
  out.vip_level = r.in().u8();
  return r.status();
}

result rc_parse_task_list_resp(std::span<const uint8_t> body, rc_interval& out) {
  field_reader r{body};
  std::string message;
  r.in().skip(sizeof(uint32_t));
  r.text(message, MESSAGE_LIMIT);
  out.seconds = r.in().le32();
  out.companion = r.in().le32();
  r.in().skip(sizeof(uint32_t));
  return r.status();
}

result rc_parse_task_process_resp(std::span<const uint8_t> body, rc_interval& out) {
  field_reader r{body};
  std::string message;
  r.in().skip(2 * sizeof(uint32_t));
  r.text(message, MESSAGE_LIMIT);
  out.seconds = r.in().le32();
  out.companion = r.in().le32();
  return r.status();
}

result rc_parse_task_new_req(std::span<const uint8_t> body, rc_task_new_req& out) {
  byte_reader in{body};
  DRAVEX_TRY(rc_parse_task_info_cmd(in, out.task));
  out.request_id = in.le32();
  return in.status();
}

result rc_parse_id_list_req(std::span<const uint8_t> body, bool with_delete_flag, rc_id_list_req& out) {
  byte_reader in{body};
  const uint32_t count = in.le32();
  if (!in.ok() || uint64_t{count} * ID_BYTES > in.remaining()) return BUFFER_OVERFLOW;
  out.ids.resize(count);
  for (uint64_t& id : out.ids) id = in.le64();
  out.request_id = in.le32();
  if (with_delete_flag) out.delete_files = in.u8();
  return in.status();
}

result rc_parse_bt_task_new_req(std::span<const uint8_t> body, rc_bt_task_new_req& out) {
  byte_reader in{body};
  out.request_id = in.le32();
  const uint32_t length = in.le32();
  const auto torrent = in.bytes(length);
  DRAVEX_TRY(in.status());
  out.torrent.assign(torrent.begin(), torrent.end());
  return rc_parse_bt_task_info_cmd(in, out.task);
}

result rc_parse_add_quenzo_resource_req(std::span<const uint8_t> body, rc_quenzo_resource_req& out) {
  field_reader r{body};
  out.request_id = r.in().le32();
  r.text(out.url, body.size());
  r.text(out.referrer, body.size());
  r.text(out.cookie, body.size());
  return r.status();
}

result rc_parse_open_quenzo_channel_req(std::span<const uint8_t> body, rc_quenzo_channel_req& out) {
  byte_reader in{body};
  out.request_id = in.le32();
  out.task_id = in.le64();
  out.channel_flag = in.u8();
  return in.status();
}

}  // namespace dravex
