// The resource-query module as it starts: its settings, its secrets and the enrolment that it builds.

#include "services/res_query/res_query.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <set>

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/hex.h"
#include "platform/os/address.h"
#include "platform/os/identity.h"
#include "services/high_speed_channel/hsc.h"
#include "services/host_rsa.h"
#include "services/hub_framing/hub_command.h"
#include "services/openssl_framing.h"
#include "support/child_process.h"
#include "support/files.h"

namespace dravex::test {
namespace {

int modulus_bits(const rsa_public_key& der) {
  const uint8_t* cursor = der.data();
  RSA* key = d2i_RSAPublicKey(nullptr, &cursor, static_cast<long>(der.size()));
  if (key == nullptr) return 0;
  const int bits = RSA_bits(key);
  RSA_free(key);
  return bits;
}

TEST(ResQuery, StartsWithBlankServersAndSecretsOfItsOwn) {
  res_query_setting& setting = get_res_query_setting();
  const rsa_public_key deployed = make_unopenable_rsa_public_key();
  setting.peer_hub_key = deployed;
  ASSERT_EQ(init_res_query_module(), SUCCESS);

  const res_query_setting& filled = get_res_query_setting();
  for (const hub_server* server : {&filled.server_hub, &filled.peer_hub, &filled.partner_cdn, &filled.tracker,
                                   &filled.bt_hub, &filled.cdn_manager, &filled.vip_hub, &filled.emule_hub}) {
    EXPECT_EQ(server->host, " ");
    EXPECT_EQ(server->port, 80);
    EXPECT_EQ(server->use_rsa, server != &filled.cdn_manager);
  }
  EXPECT_EQ(filled.max_retry, 3U);
  EXPECT_TRUE(filled.enrolment_seed.has_value());
  EXPECT_EQ(filled.peer_hub_key, deployed);

  std::set<rsa_public_key> keys;
  for (const rsa_public_key* key : {&filled.server_hub_key, &filled.peer_hub_key, &filled.vip_hub_key,
                                    &filled.tracker_key, &filled.partner_cdn_key}) {
    EXPECT_EQ(key->size(), RSA_PUBLIC_KEY_LENGTH);
    EXPECT_EQ(modulus_bits(*key), 1024);
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 5U);
  uninit_res_query_module();
}

// Its key decodes, so a host's RSA functions no longer turn the core's start into a failure.
TEST(ResQuery, StartsWithTheHostsRsaFunctions) {
  const libcrypto_rsa host_functions;
  EXPECT_EQ(init_res_query_module(), SUCCESS);
  uninit_res_query_module();
}

std::string run(const std::vector<std::string>& arguments) {
  const command_outcome outcome = run_command(arguments);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  return outcome.output;
}

struct posted {
  std::string head;
  std::string body;
};

posted split_post(std::span<const uint8_t> request) {
  const std::string text{text_of(request)};
  const size_t end = text.find("\r\n\r\n") + 4;
  return {text.substr(0, end), text.substr(end)};
}

// The enrolment of a machine whose address has 12 characters.
void expect_enrolment(std::string_view plain) {
  EXPECT_EQ(plain.size(), 12 + 101U);
  byte_reader in{bytes_of(plain)};
  EXPECT_EQ(in.le32(), 54U);
  in.skip(4 + 4 + 6);
  EXPECT_EQ(in.le16(), 1005);
  in.skip(in.le32());
  EXPECT_EQ(in.text(in.le32()), "192.168.1.10");
}

TEST(ResQuery, EnrolsInTheEnvelopeThatTheServersKeyOpens) {
  temp_dir folder;
  run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
       folder / "key.pem"});
  run({"openssl", "rsa", "-in", folder / "key.pem", "-RSAPublicKey_out", "-outform", "DER", "-out",
       folder / "public.der"});
  const std::string der = read_file(folder / "public.der");
  get_res_query_setting().server_hub_key.assign(der.begin(), der.end());
  get_res_query_setting().enrolment_seed = 1234;
  ka_set_local_ip(ka_inet_addr("192.168.1.10"));
  const libcrypto_rsa host_functions;

  hub_request request;
  ASSERT_EQ(build_enrollsp1_request(request), SUCCESS);
  const auto [head, body] = split_post(request.bytes);
  EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  byte_reader envelope{bytes_of(body)};
  EXPECT_EQ(envelope.le32(), 0x26035888U);
  EXPECT_EQ(envelope.le32(), ENROLMENT_KEY_ID);
  ASSERT_EQ(envelope.le32(), 128U);
  write_file(folder / "sealed", envelope.text(128));
  const std::string sealed_rest{envelope.text(envelope.le32())};
  EXPECT_EQ(envelope.remaining(), 0U);

