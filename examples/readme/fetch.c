/* Downloads one URL into the current folder and waits until the file has its final name. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <dravex/manager.h>

/* A failed task's fail_code is most often a status of docs/error-codes.md. Statuses lie in the errno range,
 * where the name lookup answers the system's unrelated text, so they are told here in the page's words. */
static const char* status_text(uint32_t status) {
  switch (status) {
    case 107: return "the file could not be created";
    case 108: return "the file could not be written";
    case 112: return "the file could not grow to its size, most often for want of disk space";
    case 130:
      return "the server gave nothing more before the file was complete (a 404, a refused connection)";
    default:
      return status <= 1024 ? "a task status, see docs/error-codes.md"
                            : ogm_get_error_code_description(status);
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s URL STATE_DIR\n", argv[0]);
    return 2;
  }
  const char* url = argv[1];
  const char* state = argv[2]; /* an existing folder for the task list and the settings */
  uint32_t code = quib_init(state, (uint32_t)strlen(state));
  const ogm_create_task_param param = {.type = OGM_TASK_URL,
                                       .file_path = ".",
                                       .file_path_length = 1,
                                       .url = url,
                                       .url_length = (uint32_t)strlen(url)};
  uint32_t task_id = 0;
  if (code == 0) code = quib_create_task(&param, &task_id);
  ogm_task_info info = {0};
  while (code == 0 && info.state != OGM_STATE_FAILED &&
         !(info.state == OGM_STATE_SUCCESS && info.rename_done)) {
    sleep(1);
    code = quib_get_task_info(task_id, &info);
  }
  if (code != 0)
    fprintf(stderr, "failed: %s (%u)\n", ogm_get_error_code_description(code), code);
  else if (info.state == OGM_STATE_FAILED)
    fprintf(stderr, "failed: %s (%u)\n", status_text(info.fail_code), info.fail_code);
  else
    printf("saved %s%s (%llu bytes)\n", info.file_path, info.file_name, (unsigned long long)info.file_size);
  quib_uninit();
  return code == 0 && info.state == OGM_STATE_SUCCESS ? 0 : 1;
}
