// What a remote server's requests may write and delete: only inside the folders that the client offered.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/manager_fixture.h"
#include "control/remote_control/rc_context.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "manager/utilities.h"
#include "platform/codecs/byte_buffer.h"
#include "support/files.h"

namespace dravex::test {
namespace {

constexpr uint32_t REQUEST_ID = 7;

// Base64 without '=' marks: a last group with missing bytes still yields four digits, its missing
// bits read as zero. The single byte 0x01 gives AQAA, so the length survives decoding only for a
// multiple of three bytes, such as the 48 used here.
std::string base64(std::span<const uint8_t> bytes) {
  constexpr std::string_view DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    uint32_t group = uint32_t{bytes[at]} << 16U;
    if (at + 1 < bytes.size()) group |= uint32_t{bytes[at + 1]} << 8U;
    if (at + 2 < bytes.size()) group |= bytes[at + 2];
    for (int digit = 0; digit < 4; ++digit) text += DIGITS[(group >> (18 - 6 * digit)) & 0x3FU];
  }
  return text;
}

// The name of an offline link, hidden with mask 0 as the server hides it.
std::string hidden_name(std::string_view name) {
  // One SplitMix64 output for state 0: the constant that is added first, then two multiply rounds
  // and a closing shift. The eight bytes of z are what the name is XORed with.
  uint64_t z = 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
  z ^= z >> 31U;
  std::string padded{name};
  // Zero bytes fill the name up to whole blocks of eight. The 11 characters of offered.bin become
  // (11 + 7) / 8 * 8 = 16 bytes, so 32 hex digits follow the leading two.
  padded.resize((name.size() + 7) / 8 * 8, '\0');
  std::string text = "00";
  constexpr std::string_view HEX = "0123456789ABCDEF";
  for (size_t i = 0; i < padded.size(); ++i) {
    // The low byte of z comes first and the same eight bytes serve each block, so padded[8] meets
    // the byte that padded[0] met.
    const auto byte =
        static_cast<uint8_t>(static_cast<uint8_t>(padded[i]) ^ static_cast<uint8_t>(z >> (8 * (i % 8))));
    text += HEX[byte >> 4U];
    text += HEX[byte & 0xFU];
  }
  return text;
}

// The body is the request number and three strings, each after its 32-bit length. The link comes
// first and the other two are empty. The link's n parameter carries the hidden name that the test
// expects back in clear as the file name.
std::vector<uint8_t> offline_resource_request(std::string_view origin) {
  std::array<uint8_t, 48> ids{};
  // The factor 7 is odd, so the 48 values differ from each other even where the cast wraps, as at
  // i = 37, where 260 becomes 4.
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<uint8_t>(i * 7 + 1);
  ids[20] = 100;  // the size, 100 bytes
  // The size takes eight bytes, low byte first; the filler left in bytes 21 to 27 would turn 100
  // into an enormous number.
  for (size_t i = 21; i < 28; ++i) ids[i] = 0;
  const std::string url = std::string{origin} + "?fid=" + base64(ids) + "&n=" + hidden_name("offered.bin");
  byte_writer body;
  body.le32(REQUEST_ID);
  for (const std::string_view text : {std::string_view{url}, std::string_view{}, std::string_view{}})
    body.le32(static_cast<uint32_t>(text.size())).text(text);
  return body.take();
}

// A list of one entry: the count, the identifier widened to 64 bits, the request number and a
// flag, 17 bytes together.
std::vector<uint8_t> delete_request(uint32_t task_id) {
  byte_writer body;
  body.le32(1).le64(task_id).le32(REQUEST_ID).u8(1);  // with the files
  return body.take();
}

// Builds the client's context by hand, without a connection, and passes request bodies straight to
// the handlers, on the manager.
class RemoteRequests : public manager_test {
 protected:
  // A client that offered these folders, each as the client keeps it, with its separator.
  static void offer(rc_ctrl& context, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) context.directories.push_back(folder + "/");
    // Accepts whatever folder it is asked about. The check sits in the shared settings and not in
    // context, so a test that wants another one must set it after calling offer.
    rc_current_settings().disk_download_path = [](std::string_view) { return SUCCESS; };
  }

