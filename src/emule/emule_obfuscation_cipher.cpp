// The socket device's stream cipher for a server link, over one encryptor.
#include "emule/emule_obfuscation_cipher.h"

#include "emule/emule_obfuscation.h"

namespace dravex {
namespace {

// Fits the encryptor's handshake and streams to the interface that the socket device calls. The
// opening, the server's key and its padding must come in that order, as they share one encryptor,
// and only then may data be enciphered.
class server_cipher final : public emule_stream_cipher {
 public:
  result opening(std::vector<uint8_t>& message) override {
    return emule_server_encryptor_build_handshake(encryptor_, message);
  }

  // The caller's padding is set only on success.
  result take_server_key(std::span<const uint8_t> answer, size_t& padding) override {
    uint8_t announced = 0;
    DRAVEX_TRY(emule_server_encryptor_recv_key(encryptor_, answer, announced));
    padding = announced;
    return SUCCESS;
  }

  // Needed even when the announced padding is 0, because this call also builds the answer.
  result take_padding(std::span<uint8_t> padding, std::vector<uint8_t>& answer) override {
    // Deciphered only to move the stream on.
    emule_server_encryptor_decode_data(encryptor_, padding);
    return emule_server_encryptor_build_handshake_resp(encryptor_, answer);
  }

  void encipher(std::span<uint8_t> bytes) override { emule_server_encryptor_encode_data(encryptor_, bytes); }
  void decipher(std::span<uint8_t> bytes) override { emule_server_encryptor_decode_data(encryptor_, bytes); }

 private:
  emule_server_encryptor encryptor_;
};

}  // namespace

// Each call gives a new encryptor in the PLAIN state.
std::unique_ptr<emule_stream_cipher> emule_make_server_cipher() {
  return std::make_unique<server_cipher>();
}

}  // namespace dravex
