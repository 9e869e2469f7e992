/* two-urls: downloads two URLs at once under a speed limit, shows their progress, pauses the first one for a
 * while and resumes it, and waits until both files have their final names.
 *
 *   two-urls STATE_DIR LIMIT_KIB URL URL
 *
 * The files go into the current folder. The limit holds over both downloads together, and the manager keeps
 * it in quib.cfg for later runs. Exits with 0 once both files are complete under their final names. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <dravex/manager.h>

enum { TASKS = 2, POLL_MS = 200, PAUSE_MS = 1500, TIMEOUT_MS = 120000 };

static void sleep_ms(unsigned ms) {
  struct timespec pause = {.tv_sec = ms / 1000, .tv_nsec = (long)(ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

static const char* state_name(uint32_t state) {
  static const char* const names[] = {"waiting", "running", "paused", "complete", "failed"};
  return state < sizeof names / sizeof names[0] ? names[state] : "?";
}

static int finished(const ogm_task_info* info) {
  return info->state == OGM_STATE_SUCCESS && info->rename_done != 0;
}

/* One line for both tasks: state and bytes so far, and the speed over all tasks. */
static void show(const ogm_task_info info[TASKS]) {
  for (int i = 0; i < TASKS; ++i)
    printf("%s%s %llu/%llu", i == 0 ? "" : " | ", state_name(info[i].state),
           (unsigned long long)info[i].downloaded_size, (unsigned long long)info[i].file_size);
  printf(" | %u KiB/s\n", quib_get_current_download_speed() / 1024);
  fflush(stdout);
}

static uint32_t create(const char* url, uint32_t* task_id) {
  const ogm_create_task_param param = {.type = OGM_TASK_URL,
                                       .file_path = ".",
                                       .file_path_length = 1,
                                       .url = url,
                                       .url_length = (uint32_t)strlen(url)};
  return quib_create_task(&param, task_id);
}

static int fail(const char* what, uint32_t code) {
  fprintf(stderr, "two-urls: %s: %s (%u)\n", what, ogm_get_error_code_description(code), code);
  quib_uninit();
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: two-urls STATE_DIR LIMIT_KIB URL URL\n");
    return 2;
  }
  uint32_t code = quib_init(argv[1], (uint32_t)strlen(argv[1]));
  if (code != 0) {
    fprintf(stderr, "two-urls: %s (%u)\n", ogm_get_error_code_description(code), code);
    return 1;
  }
  /* 0 and -1 both lift the limit; the getter then answers -1. */
  code = quib_set_download_limit_speed((uint32_t)strtoul(argv[2], NULL, 10));
  if (code != 0) return fail("the limit", code);
  printf("limit %u KiB/s\n", quib_get_download_limit_speed());

  uint32_t ids[TASKS] = {0};
  for (int i = 0; i < TASKS; ++i)
    if ((code = create(argv[3 + i], &ids[i])) != 0) return fail(argv[3 + i], code);

  ogm_task_info info[TASKS];
  memset(info, 0, sizeof info);
  enum { BEFORE_PAUSE, PAUSING, PAUSED, RESUMED } step = BEFORE_PAUSE;
  int paused_ms = 0;
  for (int waited = 0; waited < TIMEOUT_MS; waited += POLL_MS) {
    sleep_ms(POLL_MS);
    for (int i = 0; i < TASKS; ++i) {
      if ((code = quib_get_task_info(ids[i], &info[i])) != 0) return fail("task info", code);
      if (info[i].state == OGM_STATE_FAILED) {
        fprintf(stderr, "two-urls: %s failed with status %u\n", argv[3 + i], info[i].fail_code);
        quib_uninit();
        return 1;
      }
    }
    show(info);
    if (step == BEFORE_PAUSE && info[0].downloaded_size > 0 && !finished(&info[0])) {
      /* A running task is paused at the scheduler's next turn: the call answers at once. */
      if ((code = quib_pause_task(ids[0])) != 0) return fail("pause", code);
      printf("pausing the first\n");
      step = PAUSING;
    } else if (step == PAUSING && info[0].state == OGM_STATE_PAUSED) {
      printf("paused the first at %llu bytes\n", (unsigned long long)info[0].downloaded_size);
      step = PAUSED;
    } else if (step == PAUSED && (paused_ms += POLL_MS) >= PAUSE_MS) {
      /* It waits for a free place, then goes on from the bytes that it has. */
      if ((code = quib_resume_task(ids[0])) != 0) return fail("resume", code);
      printf("resumed the first\n");
      step = RESUMED;
    }
    if (finished(&info[0]) && finished(&info[1])) break;
  }
  const int done = step == RESUMED && finished(&info[0]) && finished(&info[1]);
  for (int i = 0; done && i < TASKS; ++i)
    printf("saved %s%s (%llu bytes)\n", info[i].file_path, info[i].file_name,
           (unsigned long long)info[i].file_size);
  if (!done) fprintf(stderr, "two-urls: the downloads did not complete after a pause and a resume\n");
  quib_uninit();
  return done ? 0 : 1;
}
