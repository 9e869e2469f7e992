/* The platform layer: its start and stop, and the primitives that a host may replace with its own. */
#ifndef DRAVEX_PLATFORM_H
#define DRAVEX_PLATFORM_H

#include <stdint.h>

#include <dravex/export.h>

/* Reserves the memory zone. The engine and the manager do this themselves when the host has not.
 * A second call changes nothing. The library writes no log, so the path is not used. */
DRAVEX_API uint32_t og_os_init(const char* log_conf_path);

/* Releases the zone. Always answers 0. */
DRAVEX_API uint32_t og_os_uninit(void);

/* 1 between og_os_init and og_os_uninit, else 0. */
DRAVEX_API int32_t og_os_is_initialized(void);

/* The bytes that the library's sockets have received and sent, modulo 2^32. Either pointer may be null. */
DRAVEX_API uint32_t og_get_network_flow(uint32_t* received, uint32_t* sent);

/* The slots of og_set_customed_interface. A host function replaces the whole primitive: it gets paths as the
 * caller gave them, does its own syncing, and its answer (0 for success) is passed on. Any thread may call
 * it. */
enum dravex_slot {
  DRAVEX_SLOT_OPEN = 0,
  DRAVEX_SLOT_ENLARGE = 1,
  DRAVEX_SLOT_CLOSE = 2,
  DRAVEX_SLOT_READ = 3,
  DRAVEX_SLOT_WRITE = 4,
  DRAVEX_SLOT_PREAD = 5,
  DRAVEX_SLOT_PWRITE = 6,
  DRAVEX_SLOT_FILEPOS = 7,
  DRAVEX_SLOT_SET_FILEPOS = 8,
  DRAVEX_SLOT_FILESIZE = 9,
  DRAVEX_SLOT_SOCKET_CREATED = 11,
  DRAVEX_SLOT_GET_MEMORY = 12,
  DRAVEX_SLOT_FREE_MEMORY = 13,
  DRAVEX_SLOT_INFLATE = 14,
  DRAVEX_SLOT_SIZE_AND_TIME = 15,
  DRAVEX_SLOT_DELETE_FILE = 16,
  DRAVEX_SLOT_RMDIR = 17,
  DRAVEX_SLOT_MKDIR = 18,
  DRAVEX_SLOT_RENAME = 19,
  DRAVEX_SLOT_CREATE_SOCKET = 20,
  DRAVEX_SLOT_CLOSE_SOCKET = 21,
  DRAVEX_SLOT_EXISTS = 22,
  DRAVEX_SLOT_NAME_SERVERS = 23,
  DRAVEX_SLOT_COUNT = 25
};

/* Flags: bit 0 creates a missing file; 2 is read only, 4 is write only, anything else is read and write. */
typedef uint32_t (*dravex_open_fn)(const char* path, uint32_t flags, int32_t* file);
/* Called until *reached equals target. It must not change the file's content. */
typedef uint32_t (*dravex_enlarge_fn)(int32_t file, uint64_t target, uint64_t* reached);
/* For files and for sockets. */
typedef uint32_t (*dravex_close_fn)(int32_t descriptor);
typedef uint32_t (*dravex_read_fn)(int32_t file, void* buffer, uint32_t length, uint32_t* done);
typedef uint32_t (*dravex_write_fn)(int32_t file, const void* data, uint32_t length, uint32_t* done);
typedef uint32_t (*dravex_pread_fn)(int32_t file, void* buffer, uint32_t length, uint64_t offset,
                                    uint32_t* done);
typedef uint32_t (*dravex_pwrite_fn)(int32_t file, const void* data, uint32_t length, uint64_t offset,
                                     uint32_t* done);
typedef uint32_t (*dravex_filepos_fn)(int32_t file, uint64_t* position);
typedef uint32_t (*dravex_set_filepos_fn)(int32_t file, uint64_t position);
typedef uint32_t (*dravex_filesize_fn)(int32_t file, uint64_t* size);
typedef uint32_t (*dravex_size_and_time_fn)(const char* path, uint64_t* size, uint32_t* modified_time);
/* Deletes a file, removes a directory, or makes one with its parents. */
typedef uint32_t (*dravex_path_fn)(const char* path);
/* Answers DRAVEX_FAILURE or EEXIST, and changes nothing, when the new path exists. */
typedef uint32_t (*dravex_rename_fn)(const char* old_path, const char* new_path);
/* Answers non-zero when a file or a directory of that name exists. */
typedef int32_t (*dravex_exists_fn)(const char* path);

/* The memory must be aligned to 16 bytes. The size given back is 0 when the library no longer knows it. */
typedef uint32_t (*dravex_get_memory_fn)(uint32_t size, void** address);
typedef uint32_t (*dravex_free_memory_fn)(void* address, uint32_t size);

/* The signature of zlib's uncompress. */
typedef int (*dravex_inflate_fn)(unsigned char* out, unsigned long* out_length, const unsigned char* in,
                                 unsigned long in_length);

typedef uint32_t (*dravex_create_socket_fn)(int32_t domain, int32_t type, int32_t protocol, int32_t* socket);
/* Told of each new socket; any answer but 0 refuses it. */
typedef uint32_t (*dravex_socket_created_fn)(int32_t socket, int32_t type);

#define DRAVEX_NAME_SERVER_TEXT_SIZE 256
/* Fills both buffers with dotted IPv4 addresses. */
typedef uint32_t (*dravex_name_servers_fn)(char* primary, char* secondary);

/* The table of og_set_openssl_rsa_interface: OpenSSL's functions of these names, in this order. */
enum dravex_rsa_slot {
  DRAVEX_RSA_D2I_RSA_PUBLIC_KEY, /* d2i_RSAPublicKey */
  DRAVEX_RSA_SIZE,               /* RSA_size */
  DRAVEX_RSA_BIO_NEW_MEM_BUF,    /* BIO_new_mem_buf */
  DRAVEX_RSA_D2I_RSA_PUBKEY_BIO, /* d2i_RSA_PUBKEY_bio */
  DRAVEX_RSA_PUBLIC_DECRYPT,     /* RSA_public_decrypt */
  DRAVEX_RSA_FREE,               /* RSA_free */
  DRAVEX_RSA_BIO_FREE,           /* BIO_free */
  DRAVEX_RSA_PUBLIC_ENCRYPT,     /* RSA_public_encrypt */
  DRAVEX_RSA_SLOT_COUNT
};

#endif
