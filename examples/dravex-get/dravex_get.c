/* dravex-get: downloads URLs with the manager of libdravex, and goes on with them after a stop.
 *
 *   dravex-get [--dir DIR] [--state DIR] [--limit KIB] [--jobs N] [--serve] URL...
 *
 * The task list lives in the state directory, so running the same command again continues the unfinished
 * downloads, also after the program was killed. It exits with 0 only when every file has its final name. */
#include <errno.h>
#include <signal.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <dravex/json_server.h>
#include <dravex/manager.h>

enum { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_INTERRUPTED = 130 };
enum { POLL_MS = 200, PLAIN_LINE_EVERY_MS = 5000, MAX_URLS = 256 };

static volatile sig_atomic_t g_interrupted = 0;

static void on_signal(int number) {
  (void)number;
  g_interrupted = 1;
}

struct options {
  const char* dir;
  const char* state;
  long limit_kib;
  long jobs;
  bool serve;
  const char* urls[MAX_URLS];
  int url_count;
};

struct download {
  const char* url;
  uint32_t task_id;
  bool done;
  bool failed;
};

static void usage(void) {
  fprintf(stderr, "usage: dravex-get [--dir DIR] [--state DIR] [--limit KIB] [--jobs N] [--serve] URL...\n");
}

static bool parse_number(const char* text, long lowest, long highest, long* value) {
  char* end = NULL;
  errno = 0;
  const long parsed = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < lowest || parsed > highest) return false;
  *value = parsed;
  return true;
}

static bool parse_options(int argc, char** argv, struct options* options) {
  *options = (struct options){.dir = ".", .state = NULL, .limit_kib = 0, .jobs = 0};
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (strcmp(argument, "--dir") == 0 && has_value) {
      options->dir = argv[++i];
    } else if (strcmp(argument, "--state") == 0 && has_value) {
      options->state = argv[++i];
    } else if (strcmp(argument, "--limit") == 0 && has_value) {
      if (!parse_number(argv[++i], 1, 4000000, &options->limit_kib)) return false;
    } else if (strcmp(argument, "--jobs") == 0 && has_value) {
      if (!parse_number(argv[++i], 1, 15, &options->jobs)) return false;
    } else if (strcmp(argument, "--serve") == 0) {
      options->serve = true;
    } else if ((argument[0] == '-' && argument[1] == '-') || options->url_count >= MAX_URLS) {
      return false;
    } else {
      options->urls[options->url_count++] = argument;
    }
  }
  return options->serve || options->url_count > 0;
}

static bool make_directory(const char* path) {
  struct stat status;
  if (stat(path, &status) == 0) return S_ISDIR(status.st_mode);
  return mkdir(path, 0755) == 0;
}

static const char* describe(uint32_t code) {
  return ogm_get_error_code_description(code);
}

static uint64_t now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000;
}

