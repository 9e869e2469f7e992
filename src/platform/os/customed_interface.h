// The functions that a host has put in the place of built-in primitives. Any thread; nothing empties a slot.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <dravex/platform.h>

#include "platform/result.h"

namespace dravex {

template <typename Function>
struct host_slot {
  dravex_slot index;
};

inline constexpr host_slot<dravex_open_fn> SLOT_OPEN{DRAVEX_SLOT_OPEN};
inline constexpr host_slot<dravex_enlarge_fn> SLOT_ENLARGE{DRAVEX_SLOT_ENLARGE};
inline constexpr host_slot<dravex_close_fn> SLOT_CLOSE{DRAVEX_SLOT_CLOSE};
inline constexpr host_slot<dravex_read_fn> SLOT_READ{DRAVEX_SLOT_READ};
inline constexpr host_slot<dravex_write_fn> SLOT_WRITE{DRAVEX_SLOT_WRITE};
inline constexpr host_slot<dravex_pread_fn> SLOT_PREAD{DRAVEX_SLOT_PREAD};
inline constexpr host_slot<dravex_pwrite_fn> SLOT_PWRITE{DRAVEX_SLOT_PWRITE};
inline constexpr host_slot<dravex_filepos_fn> SLOT_FILEPOS{DRAVEX_SLOT_FILEPOS};
inline constexpr host_slot<dravex_set_filepos_fn> SLOT_SET_FILEPOS{DRAVEX_SLOT_SET_FILEPOS};
inline constexpr host_slot<dravex_filesize_fn> SLOT_FILESIZE{DRAVEX_SLOT_FILESIZE};
inline constexpr host_slot<dravex_socket_created_fn> SLOT_SOCKET_CREATED{DRAVEX_SLOT_SOCKET_CREATED};
inline constexpr host_slot<dravex_get_memory_fn> SLOT_GET_MEMORY{DRAVEX_SLOT_GET_MEMORY};
inline constexpr host_slot<dravex_free_memory_fn> SLOT_FREE_MEMORY{DRAVEX_SLOT_FREE_MEMORY};
inline constexpr host_slot<dravex_inflate_fn> SLOT_INFLATE{DRAVEX_SLOT_INFLATE};
inline constexpr host_slot<dravex_size_and_time_fn> SLOT_SIZE_AND_TIME{DRAVEX_SLOT_SIZE_AND_TIME};
inline constexpr host_slot<dravex_path_fn> SLOT_DELETE_FILE{DRAVEX_SLOT_DELETE_FILE};
inline constexpr host_slot<dravex_path_fn> SLOT_RMDIR{DRAVEX_SLOT_RMDIR};
inline constexpr host_slot<dravex_path_fn> SLOT_MKDIR{DRAVEX_SLOT_MKDIR};
inline constexpr host_slot<dravex_rename_fn> SLOT_RENAME{DRAVEX_SLOT_RENAME};
inline constexpr host_slot<dravex_create_socket_fn> SLOT_CREATE_SOCKET{DRAVEX_SLOT_CREATE_SOCKET};
inline constexpr host_slot<dravex_close_fn> SLOT_CLOSE_SOCKET{DRAVEX_SLOT_CLOSE_SOCKET};
inline constexpr host_slot<dravex_exists_fn> SLOT_EXISTS{DRAVEX_SLOT_EXISTS};
inline constexpr host_slot<dravex_name_servers_fn> SLOT_NAME_SERVERS{DRAVEX_SLOT_NAME_SERVERS};

// INVALID_CUSTOMED_INTERFACE_IDX for an unknown slot, INVALID_CUSTOMED_INTERFACE_PTR for a null function.
result set_customed_interface(uint32_t index, void* function);

// Empties the slot. A host fills its slots once, before the start, and the exports offer no way back; a test
// that plays a host leaves the process as it found it with this.
void clear_customed_interface(dravex_slot index);

// Null for an empty slot.
[[nodiscard]] void* ci_ptr(dravex_slot index);

template <typename Function>
[[nodiscard]] Function ci_ptr(host_slot<Function> slot) {
  return reinterpret_cast<Function>(ci_ptr(slot.index));
}

template <typename Function>
[[nodiscard]] bool is_available_ci(host_slot<Function> slot) {
  return ci_ptr(slot.index) != nullptr;
}

// Unpacks zlib data with the host's function, whose failure is passed on. NO_INFLATE_FUNCTION without one.
result ka_zlib_uncompress(std::span<const uint8_t> packed, std::vector<uint8_t>& unpacked);

// OpenSSL's RSA and BIO, which only the host's functions look into.
struct host_rsa;
struct host_bio;

// In the order of dravex_rsa_slot.
struct openssl_interface {
  host_rsa* (*d2i_RSAPublicKey)(host_rsa** reused, const unsigned char** input, long length);
  int (*RSA_size)(const host_rsa* key);
  host_bio* (*BIO_new_mem_buf)(const void* data, int length);
  host_rsa* (*d2i_RSA_PUBKEY_bio)(host_bio* input, host_rsa** reused);
  int (*RSA_public_decrypt)(int length, const unsigned char* from, unsigned char* to, host_rsa* key,
                            int padding);
  void (*RSA_free)(host_rsa* key);
  int (*BIO_free)(host_bio* bio);
  int (*RSA_public_encrypt)(int length, const unsigned char* from, unsigned char* to, host_rsa* key,
                            int padding);
};

// INVALID_CUSTOMED_INTERFACE_PTR unless the table holds exactly the eight functions.
result set_openssli_rsa_interface(uint32_t count, void* const* table);

// Empties the table, for a test that plays a host, as clear_customed_interface does a slot.
void clear_openssli_rsa_interface();
[[nodiscard]] bool is_available_openssli();

// All null unless is_available_openssli().
[[nodiscard]] openssl_interface openssli();

}  // namespace dravex
