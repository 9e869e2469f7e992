/* The manager's tasks: creating them, changing them and reading them. manager.h has the rules that all calls
 * share.
 *
 * A task is waiting until the scheduler starts it, at most quib_set_max_tasks at a time, in the order of the
 * priority list. It downloads into "<name>.tud" and, once it has succeeded, is given its final name: the
 * time tag that the manager puts into every name is removed, and " (1)", " (2)" ... keeps it from replacing
 * a file that is there already. While the task list is still loading, calls on tasks answer OGM_BUSY. */
#ifndef DRAVEX_MANAGER_TASKS_H
#define DRAVEX_MANAGER_TASKS_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include <dravex/export.h>

enum ogm_task_type {
  OGM_TASK_URL = 0,           /* HTTP or FTP; without TLS, https:// goes out as plain HTTP */
  OGM_TASK_BT = 1,            /* from a torrent file */
  OGM_TASK_CID = 2,           /* by content id */
  OGM_TASK_CID_SIZE_GCID = 3, /* by content id, size and gcid */
  OGM_TASK_EMULE = 4,         /* from an ed2k:// link */
  OGM_TASK_FINISHED_FILE = 5, /* a file that is there already, entered as a success */
  OGM_TASK_MAGNET = 6,        /* from a magnet:? link */
  OGM_TASK_PICKCODE = 7       /* from a share link of the file-sharing service */
};

enum ogm_task_state {
  OGM_STATE_WAITING = 0,
  OGM_STATE_RUNNING = 1,
  OGM_STATE_PAUSED = 2,
  OGM_STATE_SUCCESS = 3,
  OGM_STATE_FAILED = 4,
  /* A key for ogm_get_task_id_by_state: the tasks in the bin. quib_get_task_info never answers it, since a
   * deleted task keeps its state and has is_deleted set; quib_recover_task brings it back. */
  OGM_STATE_DELETED = 5
};

/* An identifier with these two bits set names a task of the engine alone (a video-on-demand task without
 * a file). */
#define OGM_ENGINE_TASK_MARK 0xA0000000u

#pragma pack(push, 4)

/* Times are seconds since the epoch. Of the flags, is_remote and rename_done are -1 (0xFFFFFFFF) for true and
 * is_deleted is 1: test each against 0. */
typedef struct ogm_task_info {
  uint32_t task_id;
  uint32_t state; /* ogm_task_state; 0 to 4, see is_deleted */
  uint32_t type;  /* ogm_task_type */
  char file_name[512];
  char file_path[512]; /* ends in '/'; of a torrent task, the folder that holds its title folder */
  uint64_t file_size;
  uint64_t downloaded_size;
  uint32_t start_time;
  uint32_t finish_time;
  uint32_t deleted_time;
  uint32_t fail_code;
  uint32_t total_file_num;
  uint32_t is_deleted;    /* 1 when in the bin */
  uint32_t pickcode_kind; /* in state callbacks of pick-code tasks: 0 a file, 1 a folder */
  uint32_t is_remote;     /* -1 when made with is_remote */
  uint32_t rename_done;   /* -1 once the finished file has its final name */
} ogm_task_info;

/* Speeds are in bytes per second. */
typedef struct ogm_running_status {
  uint32_t type;
  uint32_t state; /* 1 running, 3 success, 4 failed */
  uint64_t file_size;
  uint64_t downloaded_size;
  uint32_t download_speed;
  uint32_t upload_speed;
  uint32_t connections;
  uint32_t connecting;
} ogm_running_status;

/* One selected file of a torrent task. */
typedef struct ogm_bt_file_info {
  uint32_t file_index;
  uint32_t one;    /* always 1 */
  uint32_t status; /* 0 not started, 1 downloading, 2 finished, 3 failed */
  uint64_t file_size;
  uint64_t downloaded_size;
  uint32_t fail_code;
} ogm_bt_file_info;

#pragma pack(pop)

static_assert(sizeof(ogm_task_info) == 1088 && offsetof(ogm_task_info, file_name) == 12 &&
                  offsetof(ogm_task_info, file_path) == 524 && offsetof(ogm_task_info, file_size) == 1036 &&
                  offsetof(ogm_task_info, downloaded_size) == 1044 &&
                  offsetof(ogm_task_info, start_time) == 1052 && offsetof(ogm_task_info, fail_code) == 1064 &&
                  offsetof(ogm_task_info, is_deleted) == 1072 && offsetof(ogm_task_info, rename_done) == 1084,
              "hosts rely on this layout");
static_assert(sizeof(ogm_running_status) == 40 && offsetof(ogm_running_status, file_size) == 8 &&
                  offsetof(ogm_running_status, download_speed) == 24 &&
                  offsetof(ogm_running_status, connecting) == 36,
              "hosts rely on this layout");
