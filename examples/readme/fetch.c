/* Downloads one URL into the current folder and waits until the file has its final name. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <dravex/manager.h>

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
  while (code == 0 && !(info.state == OGM_STATE_SUCCESS && info.rename_done)) {
    sleep(1);
    code = quib_get_task_info(task_id, &info);
    if (code == 0 && info.state == OGM_STATE_FAILED)
      code = info.fail_code != 0 ? info.fail_code : DRAVEX_FAILURE;
  }
  if (code == 0)
    printf("saved %s%s (%llu bytes)\n", info.file_path, info.file_name, (unsigned long long)info.file_size);
  else
    fprintf(stderr, "failed: %s (%u)\n", ogm_get_error_code_description(code), code);
  quib_uninit();
  return code == 0 ? 0 : 1;
}
