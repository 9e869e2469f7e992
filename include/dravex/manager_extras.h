/* Trees, torrent summaries, ed2k links, video on demand, small HTTP transfers, JSON commands and remote
 * control, through the manager. manager.h has the rules that all calls share. */
#ifndef DRAVEX_MANAGER_EXTRAS_H
#define DRAVEX_MANAGER_EXTRAS_H

#include <stdint.h>

#include <dravex/export.h>
#include <dravex/formats.h>
#include <dravex/mini_http.h>

/* Trees: files of named nodes with data, kept where the host says. Tree identifiers are negative, node
 * identifiers 2 or more. The finders answer a node identifier, or 0 for none or a failure. */
DRAVEX_API uint32_t ogm_open_tree(const char* path, uint32_t flags, int32_t* tree_id);
DRAVEX_API uint32_t ogm_close_tree(int32_t tree_id);
DRAVEX_API uint32_t ogm_destroy_tree(const char* path);
DRAVEX_API uint32_t ogm_tree_exist(const char* path);
DRAVEX_API int32_t ogm_copy_tree(void);
DRAVEX_API uint32_t ogm_create_node(int32_t tree_id, uint32_t parent, const char* name, uint32_t name_length,
                                    const void* data, uint32_t data_length, uint32_t* node_id);
DRAVEX_API uint32_t ogm_delete_node(int32_t tree_id, uint32_t node);
DRAVEX_API uint32_t ogm_set_node_name(int32_t tree_id, uint32_t node, const char* name, uint32_t length);
DRAVEX_API const char* ogm_get_node_name(int32_t tree_id, uint32_t node);
DRAVEX_API uint32_t ogm_set_node_data(int32_t tree_id, uint32_t node, const void* data, uint32_t length);
DRAVEX_API uint32_t ogm_get_node_data(int32_t tree_id, uint32_t node, void* buffer, uint32_t* length);
DRAVEX_API uint32_t ogm_set_node_parent(int32_t tree_id, uint32_t node, uint32_t parent);
DRAVEX_API uint32_t ogm_get_node_parent(int32_t tree_id, uint32_t node);
DRAVEX_API uint32_t ogm_node_move_up(int32_t tree_id, uint32_t node, uint32_t steps);
DRAVEX_API uint32_t ogm_node_move_down(int32_t tree_id, uint32_t node, uint32_t steps);
DRAVEX_API uint32_t ogm_get_node_children(int32_t tree_id, uint32_t node, uint32_t* children,
                                          uint32_t* count);
DRAVEX_API uint32_t ogm_get_first_child(int32_t tree_id, uint32_t node);
DRAVEX_API uint32_t ogm_get_next_brother(int32_t tree_id, uint32_t node);
DRAVEX_API uint32_t ogm_get_prev_brother(int32_t tree_id, uint32_t node);
DRAVEX_API uint32_t ogm_find_first_node(int32_t tree_id, uint32_t parent, const char* name,
                                        uint32_t name_length, const void* data, uint32_t data_length);
DRAVEX_API uint32_t ogm_find_next_node(int32_t tree_id, uint32_t parent, uint32_t current, const char* name,
                                       uint32_t name_length, const void* data, uint32_t data_length);
DRAVEX_API uint32_t ogm_find_prev_node(int32_t tree_id, uint32_t parent, uint32_t current, const char* name,
                                       uint32_t name_length, const void* data, uint32_t data_length);
DRAVEX_API uint32_t ogm_find_first_node_by_name(int32_t tree_id, uint32_t parent, const char* name,
                                                uint32_t name_length);
DRAVEX_API uint32_t ogm_find_next_node_by_name(int32_t tree_id, uint32_t parent, uint32_t current,
                                               const char* name, uint32_t name_length);
DRAVEX_API uint32_t ogm_find_prev_node_by_name(int32_t tree_id, uint32_t parent, uint32_t current,
                                               const char* name, uint32_t name_length);
DRAVEX_API uint32_t ogm_find_first_node_by_data(int32_t tree_id, uint32_t parent, const void* data,
                                                uint32_t data_length);
DRAVEX_API uint32_t ogm_find_next_node_by_data(int32_t tree_id, uint32_t parent, uint32_t current,
                                               const void* data, uint32_t data_length);
DRAVEX_API uint32_t ogm_find_prev_node_by_data(int32_t tree_id, uint32_t parent, uint32_t current,
                                               const void* data, uint32_t data_length);