static_assert(sizeof(ogm_bt_file_info) == 32 && offsetof(ogm_bt_file_info, file_size) == 12 &&
                  offsetof(ogm_bt_file_info, downloaded_size) == 20 &&
                  offsetof(ogm_bt_file_info, fail_code) == 28,
              "hosts rely on this layout");

/* What a task is made from; the fields that its type does not use stay zero. The manager copies what it
 * keeps. Lengths leave out the terminating zero. */
typedef struct ogm_create_task_param {
  uint32_t type;         /* ogm_task_type */
  const char* file_path; /* the directory; the default download path when null */
  uint32_t file_path_length;
  const char* file_name; /* taken from the URL when null */
  uint32_t file_name_length;
  const char* url; /* URL, ed2k:// link, magnet:? link or share link */
  uint32_t url_length;
  const char* referrer;
  uint32_t referrer_length;
  const char* seed_path; /* the torrent file */
  uint32_t seed_path_length;
  const uint32_t*
      file_indexes; /* the files of a torrent to download; by default those of 5121 bytes or more */
  uint32_t file_index_count;
  const char* cid; /* 40 hexadecimal digits */
  uint64_t file_size;
  const char* gcid; /* 40 hexadecimal digits */
  uint32_t no_disk; /* not read */
  uint32_t is_remote;
  const void* user_data; /* kept with the task; a text beginning with "Cookie:" is sent as the cookie */
  uint32_t user_data_length;
} ogm_create_task_param;

typedef struct ogm_shop_task_param {
  const char* url;
  uint32_t url_length;
  const char* referrer;
  uint32_t referrer_length;
  const char* file_path;
  uint32_t file_path_length;
  const char* file_name;
  uint32_t file_name_length;
  const char* cid;
  uint64_t file_size;
  const char* gcid;
  uint64_t shop_number;
  const char* shop_text; /* up to 47 bytes are kept */
  uint32_t shop_text_length;
  uint32_t shop_byte; /* the low byte is kept */
  uint64_t shop_second_number;
  uint64_t shop_third_number;
} ogm_shop_task_param;

typedef struct ogm_multi_task_entry {
  const ogm_create_task_param* param;
  uint32_t* task_id;
  uint32_t* result;
} ogm_multi_task_entry;

typedef struct ogm_destroy_entry {
  uint32_t task_id;
  uint32_t delete_files;
} ogm_destroy_entry;

/* Finds a task by what it was made from: the URL for types 0, 4 and 7, the 40 hexadecimal digits of the
 * cid, gcid or info hash for types 1, 2, 3 and 6. URL and eMule tasks are never found: their key holds the
 * time of their creation. */
typedef struct ogm_eigenvalue_param {
  uint32_t type;
  const char* url;
  uint32_t url_length;
  const char* hex_id;
} ogm_eigenvalue_param;

/* A further server for a task, kept with the task in the store: it is used again after a restart. A cookie
 * without "Cookie:" gets it. */
typedef struct ogm_server_resource {
  uint32_t file_index; /* of a torrent task's file; not read for other tasks */
  uint32_t spare;      /* kept with the resource, and read by nothing */
  const char* url;
  uint32_t url_length;
  const char* referrer;
  uint32_t referrer_length;
  const char* cookie;
  uint32_t cookie_length;
} ogm_server_resource;

/* A further peer for a task. */
typedef struct ogm_peer_resource {
  uint32_t file_index;
  char peer_id[16];
  uint32_t capability;
  uint32_t level;
  uint32_t address; /* IPv4, network order */
  uint16_t tcp_port;
  uint16_t udp_port;
  uint32_t reserved;
} ogm_peer_resource;

static_assert(sizeof(ogm_peer_resource) == 40, "the stored resource holds 32 bytes after the file index");

/* Creation, answered once the store's file holds the task. TASK_ALREADY_EXIST gives the identifier of the
 * task that exists; FILE_ALREADY_EXIST says that another unfinished task of the list is to write a file of
 * the given name into that folder. A file that is there already is no refusal: the finished file gets a
 * number. The same URL or ed2k link twice makes two tasks, since their key holds the time of creation. A
 * second URL task's file gets a number; an eMule task's file always has its link's name, so a second task of
 * a link ends with the file that the first one finished once it verifies there, and fails, keeping its data,
 * on a file of that name that is not the link's.
 */
DRAVEX_API uint32_t quib_create_task(const ogm_create_task_param* param, uint32_t* task_id);
/* Answers 0 once it ran, whatever the entries' results: each entry receives its own result and identifier. */
DRAVEX_API uint32_t quib_create_multi_task(ogm_multi_task_entry* entries, uint32_t count);
DRAVEX_API uint32_t ogm_create_shop_task(const ogm_shop_task_param* param, uint32_t* task_id);

