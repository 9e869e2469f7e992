/* state-log: downloads one URL with the manager and prints every state change that the manager reports.
 *
 *   state-log STATE_DIR DOWNLOAD_DIR URL
 *
 * A host in C that knows the library only through its headers. Each report is one line:
 * "task ID state STATE name NAME final YES|NO". It exits with 0 once the file has its final name. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <dravex/manager.h>

enum { TIMEOUT_MS = 60000, POLL_MS = 50 };

/* Called on the manager's thread; it must not call the manager. */
static int32_t print_state(uint32_t task_id, struct ogm_task_info* info) {
  printf("task %u state %u name %s final %s\n", task_id, info->is_deleted != 0 ? 5u : info->state,
         info->file_name, info->rename_done != 0 ? "YES" : "NO");
  fflush(stdout);
  return 0;
}

static void sleep_ms(unsigned ms) {
  struct timespec pause = {.tv_sec = ms / 1000, .tv_nsec = (long)(ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: state-log STATE_DIR DOWNLOAD_DIR URL\n");
    return 2;
  }
  quib_set_task_state_changed_callback(print_state);
  uint32_t code = quib_init(argv[1], (uint32_t)strlen(argv[1]));
  if (code != 0) {
    fprintf(stderr, "state-log: %s\n", ogm_get_error_code_description(code));
    return 1;
  }
  const ogm_create_task_param param = {
      .type = OGM_TASK_URL,
      .file_path = argv[2],
      .file_path_length = (uint32_t)strlen(argv[2]),
      .url = argv[3],
      .url_length = (uint32_t)strlen(argv[3]),
  };
  uint32_t task_id = 0;
  code = quib_create_task(&param, &task_id);
  int status = 1;
  for (int waited = 0; code == 0 && waited < TIMEOUT_MS; waited += POLL_MS) {
    ogm_task_info info;
    if (quib_get_task_info(task_id, &info) == 0) {
      if (info.state == OGM_STATE_FAILED) break;
      if (info.state == OGM_STATE_SUCCESS && info.rename_done != 0) {
        status = 0;
        break;
      }
    }
    sleep_ms(POLL_MS);
  }
  if (code != 0) fprintf(stderr, "state-log: %s\n", ogm_get_error_code_description(code));
  /* The last reports come from the stop, which saves the list. */
  quib_uninit();
  return status;
}
