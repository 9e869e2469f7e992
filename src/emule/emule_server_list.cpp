// The list of known index servers, to the bytes of its file and back.
#include "emule/emule_server_list.h"

#include <algorithm>

#include "formats/emule_tag.h"
#include "platform/codecs/byte_buffer.h"

namespace dravex {
namespace {

constexpr size_t HEAD_BYTES = 5;
constexpr size_t ENTRY_BYTES = 10;  // address, port and a tag count of 0

}  // namespace

std::vector<uint8_t> emule_write_server_list(std::span<const emule_server> servers) {
  const size_t fitting = std::min(servers.size(), (SERVER_LIST_LIMIT - HEAD_BYTES) / ENTRY_BYTES);
  byte_writer out{SERVER_LIST_LIMIT};
  out.u8(SERVER_LIST_VERSION).le32(static_cast<uint32_t>(fitting));
  for (const emule_server& server : servers.first(fitting)) out.le32(server.ip).le16(server.port).le32(0);
  return out.take();
}

result emule_read_server_list(std::span<const uint8_t> file, std::vector<emule_server>& servers) {
  servers.clear();
  byte_reader in{file};
  const uint8_t version = in.u8();
  const uint32_t count = in.le32();
  DRAVEX_TRY(in.status());
  if (version != SERVER_LIST_VERSION) return EMULE_ERR_BAD_SERVER_LIST;
  // Every entry takes at least ten bytes, so a damaged count ends with the file, not with the loop.
  for (uint32_t i = 0; i < count; ++i) {
    const emule_server server{.ip = in.le32(), .port = in.le16()};
    emule_tag_list tags;  // nothing in them changes how the server is reached
    DRAVEX_TRY(in.status());
    DRAVEX_TRY(emule_tag_list_from_buffer(in, tags));
    if (server.ip != 0 && server.port != 0) servers.push_back(server);
  }
  return SUCCESS;
}

}  // namespace dravex