/* Changes. Pausing a running task answers at once; it is paused at the scheduler's next turn. */
DRAVEX_API uint32_t quib_resume_task(uint32_t task_id);
DRAVEX_API uint32_t quib_pause_task(uint32_t task_id);
DRAVEX_API uint32_t quib_delete_task(uint32_t task_id);
DRAVEX_API uint32_t quib_recover_task(uint32_t task_id);
/* Removes the task for good, and with delete_files its files: those it wrote, a torrent task's files that it
 * finished, those it found on the disk and verified included, the partial files of a torrent's selected
 * files, a "<name>.tud" that holds the bytes of a file found on the disk with a failed piece included, and
 * the torrent that it was made from while that is still the task's. Nothing else. */
DRAVEX_API uint32_t quib_destroy_task(uint32_t task_id, uint32_t delete_files);
DRAVEX_API uint32_t quib_destory_multi_task(const ogm_destroy_entry* entries, uint32_t count);
/* A finished task's file; INVALID_FILE_NAME for a name that is not one plain file name. */
DRAVEX_API uint32_t ogm_rename_task(uint32_t task_id, const char* name, uint32_t length);
DRAVEX_API uint32_t ogm_get_task_pri_id_list(uint32_t* task_ids, uint32_t* count);
DRAVEX_API uint32_t ogm_task_pri_level_up(uint32_t task_id, uint32_t steps);
DRAVEX_API uint32_t ogm_task_pri_level_down(uint32_t task_id, uint32_t steps);
DRAVEX_API uint32_t ogm_set_task_quenzo_mode(uint32_t task_id, uint32_t mode);
DRAVEX_API uint32_t ogm_open_high_speed_channel(uint32_t task_id);
DRAVEX_API uint32_t ogm_add_server_resource(uint32_t task_id, const ogm_server_resource* resource);
DRAVEX_API uint32_t ogm_add_peer_resource(uint32_t task_id, const ogm_peer_resource* resource);

/* Reading. Names come without the time tag. */
DRAVEX_API uint32_t quib_get_task_info(uint32_t task_id, ogm_task_info* info);
/* Reads without waiting for the manager's thread; INVALID_TASK_ID when the task does not run. */
DRAVEX_API uint32_t quib_get_task_running_status(uint32_t task_id, ogm_running_status* status);
DRAVEX_API const char* quib_get_task_url(uint32_t task_id);
DRAVEX_API const char* ogm_get_task_ref_url(uint32_t task_id);
DRAVEX_API const char* ogm_get_task_tcid(uint32_t task_id);
DRAVEX_API const char* ogm_get_task_gcid(uint32_t task_id);
DRAVEX_API const char* ogm_get_bt_task_seed_file(uint32_t task_id);
DRAVEX_API uint32_t quib_get_bt_file_info(uint32_t task_id, uint32_t file_index, ogm_bt_file_info* info);
/* select 0 replaces the selection, 1 adds to it. */
DRAVEX_API uint32_t quib_modify_bt_need_download_file_index(uint32_t task_id, const uint32_t* file_indexes,
                                                            uint32_t count, uint8_t select);
DRAVEX_API uint32_t quib_get_task_error_list(uint32_t task_id, void* buffer, uint32_t* count);
/* The user data given at creation; NOT_ENOUGH_BUFFER with the length that it needs. */
DRAVEX_API uint32_t ogm_get_task_user_data(uint32_t task_id, void* buffer, uint32_t* length);
/* `count` gives the room and takes the number found; NOT_ENOUGH_BUFFER when they do not fit. */
DRAVEX_API uint32_t ogm_get_task_id_by_state(uint32_t state, uint32_t* task_ids, uint32_t* count);
DRAVEX_API uint32_t ogm_get_local_task_id_by_state(uint32_t state, uint32_t* task_ids, uint32_t* count);
DRAVEX_API uint32_t quib_get_all_task_ids(uint32_t* task_ids, uint32_t* count);
DRAVEX_API uint32_t ogm_get_task_id_by_eigenvalue(const ogm_eigenvalue_param* param, uint32_t* task_id);
DRAVEX_API uint32_t ogm_is_quenzo_task(uint32_t task_id);

/* Totals over the running tasks. The counts are -1 and the speeds 0 when the manager is not up. */
DRAVEX_API uint32_t quib_get_current_download_speed(void);
DRAVEX_API uint32_t quib_get_current_upload_speed(void);
DRAVEX_API int32_t quib_get_current_running_task_num(void);
DRAVEX_API int32_t quib_get_current_waiting_task_num(void);
DRAVEX_API int32_t quib_get_current_failed_task_num(void);
DRAVEX_API uint32_t quib_get_current_download_size_info(uint64_t* downloaded, uint64_t* total);

#endif
