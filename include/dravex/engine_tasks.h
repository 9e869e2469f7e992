/* The engine's download tasks. engine.h has the rules that all calls share.
 *
 * A task is created idle, started once, stopped and deleted. To go on with a stopped download, delete its
 * task and create another with a "continue" call. A task that has succeeded or failed is stopped and deleted
 * like a running one.
 *
 * A download is written to "<name>.tud", with its progress in "<name>.tud.cfg". A finished one is renamed
 * to "<name>.tmp", and replaces an earlier file of that name: move it away before using the name again. */
#ifndef DRAVEX_ENGINE_TASKS_H
#define DRAVEX_ENGINE_TASKS_H

#include <stdint.h>

#include <dravex/export.h>

/* Every length stays below its limit. */
#define OG_URL_LIMIT 4096
#define OG_COOKIE_LIMIT 81920
#define OG_PATH_LIMIT 512
#define OG_FILE_NAME_LIMIT 503

#define OG_CID_SIZE 20
#define OG_NO_FILE_INDEX 0xFFFFFFFFu

enum og_task_state {
  OG_TASK_IDLE = 0,
  OG_TASK_RUNNING = 1,
  OG_TASK_DONE_WITHOUT_FILE = 2,
  OG_TASK_SUCCESS = 3,
  OG_TASK_FAILED = 4,
  OG_TASK_STOPPED = 5
};

enum og_file_state { OG_FILE_NOT_CREATED = 0, OG_FILE_CREATED = 1, OG_FILE_CREATION_FAILED = 2 };

#pragma pack(push, 4)

/* Speeds are in bytes per second, times in seconds since the epoch. */
typedef struct og_task_info {
  uint32_t task_id;
  uint32_t speed; /* the payload's, plus a tenth */
  uint32_t server_speed;
  uint32_t peer_speed;
  uint32_t upload_speed;
  uint32_t percent;
  uint32_t working_server_pipes;
  uint32_t connecting_server_pipes;
  uint32_t working_peer_pipes;
  uint32_t connecting_peer_pipes;
  uint64_t file_size; /* 0 while unknown */
  uint32_t state;     /* og_task_state */
  uint32_t error_code;
  uint32_t start_time;
  uint32_t last_run_time;
  uint32_t file_state; /* og_file_state */
  uint64_t downloaded_size;
  uint64_t written_size;
} og_task_info;

/* One selected file of a torrent. */
typedef struct bt_file_info_for_user {
  uint32_t file_index;
  uint64_t file_size;
  uint64_t downloaded_size;
  uint64_t written_size;
  uint32_t percent;
  uint32_t status;
  uint32_t hub_query_state;
  uint32_t error_code;
  uint32_t has_hub_ids;
  uint32_t acceleration_state;
} bt_file_info_for_user;

#pragma pack(pop)

enum og_resource_kind { OG_RESOURCE_SERVER = 0, OG_RESOURCE_PEER = 1 };

/* An offline-download server. The cookie begins with "Cookie:". */
typedef struct og_server_resource {
  const char* url;
  uint32_t url_length;
  const char* referrer;
  uint32_t referrer_length;
  const char* cookie;
  uint32_t cookie_length;
} og_server_resource;

/* A CDN peer. */
typedef struct og_peer_resource {
  char peer_id[16];
  uint8_t capability;
  uint8_t level;
  uint32_t address;
  uint16_t tcp_port;
  uint16_t udp_port;
} og_peer_resource;

typedef struct task_resource_info {
  uint32_t kind;       /* og_resource_kind */
  uint32_t file_index; /* of a torrent's file; not read for other tasks */
  union {
    og_server_resource server;
    og_peer_resource peer;
  };
} task_resource_info;

/* Creation. DT_ERR_FILE_EXIST says that "<name>" is there already. A "continue" call that finds nothing to
 * continue answers DT_ERR_CFG_FILE_NOT_EXIST, or 6159 when the files were of no use. */

/* Referrer, cookie and file name may be empty. A cookie counts only when it begins with "Cookie:". */
DRAVEX_API uint32_t og_create_new_task_by_url(const char* url, uint32_t url_length, const char* referrer,
                                              uint32_t referrer_length, const char* cookie,
                                              uint32_t cookie_length, const char* path, uint32_t path_length,
                                              const char* name, uint32_t name_length, uint32_t* task_id);
DRAVEX_API uint32_t og_create_continue_task_by_url(const char* url, uint32_t url_length, const char* referrer,
                                                   uint32_t referrer_length, const char* cookie,
                                                   uint32_t cookie_length, const char* path,
                                                   uint32_t path_length, const char* name,
                                                   uint32_t name_length, uint32_t* task_id);

