// RSA with PKCS#1 v1.5 padding, for the session key of a stat-data message.
#pragma once

#include <cstdint>
#include <span>

// As rsa_pkcs1_private_decrypt_with_data, and fails when the key's modulus is larger than out.
int32_t rsa_private_decrypt(std::span<const uint8_t> in, std::span<const uint8_t> der_key,
                            std::span<uint8_t> out, int32_t& out_len);
