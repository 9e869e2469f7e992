/* What a torrent file or an ed2k link describes, for a host that wants to show it before it creates a task.
 * The conventions of engine.h hold. */
#ifndef DRAVEX_FORMATS_H
#define DRAVEX_FORMATS_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include <dravex/export.h>

/* The character set in which a torrent was written. */
enum og_torrent_encoding { OG_TORRENT_GBK = 0, OG_TORRENT_UTF8 = 1, OG_TORRENT_BIG5 = 2 };

/* The character set in which its names are given out. */
enum og_conversion_mode {
  OG_NAMES_AS_WRITTEN = 0,
  OG_NAMES_IN_GBK = 1,
  OG_NAMES_IN_UTF8 = 2,
  OG_NAMES_IN_BIG5 = 3,
  OG_NAMES_FROM_UTF8_FIELDS = 4, /* "name.utf-8" and "path.utf-8", which must be there */
  OG_NAMES_BY_DEFAULT = 5        /* as og_set_seed_switch_type has chosen; GBK after og_init */
};

/* No name or path leads out of the directory that the torrent is saved in. */
typedef struct torrent_file_info {
  uint32_t file_index;
  const char* name;
  uint32_t name_length;
  const char* path; /* from the title on, ending in '/'; empty in a single-file torrent */
  uint32_t path_length;
  uint64_t offset; /* with all files laid end to end */
  uint64_t size;
} torrent_file_info;

typedef struct torrent_seed_info {
  char title[504];
  uint32_t title_length;
  uint64_t total_size;
  uint32_t file_count;
  uint32_t encoding; /* an og_torrent_encoding */
  uint8_t info_hash[20];
  const torrent_file_info* files;
} torrent_seed_info;

#pragma pack(push, 4)
typedef struct og_ed2k_link_info {
  char file_name[512]; /* UTF-8 */
  uint64_t file_size;
  uint8_t file_hash[16]; /* MD4 */
  uint8_t aich_hash[20]; /* all zero when the link has none */
  char source_url[512];  /* cut to fit */
} og_ed2k_link_info;
#pragma pack(pop)

static_assert(sizeof(og_ed2k_link_info) == 1068 && offsetof(og_ed2k_link_info, file_size) == 512 &&
                  offsetof(og_ed2k_link_info, file_hash) == 520 &&
                  offsetof(og_ed2k_link_info, aich_hash) == 536 &&
                  offsetof(og_ed2k_link_info, source_url) == 556,
              "hosts rely on this layout");

/* Summarises a torrent file. Give the record back to og_release_torrent_seed_info, which needs no running
 * engine. */
DRAVEX_API uint32_t og_get_torrent_seed_info(const char* path, torrent_seed_info** info);
DRAVEX_API uint32_t og_get_torrent_seed_info_with_encoding_mode(const char* path, uint32_t mode,
                                                                torrent_seed_info** info);
DRAVEX_API uint32_t og_release_torrent_seed_info(torrent_seed_info* info);

/* Chooses what OG_NAMES_BY_DEFAULT stands for. */
DRAVEX_API uint32_t og_set_seed_switch_type(uint32_t mode);

/* Needs no running engine. A malformed link answers DRAVEX_FAILURE, one whose name gives no file (empty, ".",
 * "..", or an extension too long to keep) DRAVEX_DT_ERR_INVALID_FILE_NAME; either leaves the record all zero.
 */
DRAVEX_API uint32_t og_extract_ed2k_url(const char* link, og_ed2k_link_info* info);

#endif