  run({"openssl", "pkeyutl", "-decrypt", "-inkey", folder / "key.pem", "-pkeyopt", "rsa_padding_mode:pkcs1",
       "-in", folder / "sealed", "-out", folder / "session"});
  const std::string session_key = read_file(folder / "session");
  EXPECT_EQ(bytes_of(session_key).size(), 16U);
  const aes_128_key expected = gen_aes_key_by_user_data(1234);
  EXPECT_EQ(session_key, std::string{text_of(expected)});

  write_file(folder / "framed.enc", sealed_rest);
  run({"openssl", "enc", "-d", "-aes-128-ecb", "-K", str2hex(bytes_of(session_key)), "-in",
       folder / "framed.enc", "-out", folder / "framed"});
  const std::optional<std::string> plain = openssl_decipher(read_file(folder / "framed"));
  ASSERT_TRUE(plain.has_value());
  expect_enrolment(*plain);
}

TEST(ResQuery, EnrolsInPlainFramingWithoutTheHostsRsa) {
  ka_set_local_ip(ka_inet_addr("192.168.1.10"));
  ASSERT_EQ(init_res_query_module(), SUCCESS);
  hub_request request;
  ASSERT_EQ(build_enrollsp1_request(request), SUCCESS);
  EXPECT_FALSE(request.session_number.has_value());
  const std::optional<std::string> plain = openssl_decipher(split_post(request.bytes).body);
  ASSERT_TRUE(plain.has_value());
  expect_enrolment(*plain);
  uninit_res_query_module();
}

}  // namespace
}  // namespace dravex::test

namespace dravex::test {
namespace {

const task_functions PLAIN_TASK{.kind = task_kind::P2SP};

std::vector<uint8_t> form65_reply(uint8_t command_id, const byte_writer& body) {
  return byte_writer{}
      .le32(65)
      .le32(1)
      .le32(static_cast<uint32_t>(1 + body.size()))
      .u8(command_id)
      .bytes(body.written())
      .take();
}

std::vector<uint8_t> two_peers_reply() {
  byte_writer body;
  body.u8(0);
  hub_string(body, "").le64(5000);
  hub_string(body, std::string(20, 'g')).u8(0).le32(2);
  for (const char* id : {"0123456789ABCDEF", "FEDCBA9876543210"}) {
    byte_writer entry;
    hub_string(entry, id);
    hub_string(entry, "").le32(0x0100007F).le16(3077).u8(0x08);
    body.le32(static_cast<uint32_t>(entry.size())).bytes(entry.written());
  }
  body.le32(0).le16(0);
  return form65_reply(60, body);
}

TEST(ResQueryReplies, HandTheirPeersToTheRegisteredFunctionWithTheirSource) {
  download_task task;
  task.functions = &PLAIN_TASK;
  task.hsc.flags = HSC_QUERY_SAID_YES;
  std::vector<peer_source> added;
  ASSERT_EQ(res_query_register_add_resource_handler(nullptr,
                                                    [&](download_task& owner, const peer_source& peer) {
                                                      EXPECT_EQ(&owner, &task);
                                                      added.push_back(peer);
                                                    }),
            SUCCESS);
  EXPECT_EQ(res_query_handle_reply(hub_server_kind::VIP_HUB, task, two_peers_reply()), SUCCESS);
  ASSERT_EQ(added.size(), 2U);
  EXPECT_EQ(added[0].from, resource_from::high_speed_channel);
  EXPECT_EQ(added[1].capability, 0x08);
  EXPECT_EQ(added[0].content_id[0], 'g');
  EXPECT_EQ(task.hsc.vip_peer_count, 2U);
  EXPECT_TRUE(task.hsc.permitted);  // the query had said yes, and now the VIP hub names peers

  added.clear();
  EXPECT_EQ(res_query_handle_reply(hub_server_kind::PARTNER_CDN, task, two_peers_reply()), SUCCESS);
  EXPECT_EQ(added.at(0).from, resource_from::partner_cdn);
  EXPECT_EQ(res_query_handle_reply(hub_server_kind::PEER_HUB, task, form65_reply(99, byte_writer{})),
            FAILURE);
  EXPECT_EQ(res_query_handle_reply(hub_server_kind::PEER_HUB, task, std::vector<uint8_t>(12)), FAILURE);
}

}  // namespace
}  // namespace dravex::test
