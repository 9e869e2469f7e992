// Replies of the service servers as the command proxy takes them off a connection: an optional HTTP head,
// framed replies one after another, each perhaps enciphered, and each in an envelope or not.
#include <algorithm>
#include <vector>

#include "fuzz_input.h"
#include "services/hub_framing/hub_command.h"
#include "services/hub_framing/hub_request.h"
#include "services/res_query/hub_replies.h"

using namespace dravex;

namespace {

constexpr size_t MAX_HTTP_HEAD_LENGTH = 1023;
constexpr hub_form FORMS[] = {hub_form::QUENZO, hub_form::HUB, hub_form::PEER_HUB};

void read_reply(std::vector<uint8_t> packet, bool enciphered) {
  if (enciphered && aes_decrypt(packet) != SUCCESS) return;
  for (const hub_form form : FORMS) {
    byte_reader reply{packet};
    if (!read_hub_cmd_header(reply, form)) continue;
    const auto body = std::span{packet}.last(reply.remaining());
    peer_res_reply peers;
    (void)read_peer_res_reply(body, peers);
    tracker_res_reply tracker;
    (void)read_tracker_res_reply(body, tracker);
    server_res_reply server;
    if (read_server_res_reply(body, server) == SUCCESS) {
      for (const hub_server_entry& entry : server.servers)
        DRAVEX_FUZZ_EXPECT(entry.url.size() < 4096 && entry.url.find('\0') == std::string_view::npos);
    }
    bt_info_reply torrent;
    (void)read_bt_info_reply(body, torrent);
    (void)read_enrollsp1_reply(body);
  }
}

// As the proxy splits what it has received.
void split_replies(std::span<const uint8_t> received, bool wrapped, bool enciphered) {
  while (true) {
    std::optional<size_t> head_length = 0;
    if (wrapped)
      head_length = http_head_length(received.first(std::min(received.size(), MAX_HTTP_HEAD_LENGTH)));
    if (!head_length) return;
    DRAVEX_FUZZ_EXPECT(*head_length <= received.size());
    const auto length = framed_reply_length(received.subspan(*head_length));
    if (!length || *head_length + *length > std::min<uint64_t>(MAX_HUB_REPLY_LENGTH, received.size())) return;
    if (*head_length + *length == 0) return;
    const auto framed = received.subspan(*head_length, *length);
    read_reply({framed.begin(), framed.end()}, enciphered);
    received = received.subspan(*head_length + *length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = fuzz::bytes_of(data, size);
  const uint8_t selector = fuzz::take_selector(input);
  split_replies(input, (selector & 1) != 0, (selector & 2) != 0);
  for (const cdn_server& server : read_cdn_servers(text_of(input)))
    DRAVEX_FUZZ_EXPECT(server.address.size() <= 128);

  std::vector<uint8_t> reply{input.begin(), input.end()};
  const auto session = (selector & 4) != 0 ? std::optional<uint32_t>{selector} : std::nullopt;
  if (enveloped_reply_length(input) && open_hub_reply(reply, session) == SUCCESS) read_reply(reply, false);

  // A command that the framing enciphers comes back as it was, but for its length field.
  std::vector<uint8_t> command{input.begin(), input.end()};
  if (aes_encrypt(command) == SUCCESS) {
    DRAVEX_FUZZ_EXPECT(aes_decrypt(command) == SUCCESS && command.size() == input.size());
    DRAVEX_FUZZ_EXPECT(std::ranges::equal(std::span{command}.first(8), input.first(8)));
    DRAVEX_FUZZ_EXPECT(std::ranges::equal(std::span{command}.subspan(12), input.subspan(12)));
  }
  return 0;
}
