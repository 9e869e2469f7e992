/* emule-from-server: downloads the file of an ed2k link from an HTTP or FTP server that the host names.
 *
 *   emule-from-server STATE_DIR ED2K_LINK SERVER_URL
 *
 * The engine asks no eMule peer: an eMule task takes its data from the servers that the host adds, and checks
 * every part against the link's MD4 hashes before the file takes the link's name. The file goes into the
 * current folder. Exits with 0 once it is complete under its final name. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <dravex/manager.h>

enum { POLL_MS = 200, TIMEOUT_MS = 120000 };

static void sleep_ms(unsigned ms) {
  struct timespec pause = {.tv_sec = ms / 1000, .tv_nsec = (long)(ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

static int fail(const char* what, uint32_t code) {
  fprintf(stderr, "emule-from-server: %s: %s (%u)\n", what, ogm_get_error_code_description(code), code);
  quib_uninit();
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: emule-from-server STATE_DIR ED2K_LINK SERVER_URL\n");
    return 2;
  }
  const char* link = argv[2];
  const char* server = argv[3];
  uint32_t code = quib_init(argv[1], (uint32_t)strlen(argv[1]));
  if (code != 0) {
    fprintf(stderr, "emule-from-server: %s (%u)\n", ogm_get_error_code_description(code), code);
    return 1;
  }

  /* What the link names, before any task exists. */
  og_ed2k_link_info link_info;
  if ((code = ogm_extract_ed2k_url(link, &link_info)) != 0) return fail("the link", code);
  printf("link: %s, %llu bytes\n", link_info.file_name, (unsigned long long)link_info.file_size);

  const ogm_create_task_param param = {.type = OGM_TASK_EMULE,
                                       .file_path = ".",
                                       .file_path_length = 1,
                                       .url = link,
                                       .url_length = (uint32_t)strlen(link)};
  uint32_t task_id = 0;
  if ((code = quib_create_task(&param, &task_id)) != 0) return fail("create", code);

  /* Kept with the task in the task list: after a restart the task asks the same server again. A task that
   * has no source fails after about a minute, so the server comes right after the creation. */
  const ogm_server_resource source = {.file_index = 0, .url = server, .url_length = (uint32_t)strlen(server)};
  if ((code = ogm_add_server_resource(task_id, &source)) != 0) return fail("add the server", code);

  ogm_task_info info;
  memset(&info, 0, sizeof info);
  uint64_t shown = 0;
  for (int waited = 0; waited < TIMEOUT_MS; waited += POLL_MS) {
    sleep_ms(POLL_MS);
    if ((code = quib_get_task_info(task_id, &info)) != 0) return fail("task info", code);
    if (info.state == OGM_STATE_FAILED) break;
    if (info.state == OGM_STATE_SUCCESS && info.rename_done != 0) break;
    if (info.downloaded_size != shown) {
      shown = info.downloaded_size;
      printf("%llu of %llu bytes\n", (unsigned long long)shown, (unsigned long long)info.file_size);
      fflush(stdout);
    }
  }
  const int done = info.state == OGM_STATE_SUCCESS && info.rename_done != 0;
  if (done)
    printf("saved %s%s (%llu bytes)\n", info.file_path, info.file_name, (unsigned long long)info.file_size);
  else if (info.state == OGM_STATE_FAILED)
    fprintf(stderr, "emule-from-server: the task failed with status %u\n", info.fail_code);
  else
    fprintf(stderr, "emule-from-server: the task did not complete in time\n");
  quib_uninit();
  return done ? 0 : 1;
}