/* Torrent files and ed2k links. Release the summary with quib_release_torrent_seed_info. */
DRAVEX_API uint32_t quib_get_torrent_seed_info(const char* path, uint32_t mode, torrent_seed_info** info);
DRAVEX_API uint32_t quib_release_torrent_seed_info(torrent_seed_info* info);
DRAVEX_API uint32_t ogm_extract_ed2k_url(const char* link, og_ed2k_link_info* info);

/* Video on demand. The engine reads nothing while it downloads (NOT_IMPLEMENT); a finished task is read
 * from its file. A task made with no_disk 1 lives in the engine alone, under an identifier with
 * OGM_ENGINE_TASK_MARK; with another non-zero no_disk it is a task of the list; with 0 it is refused. */
typedef struct ogm_vod_task_param {
  uint32_t type;
  const char* url;
  uint32_t url_length;
  const char* referrer;
  uint32_t referrer_length;
  const char* seed_path;
  uint32_t seed_path_length;
  const uint32_t* file_indexes;
  uint32_t file_index_count;
  const char* cid; /* 40 hexadecimal digits */
  uint64_t file_size;
  uint32_t reserved;
  const char* gcid; /* 40 hexadecimal digits */
  uint32_t reserved2;
  uint32_t no_disk;
  const void* user_data;
  uint32_t user_data_length;
} ogm_vod_task_param;

DRAVEX_API uint32_t ogm_set_vod_cache_path(const char* path, uint32_t length);
DRAVEX_API const char* ogm_get_vod_cache_path(void);
DRAVEX_API uint32_t ogm_set_vod_cache_size(uint32_t kib);
DRAVEX_API uint32_t ogm_get_vod_cache_size(void);
DRAVEX_API uint32_t ogm_clear_vod_cache(void);
DRAVEX_API uint32_t ogm_set_vod_buffer_time(uint32_t time);
DRAVEX_API uint32_t ogm_set_vod_buffer_size(uint32_t size);
DRAVEX_API uint32_t ogm_get_vod_buffer_size(void);
DRAVEX_API uint32_t ogm_is_vod_buffer_allocated(void);
DRAVEX_API uint32_t ogm_free_vod_buffer(void);
DRAVEX_API uint32_t ogm_create_vod_task(const ogm_vod_task_param* param, uint32_t* task_id);
DRAVEX_API uint32_t ogm_stop_vod_task(uint32_t task_id);
DRAVEX_API uint32_t ogm_read_vod_file(uint32_t task_id, uint64_t start, uint64_t length, void* buffer,
                                      uint32_t* read_length);
DRAVEX_API uint32_t ogm_read_bt_vod_file(uint32_t task_id, uint32_t file_index, uint64_t start,
                                         uint64_t length, void* buffer, uint32_t* read_length);
DRAVEX_API uint32_t ogm_vod_get_buffer_percent(uint32_t task_id, uint32_t* percent);
DRAVEX_API uint32_t ogm_vod_is_download_finished(uint32_t task_id, uint32_t* finished);
DRAVEX_API uint32_t ogm_vod_get_download_position(uint32_t task_id, uint64_t* position);
DRAVEX_API uint32_t ogm_vod_get_bitrate(uint32_t task_id, uint32_t file_index, uint32_t* bitrate);
/* mode 0 counts the task against the cache again; a duration of 0 seconds is unlimited. */
DRAVEX_API uint32_t ogm_vod_set_download_mode(uint32_t task_id, uint32_t mode, uint32_t duration);
DRAVEX_API uint32_t ogm_vod_get_download_mode(uint32_t task_id, uint32_t* mode, uint32_t* remaining);
DRAVEX_API uint32_t ogm_vod_report(uint32_t task_id, uint32_t value);

/* Small HTTP transfers outside the task list. */

/* Called on the manager's thread once the transfer has ended, with its result (-2 when cancelled). */
typedef int32_t (*ogm_mini_file_callback)(void* user_data, uint32_t result, uint8_t* recv_buffer);

/* A small file fetched into the receive buffer or into a file, or posted. A file is touched only once the
 * first bytes arrive, and then emptied; a failure to open or write it reaches the callback, not the call. A
 * closed port fails after about 11 s of tries. */
