/* libsorbel's C interface: AES-256 in ECB mode, RSA with PKCS#1 v1.5 padding, random bytes, and the opening
 * of stat-data messages. Any thread may call any function; none keeps state between calls.
 *
 * Every function answers 0 for success and -1 for failure. Lengths are signed 32-bit; an output length is
 * written on success, and for aes_ecb_decrypt and decrypt_stat_data it also carries the capacity in.
 *
 * decrypt_stat_data takes its keys from the environment, and fails while either is missing:
 *   SORBEL_STAT_KEY          32 characters, which are themselves the AES-256 key of the outer layer;
 *   SORBEL_STAT_PRIVATE_KEY  the RSA private key (PKCS#1 RSAPrivateKey, DER) in hexadecimal. */
#ifndef SORBEL_STAT_CRYPTO_H
#define SORBEL_STAT_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#include <sorbel/export.h>

/* Zero-pads a trailing partial block. Checks no capacity: out holds in_len rounded up to 16 bytes. */
SORBEL_C_API int32_t aes_ecb_encrypt(const uint8_t* in, int32_t in_len, uint8_t* out, int32_t* out_len,
                                     const uint8_t key[32]);

/* Removes no padding. Fails for a partial block, and when the next block would pass the capacity: the blocks
 * before it are then in out, and out_len keeps the capacity. */
SORBEL_C_API int32_t aes_ecb_decrypt(const uint8_t* in, int32_t in_len, uint8_t* out, int32_t* out_len,
                                     const uint8_t key[32]);

/* The RSA calls check no capacity: out holds the key's modulus size (256 bytes for a 2048-bit key). An
 * encrypted PEM key is refused, never asked a pass phrase for. */

/* Public key in PEM (SubjectPublicKeyInfo). */
SORBEL_C_API int32_t rsa_pkcs1_public_encrypt_with_pem(const uint8_t* in, int32_t in_len, uint8_t* out,
                                                       int32_t* out_len, const char* pem_path);
/* Public key in DER (PKCS#1 RSAPublicKey). */
SORBEL_C_API int32_t rsa_pkcs1_public_encrypt_with_data(const uint8_t* in, int32_t in_len, uint8_t* out,
                                                        int32_t* out_len, const uint8_t* key, size_t key_len);
/* Private key in DER (PKCS#1 RSAPrivateKey). in_len is the modulus size. */
SORBEL_C_API int32_t rsa_pkcs1_private_decrypt_with_data(const uint8_t* in, int32_t in_len, uint8_t* out,
                                                         int32_t* out_len, const uint8_t* key,
                                                         size_t key_len);
/* Private key in PEM. */
SORBEL_C_API int32_t rsa_pkcs1_private_decrypt_with_pem(const uint8_t* in, int32_t in_len, uint8_t* out,
                                                        int32_t* out_len, const char* pem_path);

SORBEL_C_API int32_t gen_rand_bytes(int32_t count, uint8_t* buffer);

/* Opens a stat-data message: URL-escaped base64 of an AES-enciphered JSON envelope, whose "rstring" is an
 * RSA-enciphered session key and whose "astring" is the payload enciphered under that key. The payload is
 * given out as deciphered, padding and all. */
SORBEL_C_API int32_t decrypt_stat_data(const char* text, int32_t text_len, uint8_t* out, int32_t* out_len);

#endif
