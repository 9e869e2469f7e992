// The transfer layer's UDP commands. First the whole input, read by every reader and routed by the
// dispatcher of a layer that has not started, so that nothing a stranger's datagram says reaches further
// than its reader. Then the input as a stream of commands, each led by its length in one byte, handed to
// the handlers as if our own super node, the super-node server and a peer had sent them, while a hole
// punching and both brokers wait for their peer. The punching's UDT port differs from run to run, so the
// input names it by the bytes A5 5A. Carrying out a broker2 opens a TCP connection to the address it names,
// so that command is left to its reader.
#include <array>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "platform/os/identity.h"
#include "quiet_owner.h"
#include "transfer/p2p_transfer_layer/hole_punch.h"
#include "transfer/p2p_transfer_layer/ptl_internal.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"
#include "transfer/p2p_transfer_layer/super_node.h"
#include "transfer/p2p_transfer_layer/udt/udt_device.h"

using namespace dravex;
using dravex::fuzz::quiet_owner;

namespace {

constexpr ka_sockaddr SENDER{.port = 0x401F, .address = 0x0100007F};
constexpr uint32_t PRIVATE_ADDRESS = 0x0100000A;
constexpr uint32_t PUBLIC_ADDRESS = 0x0100007F;
constexpr const char* PEER = "PEERPEERPEERPEEV";

constexpr std::array<uint8_t, 2> PORT_MARK{0xA5, 0x5A};

size_t g_largest_sent = 0;

std::vector<uint8_t> with_port(std::span<const uint8_t> command, uint16_t port) {
  std::vector<uint8_t> named{command.begin(), command.end()};
  for (size_t at = 0; at + 1 < named.size(); ++at) {
    if (named[at] == PORT_MARK[0] && named[at + 1] == PORT_MARK[1]) {
      named[at] = static_cast<uint8_t>(port);
      named[at + 1] = static_cast<uint8_t>(port >> 8);
    }
  }
  return named;
}

void read_with_every_reader(std::span<const uint8_t> command) {
  someonecallyou_cmd someonecallyou;
  (void)ptl_extract_someonecallyou_cmd(command, someonecallyou);
  punch_hole_cmd punch;
  (void)ptl_extract_punch_hole_cmd(command, punch);
  sn2nn_logout_cmd logout;
  (void)ptl_extract_sn2nn_logout_cmd(command, logout);
  broker2_cmd broker2;
  (void)ptl_extract_broker2_cmd(command, broker2);
  udp_broker_cmd udp_broker;
  (void)ptl_extract_udp_broker_cmd(command, udp_broker);
  icallsomeone_resp_cmd icallsomeone;
  (void)ptl_extract_icallsomeone_resp_cmd(command, icallsomeone);
  ping_sn_resp_cmd ping_sn;
  (void)ptl_extract_ping_sn_resp_cmd(command, ping_sn);
  get_mysn_resp_cmd mysn;
  (void)ptl_extract_get_mysn_resp_cmd(command, mysn);
  get_peersn_resp_cmd peersn;
  (void)ptl_extract_get_peersn_resp_cmd(command, peersn);
  uint32_t value = 0;
  (void)ptl_extract_control_resp_cmd(command, value);
  (void)ptl_handle_recv_cmd(command, SENDER);
}

void handle_as_trusted(std::span<const uint8_t> command) {
  switch (static_cast<ptl_udp_type>(command[4])) {
    case ptl_udp_type::someonecallyou: (void)ptl_handle_someonecallyou(command, SENDER); break;
    case ptl_udp_type::punch_hole: (void)ptl_handle_punch_hole(command, SENDER); break;
    case ptl_udp_type::udt_syn: (void)ptl_handle_syn(command, SENDER); break;
    case ptl_udp_type::udp_broker: (void)ptl_handle_udp_broker(command, SENDER); break;
    case ptl_udp_type::icallsomeone_resp: (void)ptl_handle_icallsomeone_resp(command, SENDER); break;
    case ptl_udp_type::get_peersn_resp: (void)ptl_handle_get_peersn_resp(command); break;
    case ptl_udp_type::get_mysn_resp: (void)ptl_handle_get_mysn_resp(command); break;
    case ptl_udp_type::ping_sn_resp: (void)ptl_handle_ping_sn_resp(command); break;
    case ptl_udp_type::sn2nn_logout: (void)ptl_handle_sn2nn_logout(command); break;
    default: (void)ptl_handle_recv_cmd(command, SENDER); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    set_peerid("OURSOURSOURSOURV");
    return init_udt_modular(
               {.send = [](std::span<const uint8_t> datagram,
                           ka_sockaddr) { g_largest_sent = std::max(g_largest_sent, datagram.size()); },
                .accept = ptl_accept_udt}) == SUCCESS;
  }();
  (void)started;
  std::span<const uint8_t> input = fuzz::bytes_of(data, size);
  read_with_every_reader(input);

  (void)ptl_init_get_peersn();
  (void)ptl_init_brokers();
  quiet_owner owner;
  std::vector<std::unique_ptr<ptl_device>> devices(3);
  for (auto& device : devices) (void)ptl_create_device(device, owner);
  ka_set_local_ip(PRIVATE_ADDRESS);
  (void)ptl_connect(*devices[0], CAPABILITY_NATED | CAPABILITY_NEW_UDT, PEER, PUBLIC_ADDRESS, 0, 0);
  ka_set_local_ip(PUBLIC_ADDRESS);
  (void)ptl_connect(*devices[1], CAPABILITY_NATED | CAPABILITY_NEW_UDT, PEER, PUBLIC_ADDRESS, 0, 0);
  (void)ptl_connect(*devices[2], CAPABILITY_NATED, PEER, PUBLIC_ADDRESS, 0, 0);
  const uint16_t punch_port = devices[0]->udt ? devices[0]->udt->id.src_port : 0;
  // Whether this host stands behind a NAT while the commands come in.
  ka_set_local_ip((fuzz::take_selector(input) & 1) != 0 ? PRIVATE_ADDRESS : PUBLIC_ADDRESS);

  while (!input.empty()) {
    const size_t wanted = fuzz::take_selector(input);  // before the size that it shrinks
    const size_t length = std::min(wanted, input.size());
    const auto command = input.first(length);
    input = input.subspan(length);
    if (command.size() >= 5) handle_as_trusted(with_port(command, punch_port));
  }

  for (auto& device : devices) ptl_close_device(*device);
  devices.clear();
  ptl_uninit_passive_udp_broker();
  ptl_uninit_passive_punch_hole();
  ptl_uninit_active_punch_hole();
  ptl_uninit_active_tcp_broker();
  ptl_uninit_active_udp_broker();
  ptl_stop_acceptor();
  ptl_uninit_get_peersn();
  DRAVEX_FUZZ_EXPECT(ptl_punch_count() == 0 && ptl_broker_count() == 0 && udt_device_count() == 0);
  DRAVEX_FUZZ_EXPECT(g_largest_sent <= 2048);
  return 0;
}