typedef struct ogm_mini_file_param {
  const char* url;
  uint32_t url_length;
  uint32_t save_to_file; /* non-zero: into file_path/file_name; 0: into the receive buffer */
  char file_path[512];
  uint32_t file_path_length;
  char file_name[512];
  uint32_t file_name_length;
  uint8_t* post_data;
  uint32_t post_data_length;
  uint8_t* recv_buffer;
  uint32_t recv_buffer_length;
  uint64_t reserved;
  ogm_mini_file_callback callback;
  void* user_data;
  uint32_t timeout; /* seconds; 0 means 180 */
  uint32_t job_id;  /* set by the call */
  uint32_t gzip;    /* send and accept gzip */
} ogm_mini_file_param;

/* A GET whose events go straight to the callback, on the engine's thread (mini_http.h). */
typedef struct quib_http_get_param {
  const char* url;
  uint32_t url_length;
  const char* referrer;
  uint32_t referrer_length;
  const char* cookie;
  uint32_t cookie_length;
  uint32_t reserved;
  uint64_t reserved64;
  uint32_t accept_gzip;
  uint8_t* recv_buffer;
  uint32_t recv_buffer_length;
  mini_http_callback callback;
  void* user_data;
  uint32_t timeout;
} quib_http_get_param;

typedef struct ogm_http_post_param {
  const char* url;
  uint32_t url_length;
  const char* referrer;
  uint32_t referrer_length;
  const char* cookie;
  uint32_t cookie_length;
  uint64_t post_content_length;
  uint32_t send_gzip;
  uint32_t accept_gzip;
  uint8_t* post_data;
  uint32_t post_data_length;
  uint8_t* recv_buffer;
  uint32_t recv_buffer_length;
  mini_http_callback callback;
  void* user_data;
  uint32_t timeout;
} ogm_http_post_param;

/* A download into "<file_path>/<file_name>", which is created or emptied at the first bytes, so that a
 * transfer that brings none leaves the file as it was; a failure to open or write it ends the job with the
 * file system's code. The callback receives the header and the end, on the manager's thread. */
typedef struct quib_http_get_file_param {
  const char* url;
  uint32_t url_length;
  const char* referrer;
  uint32_t referrer_length;
  const char* cookie;
  uint32_t cookie_length;
  uint32_t reserved;
  uint64_t reserved64;
  uint32_t accept_gzip;
  char file_path[512];
  uint32_t file_path_length;
  char file_name[512];
  uint32_t file_name_length;
  mini_http_callback callback;
  void* user_data;
  uint32_t timeout;
} quib_http_get_file_param;

DRAVEX_API uint32_t ogm_get_mini_file_from_url(ogm_mini_file_param* param);
DRAVEX_API uint32_t ogm_post_mini_file_to_url(ogm_mini_file_param* param);
DRAVEX_API uint32_t ogm_cancel_mini_task(uint32_t job_id);
DRAVEX_API uint32_t quib_http_get(const quib_http_get_param* param, uint32_t* job_id);
DRAVEX_API uint32_t quib_http_get_file(const quib_http_get_file_param* param, uint32_t* job_id);
DRAVEX_API uint32_t quib_http_get_file_percent(uint32_t job_id, uint32_t* percent);
DRAVEX_API uint32_t ogm_http_post(const ogm_http_post_param* param, uint32_t* job_id);
DRAVEX_API uint32_t quib_http_cancel(uint32_t job_id);

/* A field of a header as text: 0 status, 1 Last-Modified, 2 cookie, 3 Content-Encoding, 4 length; null for
 * an empty one. */
DRAVEX_API const char* quib_get_http_header_value(const mini_http_header* header, uint32_t field);

/* The file name that a URL gives, and NOT_ENOUGH_BUFFER with the length that it needs. With `size` it
 * answers KA_INVALID_FILE_SIZE: a URL's size is not known here. */
DRAVEX_API uint32_t ogm_get_file_name_and_size_from_url(const char* url, uint32_t url_length, char* name,
                                                        uint32_t* name_length, uint64_t* size);

/* Runs one JSON command; `reply_length` gives the room and takes the reply's length. */
DRAVEX_API uint32_t ogm_mc_json_call(const char* request, char* reply, uint32_t* reply_length);

/* Remote control is not part of this build: both start and stop nothing, and answer -1 without the manager.
 */
DRAVEX_API int32_t ogm_remote_control_start(void);
DRAVEX_API int32_t ogm_remote_control_stop(void);

#endif