/* A task by content id has no source until og_add_task_resource gives it one. */
DRAVEX_API uint32_t og_create_new_task_by_tcid(const uint8_t* cid, uint32_t size_low, uint32_t size_high,
                                               const char* name, uint32_t name_length, const char* path,
                                               uint32_t path_length, uint32_t* task_id);
DRAVEX_API uint32_t og_create_continue_task_by_tcid(const uint8_t* cid, const char* name,
                                                    uint32_t name_length, const char* path,
                                                    uint32_t path_length, uint32_t* task_id);

/* Continues an earlier download of that name if there is one. */
DRAVEX_API uint32_t og_create_task_by_tcid_file_size_gcid(const uint8_t* cid, uint32_t size_low,
                                                          uint32_t size_high, const uint8_t* gcid,
                                                          const char* name, uint32_t name_length,
                                                          const char* path, uint32_t path_length,
                                                          uint32_t* task_id);

DRAVEX_API uint32_t og_create_new_bt_task(const char* torrent_path, uint32_t torrent_path_length,
                                          const char* path, uint32_t path_length,
                                          const uint32_t* file_indexes, uint32_t file_count,
                                          uint32_t* task_id);
DRAVEX_API uint32_t og_create_bt_task(const char* torrent_path, uint32_t torrent_path_length,
                                      const char* path, uint32_t path_length, const uint32_t* file_indexes,
                                      uint32_t file_count, uint32_t encoding_mode, uint32_t* task_id);
DRAVEX_API uint32_t og_create_bt_magnet_task(const char* url, uint32_t url_length, const char* path,
                                             uint32_t path_length, uint32_t encoding_mode, uint32_t* task_id);
DRAVEX_API uint32_t og_create_emule_task(const char* link, uint32_t link_length, const char* path,
                                         uint32_t path_length, const char* name, uint32_t name_length,
                                         uint32_t* task_id);

/* Control. Stopping, deleting and listing also work under a critical error, as long as the engine's thread
 * lives. */

DRAVEX_API uint32_t og_start_task(uint32_t task_id);
DRAVEX_API uint32_t og_stop_task(uint32_t task_id);

/* Deletes an idle or stopped task, and returns once its file is closed. The files stay. */
DRAVEX_API uint32_t og_delete_task(uint32_t task_id);

/* Returns at once; the file closes in the background. */
DRAVEX_API uint32_t og_stop_and_delete_task(uint32_t task_id);

/* Makes the deletion of a stopped task remove its files too. */
DRAVEX_API uint32_t og_remove_task_tmp_file(uint32_t task_id);

/* Removes "<name>", or else the files of a download of that name. Needs no running engine. */
DRAVEX_API uint32_t og_remove_tmp_file(const char* path, const char* name);

DRAVEX_API uint32_t og_add_task_resource(uint32_t task_id, const task_resource_info* resource);

/* Makes a started task of og_create_new_task_by_url create its file before any data has come. */
DRAVEX_API uint32_t og_create_task_file(uint32_t task_id, uint32_t size_low, uint32_t size_high);

/* How the data file is laid out while it is written. It is fixed once the file exists. */
DRAVEX_API uint32_t og_set_task_write_mode(uint32_t task_id, uint32_t mode);
DRAVEX_API uint32_t og_get_task_write_mode(uint32_t task_id, uint32_t* mode);

/* Information */

/* `count` gives the room and takes the number of tasks, also when they do not fit. */
DRAVEX_API uint32_t og_get_all_task_id(uint32_t* count, uint32_t* task_ids);

/* The figures of the last second. Never waits for the engine's thread. A task that was never started may
 * answer TM_ERR_INVALID_TASK_ID. */
DRAVEX_API uint32_t og_get_task_info(uint32_t task_id, og_task_info* info);

/* When the name does not fit, `size` takes the room that it needs. */
DRAVEX_API uint32_t og_get_task_file_name(uint32_t task_id, char* buffer, uint32_t* size);

/* Each stores OG_CID_SIZE bytes. */
DRAVEX_API uint32_t og_get_task_tcid(uint32_t task_id, uint8_t* cid);
DRAVEX_API uint32_t og_get_task_gcid(uint32_t task_id, uint8_t* gcid);

/* Torrent tasks only. */
DRAVEX_API uint32_t og_get_bt_file_info(uint32_t task_id, uint32_t file_index, bt_file_info_for_user* info);
DRAVEX_API uint32_t og_get_bt_download_file_index(uint32_t task_id, uint32_t* count, uint32_t* file_indexes);
/* Each size gives the room and takes the length, without the zero byte; BUFFER_OVERFLOW with the room that
 * each needs. */
DRAVEX_API uint32_t og_get_bt_file_path_and_name(uint32_t task_id, uint32_t file_index, char* path,
                                                 uint32_t* path_size, char* name, uint32_t* name_size);

#endif
