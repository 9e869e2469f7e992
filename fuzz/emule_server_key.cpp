// The key with which an eMule server answers the obfuscated link's handshake: its public value, any number
// at all, and the trailer that must decipher to the magic value. Only a key that is taken moves the link on.
#include <vector>

#include "emule/emule_obfuscation.h"
#include "fuzz_input.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  emule_server_encryptor encryptor;
  std::vector<uint8_t> handshake;
  if (emule_server_encryptor_build_handshake(encryptor, handshake) != SUCCESS) return 0;
  uint8_t padding = 0;
  if (emule_server_encryptor_recv_key(encryptor, fuzz::bytes_of(data, size), padding) != SUCCESS) {
    DRAVEX_FUZZ_EXPECT(encryptor.state == obfuscation_state::HANDSHAKE_SENT);
    return 0;
  }
  DRAVEX_FUZZ_EXPECT(encryptor.state == obfuscation_state::KEY_TAKEN);
  std::vector<uint8_t> answer;
  DRAVEX_FUZZ_EXPECT(emule_server_encryptor_build_handshake_resp(encryptor, answer) == SUCCESS);
  return 0;
}
