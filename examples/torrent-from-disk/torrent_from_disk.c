/* torrent-from-disk: makes a torrent task whose files are already on the disk, and waits until the manager
 * has taken them as complete.
 *
 *   torrent-from-disk STATE_DIR TORRENT SAVE_DIR [FILE_INDEX...]
 *
 * SAVE_DIR is the folder that holds the torrent's title folder: a file "a/b.bin" of a torrent titled "album"
 * lies at SAVE_DIR/album/a/b.bin. Every file of the torrent is selected, or the files whose indexes follow.
 * The engine takes no data from peers: a file that is there with the torrent's size is finished once every
 * piece that it touches verifies, on its bytes and on those of the files beside it where they lie, selected
 * or not (a file that is not selected is only read). A file that shares a piece with a file that is not there
 * keeps its bytes as "<name>.tud" and is never finished, so the task does not end: after two minutes the
 * program gives up and exits with 1. A file with a piece that fails keeps its bytes as "<name>.tud" too, and
 * with no peer to send that piece fails as slow after 70 seconds in its turn, one such file after another;
 * the task fails once each has. Exits with 0 once the task has succeeded. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <dravex/manager.h>

enum { POLL_MS = 200, TIMEOUT_MS = 120000 };

static void sleep_ms(unsigned ms) {
  struct timespec pause = {.tv_sec = ms / 1000, .tv_nsec = (long)(ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

/* On the manager's thread, when the engine reports a new status of a selected file: 1 downloading, 2
 * finished, 3 failed. It must not call the manager; the answer is not looked at. */
static int32_t on_file_status(uint32_t task_id, uint32_t file_index, uint32_t status) {
  static const char* const names[] = {"not started", "downloading", "finished", "failed"};
  printf("task %u file %u: %s\n", task_id, file_index, status < 4 ? names[status] : "?");
  fflush(stdout);
  return 0;
}

static int fail(const char* what, uint32_t code) {
  fprintf(stderr, "torrent-from-disk: %s: %s (%u)\n", what, ogm_get_error_code_description(code), code);
  quib_uninit();
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: torrent-from-disk STATE_DIR TORRENT SAVE_DIR [FILE_INDEX...]\n");
    return 2;
  }
  const char* torrent = argv[2];
  const char* save_dir = argv[3];
  /* The callbacks may be set before quib_init, so that no report is missed. */
  quib_set_bt_file_status_callback(on_file_status);
  uint32_t code = quib_init(argv[1], (uint32_t)strlen(argv[1]));
  if (code != 0) {
    fprintf(stderr, "torrent-from-disk: %s (%u)\n", ogm_get_error_code_description(code), code);
    return 1;
  }

  /* The summary, with names in UTF-8; the record is the library's until it is given back. */
  torrent_seed_info* seed = NULL;
  if ((code = quib_get_torrent_seed_info(torrent, OG_NAMES_IN_UTF8, &seed)) != 0)
    return fail("the torrent", code);
  printf("torrent \"%s\": %u files, %llu bytes\n", seed->title, seed->file_count,
         (unsigned long long)seed->total_size);
  for (uint32_t i = 0; i < seed->file_count; ++i)
    printf("  %u: %s%s (%llu bytes)\n", seed->files[i].file_index, seed->files[i].path, seed->files[i].name,
           (unsigned long long)seed->files[i].size);
  /* Every file is selected unless indexes are given. Without file_indexes only the files of 5121 bytes or
   * more would be. */
  const uint32_t file_count = seed->file_count;
  uint32_t* indexes = malloc(sizeof *indexes * (file_count > 0 ? file_count : 1));
  if (indexes == NULL) {
    fprintf(stderr, "torrent-from-disk: out of memory\n");
    quib_release_torrent_seed_info(seed);
    quib_uninit();
    return 1;
  }
  for (uint32_t i = 0; i < file_count; ++i) indexes[i] = seed->files[i].file_index;
  quib_release_torrent_seed_info(seed);
  const uint32_t chosen = argc > 4 ? (uint32_t)(argc - 4) : file_count;
  if (chosen > file_count) {
    fprintf(stderr, "torrent-from-disk: more file indexes than files\n");
    free(indexes);
    quib_uninit();
    return 2;
  }
  for (uint32_t i = 0; argc > 4 && i < chosen; ++i) indexes[i] = (uint32_t)strtoul(argv[4 + i], NULL, 10);

  const ogm_create_task_param param = {.type = OGM_TASK_BT,
                                       .file_path = save_dir,
                                       .file_path_length = (uint32_t)strlen(save_dir),
                                       .seed_path = torrent,
                                       .seed_path_length = (uint32_t)strlen(torrent),
                                       .file_indexes = indexes,
                                       .file_index_count = chosen};
  uint32_t task_id = 0;
  code = quib_create_task(&param, &task_id);
  free(indexes);
  if (code != 0) return fail("create", code);

  ogm_task_info info;
  memset(&info, 0, sizeof info);
  for (int waited = 0; waited < TIMEOUT_MS; waited += POLL_MS) {
    sleep_ms(POLL_MS);
    if ((code = quib_get_task_info(task_id, &info)) != 0) return fail("task info", code);
    if (info.state == OGM_STATE_SUCCESS || info.state == OGM_STATE_FAILED) break;
  }
  /* The task's name is the title, and its path the folder that holds the title folder. */
  printf("task %u: %s, %s%s, %u files in the torrent\n", task_id,
         info.state == OGM_STATE_SUCCESS  ? "complete"
         : info.state == OGM_STATE_FAILED ? "failed"
                                          : "not finished",
         info.file_path, info.file_name, info.total_file_num);
  for (uint32_t index = 0; index < info.total_file_num; ++index) {
    ogm_bt_file_info file;
    /* Only the selected files are known to the task. */
    if (quib_get_bt_file_info(task_id, index, &file) != 0) continue;
    printf("  file %u: status %u, %llu of %llu bytes\n", file.file_index, file.status,
           (unsigned long long)file.downloaded_size, (unsigned long long)file.file_size);
  }
  if (info.state == OGM_STATE_FAILED)
    fprintf(stderr, "torrent-from-disk: the task failed with %s (%u)\n",
            ogm_get_error_code_description(info.fail_code), info.fail_code);
  quib_uninit();
  return info.state == OGM_STATE_SUCCESS ? 0 : 1;
}
