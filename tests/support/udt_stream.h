// One UDT connection that the transfer layer makes to itself, or through a relay, carrying a stream of
// known bytes from its active end to its passive end. For tests and benchmarks of the transport; the layer
// must run on the loop, and everything here runs on the loop's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/os/address.h"
#include "platform/os/identity.h"
#include "transfer/p2p_transfer_layer/ptl_device.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/p2p_transfer_layer/udt/udt_device.h"

namespace dravex::test {

class udt_stream {
 public:
  static constexpr size_t CHUNK = 64 * 1024;

  explicit udt_stream(uint64_t total) : total_{total} {}

  // The layer's accept handler must pass every connection on to accept().
  result start(ka_sockaddr target) {
    DRAVEX_TRY(ptl_create_device(active_, sender_));
    const udt_id id{.src_port = udt_generate_source_port(), .peer_hash = udt_local_peerid_hashcode()};
    DRAVEX_TRY(udt_device_create(active_->udt, id, *active_));
    active_->kind = ptl_kind::udt;
    udt_device_connect(*active_->udt, target);
    return SUCCESS;
  }

  result accept(std::unique_ptr<ptl_device>& device, std::span<const uint8_t> /*command*/) {
    passive_ = std::move(device);
    passive_->owner = &receiver_;
    receiver_.read_more(*this);
    return SUCCESS;
  }

  [[nodiscard]] bool done() const { return receiver_.received == total_ || failed(); }
  [[nodiscard]] bool failed() const { return sender_.failure != SUCCESS || receiver_.failure != SUCCESS; }
  [[nodiscard]] bool intact() const { return receiver_.received == total_ && receiver_.intact; }
  [[nodiscard]] uint64_t received() const { return receiver_.received; }

  void close() {
    if (active_) ptl_close_device(*active_);
    if (passive_) ptl_close_device(*passive_);
  }

  // Destroys both ends; on the loop's thread, whose timers they hold.
  void release() {
    close();
    active_.reset();
    passive_.reset();
  }

  // The byte at each position of the stream.
  static uint8_t byte_at(uint64_t position) { return static_cast<uint8_t>(position * 7 + position / 251); }

 private:
  struct sender final : ptl_owner {
    explicit sender(udt_stream& owner) : stream{&owner} {}
    void on_connect(ptl_device& device, result code) override {
      if (code != SUCCESS) {
        failure = code;
        return;
      }
      // A first command that the acceptor hands on whole: version 62, length 1, a type of no meaning.
      const std::vector<uint8_t> opening{62, 0, 0, 0, 1, 0, 0, 0, 120};
      ignore_result(ptl_send(device, opening));
    }
    void on_send(ptl_device& device, result code, size_t /*length*/) override {
      if (code != SUCCESS) {
        failure = code;
        return;
      }
      if (sent == stream->total_) return;
      const size_t length = static_cast<size_t>(std::min<uint64_t>(CHUNK, stream->total_ - sent));
      std::vector<uint8_t> chunk(length);
      for (size_t i = 0; i < length; ++i) chunk[i] = byte_at(sent + i);
      sent += length;
      ignore_result(ptl_send(device, chunk));
    }
    void on_recv(ptl_device& /*device*/, read_kind /*kind*/, result code,
                 std::span<const uint8_t> /*bytes*/) override {
      if (code != SUCCESS) failure = code;
    }
    udt_stream* stream;
    uint64_t sent = 0;
    result failure = SUCCESS;
  };

  struct receiver final : ptl_owner {
    void on_connect(ptl_device& /*device*/, result code) override {
      if (code != SUCCESS) failure = code;
    }
    void on_send(ptl_device& /*device*/, result /*code*/, size_t /*length*/) override {}
    void on_recv(ptl_device& /*device*/, read_kind /*kind*/, result code,
                 std::span<const uint8_t> bytes) override {
      if (code != SUCCESS) {
        failure = code;
        return;
      }
      for (const uint8_t byte : bytes) intact = intact && byte == byte_at(received++);
      read_more(*stream);
    }
    void read_more(udt_stream& owner) {
      stream = &owner;
      if (received == owner.total_) return;
      const auto length = static_cast<size_t>(std::min<uint64_t>(CHUNK, owner.total_ - received));
      ignore_result(ptl_recv(*owner.passive_, read_kind::data, length));
    }
    udt_stream* stream = nullptr;
    uint64_t received = 0;
    bool intact = true;
    result failure = SUCCESS;
  };

  uint64_t total_;
  sender sender_{*this};
  receiver receiver_;
  std::unique_ptr<ptl_device> active_;
  std::unique_ptr<ptl_device> passive_;
};

}  // namespace dravex::test
