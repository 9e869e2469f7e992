// The server link's obfuscation as the socket device runs it: one encryptor for one connection.
#pragma once

#include <memory>

#include "emule/emule_socket_device.h"

namespace dravex {

[[nodiscard]] std::unique_ptr<emule_stream_cipher> emule_make_server_cipher();

}  // namespace dravex