  static std::vector<uint32_t> task_ids() {
    std::array<uint32_t, 16> ids{};
    uint32_t count = ids.size();
    // count goes in as the room in ids and comes back as the number filled, which bounds the range
    // returned below.
    EXPECT_EQ(on_manager([&] { return dt_get_all_task_ids(ids.data(), count); }), SUCCESS);
    return {ids.begin(), ids.begin() + count};
  }

  static ogm_task_info info_of(uint32_t task_id) {
    ogm_task_info info{};
    EXPECT_EQ(on_manager([&] { return dt_get_task_info(task_id, info); }), SUCCESS);
    return info;
  }
};

// With no folder offered the request still answers SUCCESS but creates no task. With two offered,
// the single task lands in the first.
TEST_F(RemoteRequests, AnOfflineResourceGoesIntoTheFirstOfferedFolderOrNowhere) {
  const std::vector<uint8_t> request = offline_resource_request("http://127.0.0.1:9/offline.bin");
  ASSERT_EQ(on_manager([&] {
              rc_ctrl none;
              offer(none, {});
              return rc_recv_add_quenzo_resource_req(none, request);
            }),
            SUCCESS);
  EXPECT_TRUE(task_ids().empty());

  // As shipped, the manager accepts no folder that a server names; the request names none.
  temp_dir second;
  ASSERT_EQ(on_manager([&] {
              rc_ctrl offering;
              offer(offering, {downloads_.path(), second.path()});
              // Has to follow offer, which would otherwise put its accept-everything check back.
              rc_current_settings().disk_download_path = zo_get_disk_download_path;
              return rc_recv_add_quenzo_resource_req(offering, request);
            }),
            SUCCESS);
  const std::vector<uint32_t> ids = task_ids();
  ASSERT_EQ(ids.size(), 1U);
  const ogm_task_info info = info_of(ids[0]);
  EXPECT_EQ(std::string{info.file_path}, downloads_.path() + "/");
  EXPECT_EQ(std::string{info.file_name}, "offered.bin");
}

// The request asks for the files in both rounds, and the task leaves the list in both. The partial
// file goes only in the round whose task lies in downloads_, the one folder offered.
TEST_F(RemoteRequests, ADeleteTakesTheFilesOnlyOfATaskInAnOfferedFolder) {
  temp_dir elsewhere;
  for (const bool offered : {false, true}) {
    SCOPED_TRACE(offered);
    const temp_dir& folder_dir = offered ? downloads_ : elsewhere;
    const std::string folder = folder_dir.path();
    const std::string name = offered ? "theirs.bin" : "mine.bin";
    const std::string url = "http://127.0.0.1:9/" + name;
    // param merely points into folder and url, so both strings must live until dt_create_task has
    // returned.
    const ogm_create_task_param param{.type = OGM_TASK_URL,
                                      .file_path = folder.c_str(),
                                      .file_path_length = static_cast<uint32_t>(folder.size()),
                                      .url = url.c_str(),
                                      .url_length = static_cast<uint32_t>(url.size())};
    uint32_t id = 0;
    ASSERT_EQ(on_manager([&] { return dt_create_task(param, id); }), SUCCESS);
    // Paused, so that no start of the download takes the partial file for a leftover of its own.
    ASSERT_EQ(on_manager([&] { return dt_stop_task(id); }), SUCCESS);
    std::string name_on_disk;  // with the time tag that the host is not shown
    ASSERT_EQ(on_manager([&] {
                // Copied inside the manager call, so the test does not touch the task itself from
                // outside.
                name_on_disk = dt_get_task_from_map(id)->info.file_name;
                return SUCCESS;
              }),
              SUCCESS);
    const std::string partial = folder_dir / (name_on_disk + ".tud");
    write_file(partial, "partial");

    const std::vector<uint8_t> request = delete_request(id);
    ASSERT_EQ(on_manager([&] {
                rc_ctrl offering;
                offer(offering, {downloads_.path()});
                return rc_recv_id_list_req(offering, rc_command::TASK_DELETE_REQ, request);
              }),
              SUCCESS);
    EXPECT_TRUE(task_ids().empty());
    EXPECT_EQ(file_exists(partial), !offered);
  }
}

}  // namespace
}  // namespace dravex::test
