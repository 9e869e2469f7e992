// The UDT transport of socket devices, and the module's host that joins it to the UDP socket.
#include "emule/emule_udt_transport.h"

#include "emule/emule_module.h"
#include "emule/emule_udp_device.h"

namespace dravex {
namespace {

// Joins two interfaces: the socket device's calls go down into the UDT device, and that device's
// events come back up as socket device callbacks. The events base is private, so code outside this
// class can't use a transport as a receiver of events.
class udt_transport final : public emule_transport, emule_udt_events {
 public:
  udt_transport(emule_udt_host& host, emule_socket_device& device)
      : socket_device_{device}, device_{emule_udt_device_create(host, *this)} {}
  // The UDT device holds a reference to this object as its owner, so a copy would not get the
  // events and the object has to stay where it was built.
  udt_transport(const udt_transport&) = delete;
  udt_transport& operator=(const udt_transport&) = delete;
  ~udt_transport() override = default;

  // The address is ignored: the peer is found by its user hash alone.
  result connect(ka_sockaddr /*peer*/, const md4_digest& user_hash) override {
    return emule_udt_device_connect(*device_, user_hash);
  }
  result send(std::span<const uint8_t> message) override {
    // The message is copied into a buffer that the send queue can keep, as the span may end with
    // this call.
    return emule_udt_device_send(*device_, {message.begin(), message.end()});
  }
  result recv(size_t length) override { return emule_udt_device_recv(*device_, length, false); }
  // The socket device hears of the end from a message of its own, never from inside its close.
  void close() override {
    closing_.start_once(IMMEDIATELY, [this] { emule_udt_device_close(*device_); });
  }

 private:
  void on_connect(result code) override { emule_socket_device_connect_callback(socket_device_, code); }
  // Success means that the last segment was cut and handed to the socket, not that the peer has
  // it: 3000 bytes complete after segments of 1286, 1286 and 428.
  void on_send(std::vector<uint8_t> /*data*/, result code) override {
    emule_socket_device_send_callback(socket_device_, code);
  }
  void on_recv(std::vector<uint8_t> data, bool /*data_flag*/, result code) override {
    emule_socket_device_recv_callback(socket_device_, data, code);
  }
  void on_close() override { emule_socket_device_close_callback(socket_device_); }
  void on_error(result code) override { emule_socket_device_error(socket_device_, code); }

  emule_socket_device& socket_device_;
  std::unique_ptr<emule_udt_device> device_;
  // Declared after the device, so it is destroyed before the device that its callback uses.
  scoped_timer closing_;
};

}  // namespace

emule_udt_host& emule_udt_module_host() {
  static emule_udt_host host;
  return host;
}

// The host gets its hash and senders before the handler and the factory are set, so neither can
// reach a half-filled host. The hash is a copy, taken anew only by another attach.
void emule_udt_attach_to_module() {
  emule_udt_host& host = emule_udt_module_host();
  host.local_hash = emule_get_local_peer().user_hash;
  host.send_to = [](std::vector<uint8_t> datagram, ka_sockaddr to) { return emule_udp_sendto(datagram, to); };
  // The socket does not say where a name led, so only a NAT server configured by address is heard.
  host.send_to_domain = [](std::vector<uint8_t> datagram, const std::string& name, uint16_t port,
                           const std::function<void(ka_sockaddr)>& /*reached*/) {
    return emule_udp_sendto_by_domain(datagram, name, port);
  };
  emule_set_datagram_handler(emule_datagram_kind::UDT,
                             [](std::span<const uint8_t> datagram, ka_sockaddr from) {
                               ignore_result(emule_recv_udt_cmd(emule_udt_module_host(), datagram, from));
                             });
  emule_set_udt_transport_factory([](emule_socket_device& device, std::unique_ptr<emule_transport>& made) {
    return emule_udt_make_transport(emule_udt_module_host(), device, made);
  });
}

// New transports and datagrams are shut off first, then the host is emptied. A send queue that
// still runs skips the empty `send_to` and treats the segment as lost.
void emule_udt_detach_from_module() {
  emule_set_udt_transport_factory({});
  emule_set_datagram_handler(emule_datagram_kind::UDT, {});
  emule_udt_host& host = emule_udt_module_host();
  host.nat.timer.cancel();
  host.send_to = {};
  host.send_to_domain = {};
}

result emule_udt_make_transport(emule_udt_host& host, emule_socket_device& device,
                                std::unique_ptr<emule_transport>& made) {
  made = std::make_unique<udt_transport>(host, device);
  return SUCCESS;
}

}  // namespace dravex