static void sleep_ms(unsigned ms) {
  struct timespec pause = {.tv_sec = ms / 1000, .tv_nsec = (long)(ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

/* A task of the same URL from an earlier run that has not finished: it goes on. */
static uint32_t find_earlier_task(const char* url) {
  uint32_t ids[4096];
  uint32_t count = sizeof ids / sizeof ids[0];
  if (quib_get_all_task_ids(ids, &count) != 0) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const char* task_url = quib_get_task_url(ids[i]);
    if (task_url == NULL || strcmp(task_url, url) != 0) continue;
    ogm_task_info info;
    if (quib_get_task_info(ids[i], &info) != 0 || info.is_deleted != 0) continue;
    if (info.state != OGM_STATE_SUCCESS) return ids[i];
  }
  return 0;
}

static bool start_download(struct download* download, const char* dir) {
  download->task_id = find_earlier_task(download->url);
  if (download->task_id != 0) {
    const uint32_t code = quib_resume_task(download->task_id);
    /* A waiting or running task needs nothing. */
    if (code == 0 || code == DRAVEX_INVALID_TASK_STATE) return true;
    fprintf(stderr, "dravex-get: %s: cannot go on: %s\n", download->url, describe(code));
    return false;
  }
  const ogm_create_task_param param = {
      .type = OGM_TASK_URL,
      .file_path = dir,
      .file_path_length = (uint32_t)strlen(dir),
      .url = download->url,
      .url_length = (uint32_t)strlen(download->url),
  };
  const uint32_t code = quib_create_task(&param, &download->task_id);
  if (code == 0) return true;
  fprintf(stderr, "dravex-get: %s: %s\n", download->url, describe(code));
  return false;
}

static void format_size(uint64_t bytes, char* text, size_t size) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = (double)bytes;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1024;
    ++unit;
  }
  snprintf(text, size, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
}

static void show_progress(const struct download* downloads, int count, bool terminal,
                          uint64_t* last_line_ms) {
  uint64_t size = 0, done = 0;
  uint32_t speed = 0;
  int finished = 0;
  for (int i = 0; i < count; ++i) {
    ogm_task_info info;
    if (downloads[i].task_id == 0 || quib_get_task_info(downloads[i].task_id, &info) != 0) continue;
    size += info.file_size;
    done += info.downloaded_size;
    if (downloads[i].done) ++finished;
    ogm_running_status status;
    if (quib_get_task_running_status(downloads[i].task_id, &status) == 0) speed += status.download_speed;
  }
  char done_text[32], size_text[32], speed_text[32], left_text[32] = "--:--";
  format_size(done, done_text, sizeof done_text);
  format_size(size, size_text, sizeof size_text);
  format_size(speed, speed_text, sizeof speed_text);
  if (speed > 0 && size > done) {
    const uint64_t seconds = (size - done) / speed;
    snprintf(left_text, sizeof left_text, "%02u:%02u", (unsigned)(seconds / 60), (unsigned)(seconds % 60));
  }
  const int percent = size == 0 ? 0 : (int)(done * 100 / size);
  if (terminal) {
    char bar[31];
    const int filled = percent * 30 / 100;
    for (int i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : ' ';
    bar[30] = '\0';
    printf("\r[%s] %3d%% %s of %s, %s/s, %s left, %d/%d files ", bar, percent, done_text, size_text,
           speed_text, left_text, finished, count);
    fflush(stdout);
  } else if (now_ms() - *last_line_ms >= PLAIN_LINE_EVERY_MS) {
    *last_line_ms = now_ms();
    printf("%d%% %s of %s, %s/s, %s left, %d/%d files\n", percent, done_text, size_text, speed_text,
           left_text, finished, count);
    fflush(stdout);
  }
}

/* True once every download has ended, well or not. */
static bool check_downloads(struct download* downloads, int count, bool terminal) {
  bool all_ended = true;
  for (int i = 0; i < count; ++i) {
    struct download* download = &downloads[i];
    if (download->done || download->failed) continue;
    ogm_task_info info;
    if (quib_get_task_info(download->task_id, &info) != 0) {
      all_ended = false;
      continue;
    }
    if (info.state == OGM_STATE_SUCCESS && info.rename_done != 0) {
      download->done = true;
      if (terminal) printf("\n");
      printf("%s: saved as %s%s\n", download->url, info.file_path, info.file_name);
    } else if (info.state == OGM_STATE_FAILED) {
      download->failed = true;
      if (terminal) printf("\n");
      fprintf(stderr, "dravex-get: %s: failed: %s (%u)\n", download->url, describe(info.fail_code),
              info.fail_code);
    } else if (info.is_deleted != 0 || info.state == OGM_STATE_PAUSED) {
      /* Something else changed it: it counts as not done. */
      download->failed = true;
      fprintf(stderr, "dravex-get: %s: stopped from outside\n", download->url);
    } else {
      all_ended = false;
    }
  }
  return all_ended;
}

static int serve(void) {
  const uint32_t code = json_server_start();
  if (code != 0) {
    fprintf(stderr, "dravex-get: the JSON server did not start: %s\n", describe(code));
    return EXIT_FAILED;
  }
  uint32_t port = 0;
  for (int tries = 0; tries < 50 && (ogm_get_http_server_port(&port) != 0 || port == 0); ++tries)
    sleep_ms(100);
  printf("serving JSON commands on port %u; Ctrl-C ends\n", port);
  fflush(stdout);
  while (!g_interrupted) sleep_ms(POLL_MS);
  json_server_close();
  return EXIT_DONE;
}

int main(int argc, char** argv) {
  struct options options;
  if (!parse_options(argc, argv, &options)) {
    usage();
    return EXIT_USAGE;
  }
  for (int i = 0; i < options.url_count; ++i) {
    if (strncmp(options.urls[i], "https://", 8) == 0) {
      fprintf(stderr, "dravex-get: %s: the engine has no TLS, so https:// cannot be downloaded\n",
              options.urls[i]);
      return EXIT_FAILED;
    }
  }
  char default_state[4096];
  if (options.state == NULL) {
    snprintf(default_state, sizeof default_state, "%s/.dravex-get", options.dir);
    options.state = default_state;
  }
  if (!make_directory(options.dir) || !make_directory(options.state)) {
    fprintf(stderr, "dravex-get: cannot use %s or %s: %s\n", options.dir, options.state, strerror(errno));
    return EXIT_FAILED;
  }

  struct sigaction action = {.sa_handler = on_signal};
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGTERM, &action, NULL);

  uint32_t code = quib_init(options.state, (uint32_t)strlen(options.state));
  if (code != 0) {
    fprintf(stderr, "dravex-get: cannot start with the state in %s: %s\n", options.state, describe(code));
    return EXIT_FAILED;
  }
  if (options.jobs > 0) quib_set_max_tasks((uint32_t)options.jobs);
  quib_set_download_limit_speed(options.limit_kib > 0 ? (uint32_t)options.limit_kib : 0);

  int status = EXIT_DONE;
  if (options.serve) {
    status = serve();
  } else {
    struct download downloads[MAX_URLS];
    bool started = true;
    for (int i = 0; i < options.url_count; ++i) {
      downloads[i] = (struct download){.url = options.urls[i]};
      if (!start_download(&downloads[i], options.dir)) {
        downloads[i].failed = true;
        started = false;
      }
    }
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    uint64_t last_line_ms = 0;
    while (!g_interrupted && !check_downloads(downloads, options.url_count, terminal)) {
      show_progress(downloads, options.url_count, terminal, &last_line_ms);
      sleep_ms(POLL_MS);
    }
    if (terminal) printf("\n");
    for (int i = 0; i < options.url_count; ++i)
      if (!downloads[i].done) status = EXIT_FAILED;
    if (g_interrupted) {
      fprintf(stderr, "dravex-get: interrupted; the same command goes on from here\n");
      status = EXIT_INTERRUPTED;
    }
    if (!started && status == EXIT_DONE) status = EXIT_FAILED;
  }
  quib_uninit();
  return status;
}
