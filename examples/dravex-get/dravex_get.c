/* dravex-get: downloads URLs with the manager of libdravex, and goes on with them after a stop.
 *
 *   dravex-get [OPTION]... URL...       (dravex-get --help says what each option does)
 *
 * The task list lives in the state directory, so running the same command again continues the unfinished
 * downloads, also after the program was killed, and skips the files that are already saved. It exits with 0
 * only when every file has its final name. */
#include <errno.h>
#include <iconv.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <dravex/json_server.h>
#include <dravex/manager.h>

#include "origin_wait.h"

enum { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_INTERRUPTED = 130 };
enum { PLAIN_LINE_EVERY_MS = 5000, MAX_URLS = 256, PATH_ROOM = 4096, MAX_TASKS = 4096 };
/* Polls come quickly while anything changes, and ever more slowly while nothing does, so that a wait on a
 * silent server costs little: then the line is redrawn once a second from what the running table shows,
 * and the manager is asked about every task every few seconds. */
enum { QUICK_POLL_MS = 10, QUIET_AFTER_MS = 250, SLOWEST_POLL_MS = 1000, QUIET_LOOK_MS = 3000 };
enum { SERVE_POLL_MS = 200, SHOW_EVERY_MS = 100 };
/* A server that makes a task try again is asked what it answers: it is given a short time, for an error
 * comes at once, and is asked again after a while, later when it said nothing. */
enum { ASK_AFTER_SILENT_MS = 3000, ASK_SECONDS = 2, ASK_AGAIN_MS = 10000, ASK_SILENT_AGAIN_MS = 30000 };
/* The library's own values: its default and highest task limit. */
enum { DEFAULT_JOBS = 5, MOST_JOBS = 15 };
/* The speed shown is that of the bytes that arrived over the last few seconds. */
enum { SPEED_SAMPLES = 16, SPEED_WINDOW_MS = 3000 };
enum { PROBE_SECONDS = 10, NARROWEST = 20, DEFAULT_COLUMNS = 80, WIDEST = 1000, FORM_ROOM = 512 };
/* A byte that is not shown as it is is shown as \xHH, in four bytes, which is also the longest UTF-8
 * sequence. */
enum { FIRST_PRINTABLE = 0x20, DELETE_BYTE = 0x7F, ESCAPE_ROOM = 4 };
/* The lead bytes of UTF-8 sequences of two, three and four bytes, and the range of the bytes after them.
 * U+0080 to U+009F (0xC2 0x80 to 0xC2 0x9F) are controls too: U+009B starts an escape sequence. */
enum { FIRST_LEAD_OF_2 = 0xC2, FIRST_LEAD_OF_3 = 0xE0, FIRST_LEAD_OF_4 = 0xF0, LAST_LEAD = 0xF4 };
enum { FIRST_TAIL = 0x80, LAST_TAIL = 0xBF, FIRST_SHOWN_AFTER_C2 = 0xA0 };
enum { SURROGATE_LEAD = 0xED, LAST_TAIL_BEFORE_SURROGATES = 0x9F, FIRST_TAIL_AFTER_E0 = 0xA0 };
enum { FIRST_TAIL_AFTER_F0 = 0x90, LAST_TAIL_AFTER_F4 = 0x8F };
/* What the files of a download add to the name that the manager answers: the time tag "[_t<n>_]", of at
 * most ten digits, and the suffixes of the data file and of its progress file. */
enum { LONGEST_TIME_TAG = 15 };
static const char* const WORKING_SUFFIXES = ".tud.cfg";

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
  bool help;
  const char* urls[MAX_URLS];
  int url_count;
};

struct probe;

struct download {
  const char* url;
  uint32_t task_id;
  bool done;
  bool failed;
  ogm_task_info info; /* as the last full look found it */
  bool info_known;
  struct probe* probe; /* a GET of our own, while the task tries again */
  uint64_t probed_at_ms;
  uint64_t silent_since_ms; /* first seen running with no byte and no connection; 0 when it is not */
  char answer[128];         /* what the server answered it */
};

struct sample {
  uint64_t at_ms;
  uint64_t bytes;
};

struct progress {
  bool terminal;
  uint64_t last_line_ms;
  struct sample samples[SPEED_SAMPLES];
  int sample_count;
  bool line_shown; /* a progress line is on the terminal and must be ended before other output */
  uint64_t last_shown_ms;
};

static const char* const USAGE = "usage: dravex-get [OPTION]... URL...\n";

static const char* const HELP =
    "Downloads each URL (http:// or ftp://, with a dotted IPv4 address or a host name) into a folder, and\n"
    "goes on with unfinished downloads when the same command runs again. A file that an earlier run saved\n"
    "and that is still in place, at its size, is not fetched again.\n"
    "\n"
    "  --dir DIR     save into DIR, made with its parents when missing (default: the current folder)\n"
    "  --state DIR   keep the task list and the settings in DIR (default: DIR/.dravex-get)\n"
    "  --limit KIB   download at most KIB KiB/s in all, 1 to 4000000 (default: no limit)\n"
    "  --jobs N      run N downloads at once, 1 to 15 (default: 5, for this run)\n"
    "  --serve       also serve JSON commands on a local port until Ctrl-C, after the URLs are done\n"
    "  -h, --help    show this help\n"
    "\n"
    "Exit status: 0 when every file has its final name, 1 when one failed, 2 for a wrong command line,\n"
    "130 after Ctrl-C (the same command goes on from there).\n";

static uint64_t now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000;
}

static void sleep_ms(unsigned ms) {
  struct timespec pause = {.tv_sec = ms / 1000, .tv_nsec = (long)(ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

/* ---- The command line ---- */

static bool usage_error(const char* format, const char* what, const char* why) {
  fprintf(stderr, "dravex-get: ");
  fprintf(stderr, format, what, why);
  fprintf(stderr, "\n%sTry 'dravex-get --help' for what each option does.\n", USAGE);
  return false;
}

static bool parse_number(const char* option, const char* text, long lowest, long highest, long* value) {
  char* end = NULL;
  errno = 0;
  const long parsed = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < lowest || parsed > highest) {
    char why[64];
    snprintf(why, sizeof why, "a whole number from %ld to %ld", lowest, highest);
    fprintf(stderr, "dravex-get: %s %s: the value must be %s\n", option, text, why);
    fprintf(stderr, "%sTry 'dravex-get --help' for what each option does.\n", USAGE);
    return false;
  }
  *value = parsed;
  return true;
}

static bool takes_value(const char* argument) {
  return strcmp(argument, "--dir") == 0 || strcmp(argument, "--state") == 0 ||
         strcmp(argument, "--limit") == 0 || strcmp(argument, "--jobs") == 0;
}

static bool parse_options(int argc, char** argv, struct options* options) {
  *options = (struct options){.dir = "."};
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (strcmp(argument, "-h") == 0 || strcmp(argument, "--help") == 0) {
      options->help = true;
      return true;
    }
    if (takes_value(argument)) {
      if (i + 1 >= argc) return usage_error("%s needs a value%s", argument, "");
      const char* value = argv[++i];
      if (strcmp(argument, "--dir") == 0) {
        options->dir = value;
      } else if (strcmp(argument, "--state") == 0) {
        options->state = value;
      } else if (strcmp(argument, "--limit") == 0) {
        if (!parse_number(argument, value, 1, 4000000, &options->limit_kib)) return false;
      } else if (!parse_number(argument, value, 1, MOST_JOBS, &options->jobs)) {
        return false;
      }
    } else if (strcmp(argument, "--serve") == 0) {
      options->serve = true;
    } else if (argument[0] == '-' && argument[1] != '\0') {
      return usage_error("unknown option %s%s", argument, "");
    } else if (options->url_count >= MAX_URLS) {
      return usage_error("%s: at most %s URLs at a time", argument, "256");
    } else {
      options->urls[options->url_count++] = argument;
    }
  }
  if (!options->serve && options->url_count == 0) return usage_error("no URL given%s%s", "", "");
  return true;
}

/* The host of a URL: what follows "://" up to the path, without a user or a port. */
static void host_of(const char* url, char* host, size_t size) {
  const char* start = strstr(url, "://");
  start = start == NULL ? url : start + 3;
  size_t length = strcspn(start, "/?#");
  const char* at = memchr(start, '@', length);
  if (at != NULL) {
    length -= (size_t)(at + 1 - start);
    start = at + 1;
  }
  if (start[0] != '[') {
    const char* colon = memchr(start, ':', length);
    if (colon != NULL) length = (size_t)(colon - start);
  }
  snprintf(host, size, "%.*s", (int)length, start);
}

/* Says why the engine cannot fetch a URL, or NULL when it can try. */
static const char* refusal_of(const char* url) {
  if (strncmp(url, "https://", 8) == 0)
    return "the engine has no TLS and would fetch it as plain HTTP, so https:// URLs are refused";
  if (strncmp(url, "http://", 7) != 0 && strncmp(url, "ftp://", 6) != 0)
    return "only http:// and ftp:// URLs can be downloaded";
  char host[256];
  host_of(url, host, sizeof host);
  if (host[0] == '[')
    return "IPv6 addresses are not supported: give a dotted IPv4 address, such as 127.0.0.1";
  if (strchr(host, '.') == NULL)
    return "a host name without a dot (such as localhost) is not looked up: give a dotted IPv4 address, "
           "such as 127.0.0.1";
  return NULL;
}

/* Like mkdir -p. */
static bool make_directories(const char* path) {
  char partial[PATH_ROOM];
  if (snprintf(partial, sizeof partial, "%s", path) >= (int)sizeof partial) {
    errno = ENAMETOOLONG;
    return false;
  }
  for (char* slash = strchr(partial + 1, '/');; slash = strchr(slash + 1, '/')) {
    if (slash != NULL) *slash = '\0';
    struct stat status;
    if (stat(partial, &status) != 0) {
      if (mkdir(partial, 0755) != 0 && errno != EEXIST) return false;
    } else if (!S_ISDIR(status.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    if (slash == NULL) return true;
    *slash = '/';
  }
}

/* ---- Why a download failed ---- */

/* The task statuses lie among the system's error numbers, and the error-name lookup reads them so: a task's
 * fail code is given its meaning here first. */
static const char* meaning_of_task_status(uint32_t code) {
  switch (code) {
    case DRAVEX_STATUS_CANNOT_CREATE: return "could not create the file (is the folder writable?)";
    case DRAVEX_STATUS_CANNOT_RESIZE: return "not enough disk space";
    case DRAVEX_STATUS_CANNOT_WRITE: return "could not write to the file";
    case DRAVEX_STATUS_WENT_IDLE: return "the server gave nothing usable after 101 tries";
    case DRAVEX_STATUS_CANNOT_CORRECT: return "the downloaded data did not check out";
    case DRAVEX_STATUS_NO_CID:
    case DRAVEX_STATUS_NO_GCID:
    case DRAVEX_STATUS_CANNOT_READ_CID: return "the finished file could not be checked";
    case DRAVEX_STATUS_SYSTEM_ERROR_3:
    case DRAVEX_STATUS_SYSTEM_ERROR_5: return "a system call failed while writing the file";
    case DRAVEX_NOT_IMPLEMENT: return "this kind of download is not part of this build";
    case DRAVEX_FTP_LOGIN_FAILED: return "the FTP server refused the user name or password";
    default: return NULL;
  }
}

static const char* meaning_of(uint32_t code) {
  const char* meaning = meaning_of_task_status(code);
  return meaning != NULL ? meaning : ogm_get_error_code_description(code);
}

/* What one GET of the URL met, for the last cause of a failure that the task itself cannot name. */
struct probe {
  atomic_uint status; /* of the header: 200 or 206, or the code with which the response failed */
  atomic_uint result; /* of the end */
  atomic_bool finished;
};

static uint32_t on_probe_event(mini_http_event* event) {
  struct probe* probe = event->user_data;
  if (event->event == MINI_HTTP_HEADER && event->header != NULL)
    atomic_store(&probe->status, event->header->status);
  if (event->event == MINI_HTTP_FINISHED) {
    atomic_store(&probe->result, event->result);
    atomic_store(&probe->finished, true);
  }
  /* No buffer is lent: the body is not wanted, and the job is cancelled once the header is in. */
  return DRAVEX_FAILURE;
}

static void describe_cause(uint32_t code, char* text, size_t size) {
  switch (code) {
    case DRAVEX_HTTP_ERR_NOT_FOUND: snprintf(text, size, "the server answered 404 Not Found"); return;
    case DRAVEX_HTTP_ERR_FORBIDDEN: snprintf(text, size, "the server answered 403 Forbidden"); return;
    case DRAVEX_HTTP_ERR_SERVER_BUSY: snprintf(text, size, "the server answered that it is busy"); return;
    case ECONNREFUSED: snprintf(text, size, "the connection was refused"); return;
    case ETIMEDOUT:
    case DRAVEX_FAILURE: snprintf(text, size, "no answer within %d s", PROBE_SECONDS); return;
    default: break;
  }
  if (code >= DRAVEX_DNS_NO_SERVER && code <= DRAVEX_DNS_INVALID_REQUEST) {
    snprintf(text, size, "the host name could not be looked up");
    return;
  }
  snprintf(text, size, "%s (%u)", meaning_of(code), code);
}

/* Asks the server for the URL once, outside the task; NULL when the job cannot start. */
static struct probe* start_probe(const char* url, uint32_t seconds, uint32_t* job_id) {
  if (strncmp(url, "http://", 7) != 0) return NULL;
  /* The job reports into it until it has finished, which may be after its owner has given up on it. */
  struct probe* probe = calloc(1, sizeof *probe);
  if (probe == NULL) return NULL;
  const quib_http_get_param param = {.url = url,
                                     .url_length = (uint32_t)strlen(url),
                                     .callback = on_probe_event,
                                     .user_data = probe,
                                     .timeout = seconds};
  if (quib_http_get(&param, job_id) != 0) {
    free(probe);
    return NULL;
  }
  return probe;
}

/* What the probe met: 0 while it goes on and when the answer looks sound. */
static uint32_t probe_code(struct probe* probe) {
  const uint32_t status = atomic_load(&probe->status);
  const uint32_t code = status != 0 ? status : atomic_load(&probe->result);
  return code == 200 || code == 206 ? 0 : code;
}

/* Whether the code is something the server said, rather than its silence or a way that did not reach it. */
static bool is_server_answer(uint32_t code) {
  return code != 0 && code != ECONNREFUSED && code != ETIMEDOUT && code != DRAVEX_FAILURE &&
         !(code >= DRAVEX_DNS_NO_SERVER && code <= DRAVEX_DNS_INVALID_REQUEST);
}

/* Asks the server once more, outside the task, and says what it answered; false when it looks sound. */
static bool last_cause(const char* url, char* text, size_t size) {
  uint32_t job_id = 0;
  struct probe* probe = start_probe(url, PROBE_SECONDS, &job_id);
  if (probe == NULL) return false;
  const uint64_t until = now_ms() + (PROBE_SECONDS + 2) * 1000;
  while (!atomic_load(&probe->finished) && atomic_load(&probe->status) == 0 && now_ms() < until) sleep_ms(20);
  const uint32_t status = atomic_load(&probe->status);
  if (!atomic_load(&probe->finished)) {
    (void)quib_http_cancel(job_id);
    while (!atomic_load(&probe->finished) && now_ms() < until) sleep_ms(20);
  }
  const uint32_t code = status != 0 ? status : atomic_load(&probe->result);
  if (atomic_load(&probe->finished)) free(probe);
  if (code == 0 || code == 200 || code == 206) return false;
  describe_cause(code, text, size);
  return true;
}

/* While the task of the download tries again, what the server answers a GET of our own: empty until that
 * is known. */
static const char* server_answer(struct download* download) {
  struct probe* probe = download->probe;
  if (probe != NULL && atomic_load(&probe->finished)) {
    const uint32_t code = probe_code(probe);
    const bool answered = is_server_answer(code);
    if (answered) {
      describe_cause(code, download->answer, sizeof download->answer);
    } else {
      snprintf(download->answer, sizeof download->answer, "no answer from the server");
    }
    if (now_ms() - download->probed_at_ms >= (answered ? ASK_AGAIN_MS : ASK_SILENT_AGAIN_MS)) {
      free(probe);
      probe = download->probe = NULL;
    }
  }
  if (probe == NULL) {
    uint32_t job_id = 0;
    download->probe = start_probe(download->url, ASK_SECONDS, &job_id);
    download->probed_at_ms = now_ms();
  }
  return download->answer;
}

/* The engine answers one status for every file that it cannot make. A name longer than the folder's file
 * system takes is told apart here, as no change to the folder would help. The engine's files carry the name
 * with the manager's time tag and their own suffixes; in a folder that can be written to, the name is the
 * likely cause also where the tag's width decides. */
static bool name_is_too_long(const ogm_task_info* info) {
  if (info->fail_code != DRAVEX_STATUS_CANNOT_CREATE || access(info->file_path, W_OK | X_OK) != 0)
    return false;
  const long longest = pathconf(info->file_path, _PC_NAME_MAX);
  return longest > 0 &&
         strlen(info->file_name) + LONGEST_TIME_TAG + strlen(WORKING_SUFFIXES) > (size_t)longest;
}

static void report_failure(const struct download* download, const ogm_task_info* info) {
  if (name_is_too_long(info)) {
    fprintf(stderr,
            "dravex-get: %s: failed: the file name is too long for the folder (at most %ld bytes there)\n",
            download->url, pathconf(info->file_path, _PC_NAME_MAX));
    return;
  }
  char cause[256];
  fprintf(stderr, "dravex-get: %s: failed: %s (%u)", download->url, meaning_of(info->fail_code),
          info->fail_code);
  if (last_cause(download->url, cause, sizeof cause)) fprintf(stderr, "; %s", cause);
  fprintf(stderr, "\n");
}

/* ---- Tasks ---- */

/* The length of the well-formed UTF-8 sequence at the start of the text that a terminal shows as a
 * character, or 0 for a control or a byte that starts no such sequence. */
static size_t shown_sequence_length(const unsigned char* text) {
  const unsigned char lead = text[0];
  if (lead < FIRST_PRINTABLE || lead == DELETE_BYTE) return 0;
  if (lead < FIRST_TAIL) return 1;
  if (lead < FIRST_LEAD_OF_2 || lead > LAST_LEAD) return 0;
  const size_t length = lead < FIRST_LEAD_OF_3 ? 2 : lead < FIRST_LEAD_OF_4 ? 3 : 4;
  unsigned char low = FIRST_TAIL;
  unsigned char high = LAST_TAIL;
  if (lead == FIRST_LEAD_OF_2) low = FIRST_SHOWN_AFTER_C2;
  if (lead == FIRST_LEAD_OF_3) low = FIRST_TAIL_AFTER_E0;
  if (lead == SURROGATE_LEAD) high = LAST_TAIL_BEFORE_SURROGATES;
  if (lead == FIRST_LEAD_OF_4) low = FIRST_TAIL_AFTER_F0;
  if (lead == LAST_LEAD) high = LAST_TAIL_AFTER_F4;
  for (size_t at = 1; at < length; ++at) {
    /* The text's NUL ends a short sequence here. */
    if (text[at] < low || text[at] > high) return 0;
    low = FIRST_TAIL;
    high = LAST_TAIL;
  }
  return length;
}

/* A name from a server or a link may hold bytes that a terminal would act on, or bytes that are no UTF-8,
 * which it would show as something else: each is shown as \xHH. */
static const char* shown_name(const char* name, char* room, size_t size) {
  size_t used = 0;
  for (const unsigned char* byte = (const unsigned char*)name; *byte != '\0' && used + ESCAPE_ROOM < size;) {
    const size_t length = shown_sequence_length(byte);
    if (length == 0) {
      used += (size_t)snprintf(room + used, size - used, "\\x%02x", *byte++);
    } else {
      memcpy(room + used, byte, length);
      used += length;
      byte += length;
    }
  }
  room[used] = '\0';
  return room;
}

/* The task's name converted from the code page into UTF-8; false when it is not in it. */
static bool converted_name(const char* name, const char* code_page, char* room, size_t size) {
  const iconv_t converter = iconv_open("UTF-8", code_page);
  if (converter == (iconv_t)-1) return false; /* NOLINT(performance-no-int-to-ptr): iconv_open's failure */
  char* in = (char*)name;
  size_t in_left = strlen(name);
  char* out = room;
  size_t out_left = size - 1;
  const bool whole = iconv(converter, &in, &in_left, &out, &out_left) != (size_t)-1 && in_left == 0;
  iconv_close(converter);
  *out = '\0';
  return whole;
}

/* Where the task's file is on the disk. The library gives a file whose name is in the GBK or BIG5 code page
 * that name in UTF-8. A task named after its URL is named so too, but a name that the server sent, and that
 * of a task stored by an earlier version of the library, are told as they came; the path is the task's name
 * when no file has it in another form. */
static void disk_path(const ogm_task_info* info, char* path, size_t size) {
  static const char* const CODE_PAGES[] = {"GBK", "BIG5"};
  /* Two bytes of either code page are at most three of UTF-8. */
  char name[sizeof info->file_name * 3 / 2];
  struct stat status;
  snprintf(path, size, "%s%s", info->file_path, info->file_name);
  if (stat(path, &status) == 0) return;
  for (size_t i = 0; i < sizeof CODE_PAGES / sizeof CODE_PAGES[0]; ++i) {
    if (!converted_name(info->file_name, CODE_PAGES[i], name, sizeof name) ||
        strcmp(name, info->file_name) == 0)
      continue;
    snprintf(path, size, "%s%s", info->file_path, name);
    if (stat(path, &status) == 0) return;
  }
  snprintf(path, size, "%s%s", info->file_path, info->file_name);
}

static void report_saved(const struct download* download, const char* how, const ogm_task_info* info) {
  char path[PATH_ROOM];
  char shown[ESCAPE_ROOM * PATH_ROOM];
  disk_path(info, path, sizeof path);
  printf("%s: %s %s\n", download->url, how, shown_name(path, shown, sizeof shown));
  fflush(stdout);
}

/* A file that was put under the name since is not the download: the size is the least it must share. */
static bool file_in_place(const ogm_task_info* info) {
  char path[PATH_ROOM];
  disk_path(info, path, sizeof path);
  struct stat status;
  return stat(path, &status) == 0 && S_ISREG(status.st_mode) && (uint64_t)status.st_size == info->file_size;
}

/* The tasks of earlier runs with their URLs, read once before the downloads start. */
static uint32_t g_earlier_ids[MAX_TASKS];
static char* g_earlier_urls[MAX_TASKS];
static uint32_t g_earlier_count;

static void list_earlier_tasks(void) {
  g_earlier_count = MAX_TASKS;
  if (quib_get_all_task_ids(g_earlier_ids, &g_earlier_count) != 0) g_earlier_count = 0;
  for (uint32_t i = 0; i < g_earlier_count; ++i) {
    const char* url = quib_get_task_url(g_earlier_ids[i]);
    g_earlier_urls[i] = url == NULL ? NULL : strdup(url);
  }
}

static void forget_earlier_tasks(void) {
  for (uint32_t i = 0; i < g_earlier_count; ++i) free(g_earlier_urls[i]);
  g_earlier_count = 0;
}

/* The task of the same URL from an earlier run: an unfinished one goes on, and a finished one whose file is
 * still there is the download itself. A finished task whose file is gone, or is not the download's size, is
 * forgotten, so it is fetched anew; a file that stands under its name is left as it is.
 */
static uint32_t find_earlier_task(const char* url, bool* saved) {
  *saved = false;
  for (uint32_t i = 0; i < g_earlier_count; ++i) {
    if (g_earlier_urls[i] == NULL || strcmp(g_earlier_urls[i], url) != 0) continue;
    const uint32_t id = g_earlier_ids[i];
    ogm_task_info info;
    if (quib_get_task_info(id, &info) != 0 || info.is_deleted != 0) continue;
    /* A success whose file has not its final name yet gets it at the manager's next turn. */
    if (info.state != OGM_STATE_SUCCESS || info.rename_done == 0) return id;
    if (file_in_place(&info)) {
      *saved = true;
      return id;
    }
    (void)quib_destroy_task(id, 0);
  }
  return 0;
}

/* Goes on with the download's task of an earlier run: false when there is none, and when it cannot go on
 * (then the download has failed). */
static bool go_on_with_earlier_task(struct download* download) {
  bool saved = false;
  download->task_id = find_earlier_task(download->url, &saved);
  if (saved) {
    ogm_task_info info;
    if (quib_get_task_info(download->task_id, &info) == 0) report_saved(download, "already saved as", &info);
    download->done = true;
    return true;
  }
  if (download->task_id == 0) return false;
  const uint32_t code = quib_resume_task(download->task_id);
  /* A waiting or running task needs nothing. */
  if (code != 0 && code != DRAVEX_INVALID_TASK_STATE) {
    fprintf(stderr, "dravex-get: %s: cannot go on: %s\n", download->url, meaning_of(code));
    download->failed = true;
  }
  return true;
}

/* The download that an earlier URL of the same command line already stands for, or -1. */
static int same_download(const struct download* downloads, int index) {
  for (int i = 0; i < index; ++i)
    if (strcmp(downloads[i].url, downloads[index].url) == 0) return i;
  return -1;
}

/* Every URL without a task of its own gets one, all in one call; false when one could not start. */
static bool start_downloads(struct download* downloads, int count, const char* dir) {
  static ogm_create_task_param params[MAX_URLS];
  static ogm_multi_task_entry entries[MAX_URLS];
  static uint32_t results[MAX_URLS];
  static int owners[MAX_URLS];
  uint32_t fresh = 0;
  list_earlier_tasks();
  for (int i = 0; i < count; ++i) {
    if (same_download(downloads, i) >= 0 || go_on_with_earlier_task(&downloads[i])) continue;
    params[fresh] = (ogm_create_task_param){
        .type = OGM_TASK_URL,
        .file_path = dir,
        .file_path_length = (uint32_t)strlen(dir),
        .url = downloads[i].url,
        .url_length = (uint32_t)strlen(downloads[i].url),
    };
    entries[fresh] = (ogm_multi_task_entry){&params[fresh], &downloads[i].task_id, &results[fresh]};
    owners[fresh++] = i;
  }
  forget_earlier_tasks();
  const uint32_t code = fresh > 0 ? quib_create_multi_task(entries, fresh) : 0;
  for (uint32_t k = 0; k < fresh; ++k) {
    const uint32_t failure = code != 0 ? code : results[k];
    if (failure == 0) continue;
    fprintf(stderr, "dravex-get: %s: %s\n", downloads[owners[k]].url, meaning_of(failure));
    downloads[owners[k]].failed = true;
  }
  bool started = true;
  for (int i = 0; i < count; ++i) {
    const int same = same_download(downloads, i);
    if (same >= 0) {
      downloads[i].task_id = downloads[same].task_id;
      downloads[i].done = downloads[same].done;
      downloads[i].failed = downloads[same].failed;
    }
    if (downloads[i].failed) started = false;
  }
  return started;
}

/* ---- Progress ---- */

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

static void format_duration(uint64_t seconds, char* text, size_t size) {
  if (seconds >= 3600)
    snprintf(text, size, "%uh%02um", (unsigned)(seconds / 3600), (unsigned)(seconds % 3600 / 60));
  else
    snprintf(text, size, "%02u:%02u", (unsigned)(seconds / 60), (unsigned)(seconds % 60));
}

/* The bytes per second over the window, from the bytes that the tasks report as downloaded. */
static uint64_t measured_speed(struct progress* progress, uint64_t bytes) {
  const uint64_t now = now_ms();
  if (progress->sample_count == SPEED_SAMPLES) {
    memmove(progress->samples, progress->samples + 1, sizeof progress->samples[0] * (SPEED_SAMPLES - 1));
    --progress->sample_count;
  }
  progress->samples[progress->sample_count++] = (struct sample){.at_ms = now, .bytes = bytes};
  int first = 0;
  while (first + 1 < progress->sample_count && now - progress->samples[first + 1].at_ms >= SPEED_WINDOW_MS)
    ++first;
  const struct sample* oldest = &progress->samples[first];
  if (now <= oldest->at_ms || bytes < oldest->bytes) return 0;
  return (bytes - oldest->bytes) * 1000 / (now - oldest->at_ms);
}

struct totals {
  uint64_t known_size; /* of the files whose size is known */
  uint64_t known_done;
  uint64_t done;
  int files;
  int finished;
  int unknown_sizes;
  int waiting_for_origin; /* running, nothing received, no connection */
  uint32_t longest_wait_s;
  bool
      longest_wait_counts_tries; /* false for an FTP server, which may be tried less often than each second */
  const char* answer;            /* what a server that makes a task try again answered, or empty */
};

static void add_download(struct download* download, struct totals* totals) {
  ++totals->files;
  if (download->done) ++totals->finished;
  if (download->task_id == 0 || !download->info_known) return;
  const ogm_task_info* info = &download->info;
  totals->done += info->downloaded_size;
  if (info->file_size > 0) {
    totals->known_size += info->file_size;
    totals->known_done += info->downloaded_size < info->file_size ? info->downloaded_size : info->file_size;
  } else if (!download->done && !download->failed) {
    ++totals->unknown_sizes;
  }
  ogm_running_status status;
  if (download->done || download->failed || info->state != OGM_STATE_RUNNING || info->downloaded_size != 0 ||
      quib_get_task_running_status(download->task_id, &status) != 0 || status.connections != 0) {
    download->silent_since_ms = 0;
    return;
  }
  ++totals->waiting_for_origin;
  const uint64_t now_silent_ms = now_ms();
  if (download->silent_since_ms == 0) download->silent_since_ms = now_silent_ms;
  const time_t now = time(NULL);
  const uint32_t waited =
      info->start_time != 0 && now > (time_t)info->start_time ? (uint32_t)(now - info->start_time) : 0;
  if (waited >= totals->longest_wait_s) {
    totals->longest_wait_s = waited;
    totals->longest_wait_counts_tries = strncmp(download->url, "ftp://", 6) != 0;
  }
  /* A task that has only just started has not met an answer yet: asking then would fetch the file twice. The
   * silence is timed by this program's own clock, as the start time counts whole seconds and the row that
   * shows it may be a second old. */
  if (now_silent_ms - download->silent_since_ms < ASK_AFTER_SILENT_MS) return;
  const char* answer = server_answer(download);
  if (totals->answer[0] == '\0') totals->answer = answer;
}

static int terminal_columns(void) {
  struct winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const char* columns = getenv("COLUMNS");
  long parsed = 0;
  if (columns != NULL) parsed = strtol(columns, NULL, 10);
  return parsed > 0 && parsed <= WIDEST ? (int)parsed : DEFAULT_COLUMNS;
}

/* The forms of the line, longest first: the terminal shows the first that fits. */
static int progress_forms(const struct totals* totals, uint64_t speed, char forms[][FORM_ROOM],
                          bool with_bar) {
  char done_text[32], size_text[32], speed_text[32], left_text[32] = "--:--", files_text[64];
  format_size(totals->known_done, done_text, sizeof done_text);
  format_size(totals->known_size, size_text, sizeof size_text);
  format_size(speed, speed_text, sizeof speed_text);
  if (speed > 0 && totals->unknown_sizes == 0 && totals->known_size > totals->known_done)
    format_duration((totals->known_size - totals->known_done) / speed, left_text, sizeof left_text);
  if (totals->unknown_sizes > 0)
    snprintf(files_text, sizeof files_text, "%d/%d files, %d size%s still unknown", totals->finished,
             totals->files, totals->unknown_sizes, totals->unknown_sizes == 1 ? "" : "s");
  else
    snprintf(files_text, sizeof files_text, "%d/%d files", totals->finished, totals->files);
  char wait_text[96], wait_short[32], retry_text[192] = "";
  origin_wait_text(totals->longest_wait_s, totals->longest_wait_counts_tries, wait_text, sizeof wait_text);
  origin_wait_short_text(totals->longest_wait_s, totals->longest_wait_counts_tries, wait_short,
                         sizeof wait_short);
  const bool answered = totals->answer[0] != '\0';
  if (totals->waiting_for_origin > 0)
    snprintf(retry_text, sizeof retry_text, ", %s%s%s", totals->answer, answered ? ", " : "", wait_text);
  int count = 0;
  if (totals->waiting_for_origin > 0 && totals->done == 0 && speed == 0) {
    snprintf(forms[count++], FORM_ROOM, "%s%s", files_text, retry_text);
    snprintf(forms[count++], FORM_ROOM, "%s%s%s", totals->answer, answered ? ", " : "", wait_text);
    snprintf(forms[count++], FORM_ROOM, "%s", wait_text);
    snprintf(forms[count++], FORM_ROOM, "%s", wait_short);
    return count;
  }
  if (totals->known_size == 0) {
    char received[32];
    format_size(totals->done, received, sizeof received);
    snprintf(forms[count++], FORM_ROOM, "%s received, %s/s, %s%s", received, speed_text, files_text,
             retry_text);
    snprintf(forms[count++], FORM_ROOM, "%s, %s/s, %d/%d", received, speed_text, totals->finished,
             totals->files);
    snprintf(forms[count++], FORM_ROOM, "%s", received);
    return count;
  }
  const int percent = (int)(totals->known_done * 100 / totals->known_size);
  const char* of_known = totals->unknown_sizes > 0 ? " of the known sizes" : "";
  if (with_bar) {
    const int bar_width = 20;
    char bar[32];
    const int filled = percent * bar_width / 100;
    for (int i = 0; i < bar_width; ++i) bar[i] = i < filled ? '#' : '.';
    bar[bar_width] = '\0';
    snprintf(forms[count++], FORM_ROOM, "[%s] %3d%%%s, %s of %s, %s/s, %s left, %s%s", bar, percent, of_known,
             done_text, size_text, speed_text, left_text, files_text, retry_text);
  }
  snprintf(forms[count++], FORM_ROOM, "%3d%%%s, %s of %s, %s/s, %s left, %s%s", percent, of_known, done_text,
           size_text, speed_text, left_text, files_text, retry_text);
  snprintf(forms[count++], FORM_ROOM, "%3d%% %s/%s %s/s %s left %d/%d", percent, done_text, size_text,
           speed_text, left_text, totals->finished, totals->files);
  snprintf(forms[count++], FORM_ROOM, "%3d%% %s/s %s", percent, speed_text, left_text);
  snprintf(forms[count++], FORM_ROOM, "%3d%%", percent);
  return count;
}

static void end_progress_line(struct progress* progress) {
  if (!progress->line_shown) return;
  printf("\r\033[K");
  fflush(stdout);
  progress->line_shown = false;
}

static void show_progress(struct download* downloads, int count, struct progress* progress) {
  /* Quick polls need not redraw the line each time: a person reads it at a few frames a second. */
  if (now_ms() - progress->last_shown_ms < SHOW_EVERY_MS) return;
  progress->last_shown_ms = now_ms();
  struct totals totals = {.answer = ""};
  for (int i = 0; i < count; ++i) add_download(&downloads[i], &totals);
  const uint64_t speed = measured_speed(progress, totals.done);
  char forms[8][FORM_ROOM];
  if (progress->terminal) {
    const int columns = terminal_columns();
    const int form_count = progress_forms(&totals, speed, forms, true);
    /* The last column stays empty: some terminals wrap a line that fills it. */
    int chosen = form_count - 1;
    for (int i = 0; i < form_count; ++i) {
      if ((int)strlen(forms[i]) < columns) {
        chosen = i;
        break;
      }
    }
    const int width = columns > NARROWEST ? columns - 1 : NARROWEST - 1;
    printf("\r%.*s\033[K", width, forms[chosen]);
    fflush(stdout);
    progress->line_shown = true;
  } else if (now_ms() - progress->last_line_ms >= PLAIN_LINE_EVERY_MS) {
    /* The first line waits until there is something to say. */
    if (progress->last_line_ms == 0) {
      progress->last_line_ms = now_ms();
      return;
    }
    progress->last_line_ms = now_ms();
    progress_forms(&totals, speed, forms, false);
    printf("%s\n", forms[0]);
    fflush(stdout);
  }
}

static bool is_running(const struct download* download) {
  ogm_running_status status;
  return quib_get_task_running_status(download->task_id, &status) == 0;
}

static bool ran_at_last_look(const struct download* download) {
  return download->info_known && download->info.state == OGM_STATE_RUNNING;
}

/* Of the downloads that neither run nor ran at the last look, how many may have started since: short ones
 * start and end between two looks, many of them once they take less than a look's interval. Tasks start in
 * the order in which they were given, so these are the first of them, all but those still waiting; `jobs`
 * more cover a task that starts while this is counted. */
static int may_have_started(const struct download* downloads, int count, int jobs) {
  int idle = 0;
  for (int i = 0; i < count; ++i) {
    const struct download* download = &downloads[i];
    if (!download->done && !download->failed && !ran_at_last_look(download) && !is_running(download)) ++idle;
  }
  const int32_t waiting = quib_get_current_waiting_task_num();
  return jobs + (waiting >= 0 && idle > waiting ? idle - waiting : 0);
}

/* True once every download has ended, well or not. With `all` false only the downloads that run, or ran at
 * the last look, and those that may have started since are looked at. */
static bool check_downloads(struct download* downloads, int count, struct progress* progress, bool all,
                            int jobs) {
  int next = all ? 0 : may_have_started(downloads, count, jobs);
  for (int i = 0; i < count; ++i) {
    struct download* download = &downloads[i];
    if (download->done || download->failed) continue;
    const bool running = is_running(download);
    const bool ran = ran_at_last_look(download);
    if (!all && !running && !ran && next-- <= 0) continue;
    ogm_task_info* info = &download->info;
    download->info_known = quib_get_task_info(download->task_id, info) == 0;
    if (!download->info_known) continue;
    if (info->state == OGM_STATE_SUCCESS && info->rename_done != 0) {
      download->done = true;
      end_progress_line(progress);
      report_saved(download, "saved as", info);
    } else if (info->state == OGM_STATE_FAILED) {
      download->failed = true;
      end_progress_line(progress);
      report_failure(download, info);
    } else if (info->is_deleted != 0 || info->state == OGM_STATE_PAUSED) {
      /* Something else changed it: it counts as not done. */
      download->failed = true;
      end_progress_line(progress);
      fprintf(stderr, "dravex-get: %s: stopped from outside\n", download->url);
    }
  }
  for (int i = 0; i < count; ++i)
    if (!downloads[i].done && !downloads[i].failed) return false;
  return true;
}

/* What the running tasks show without a call that waits for the manager: it changes when bytes arrive or a
 * task changes its state, not when a connection to a server that says nothing comes and goes. */
static uint64_t activity_of(const struct download* downloads, int count) {
  uint64_t mix = (uint64_t)quib_get_current_running_task_num() * 1000003U +
                 (uint64_t)quib_get_current_waiting_task_num() * 10007U +
                 (uint64_t)quib_get_current_failed_task_num();
  for (int i = 0; i < count; ++i) {
    ogm_running_status status;
    if (downloads[i].done || downloads[i].failed ||
        quib_get_task_running_status(downloads[i].task_id, &status) != 0)
      continue;
    mix = mix * 31 + status.downloaded_size + status.state * 7U;
  }
  return mix;
}

static int download_all(const struct options* options) {
  static struct download downloads[MAX_URLS];
  for (int i = 0; i < options->url_count; ++i) downloads[i] = (struct download){.url = options->urls[i]};
  const bool started = start_downloads(downloads, options->url_count, options->dir);
  const int jobs = options->jobs > 0 ? (int)options->jobs : DEFAULT_JOBS;
  struct progress progress = {.terminal = isatty(STDOUT_FILENO) != 0};
  uint64_t last_activity = 0;
  uint64_t last_change_ms = now_ms();
  uint64_t last_full_look_ms = 0;
  unsigned wait_ms = QUICK_POLL_MS;
  while (!g_interrupted) {
    const uint64_t activity = activity_of(downloads, options->url_count);
    const uint64_t now = now_ms();
    if (activity != last_activity) {
      last_activity = activity;
      last_change_ms = now;
    }
    const bool quiet = now - last_change_ms >= QUIET_AFTER_MS;
    const bool full_look = now - last_full_look_ms >= (quiet ? QUIET_LOOK_MS : SLOWEST_POLL_MS);
    if (full_look) last_full_look_ms = now;
    if ((!quiet || full_look) && check_downloads(downloads, options->url_count, &progress, full_look, jobs))
      break;
    show_progress(downloads, options->url_count, &progress);
    wait_ms = !quiet ? QUICK_POLL_MS : wait_ms * 2 < SLOWEST_POLL_MS ? wait_ms * 2 : SLOWEST_POLL_MS;
    sleep_ms(wait_ms);
  }
  end_progress_line(&progress);
  int status = EXIT_DONE;
  for (int i = 0; i < options->url_count; ++i)
    if (!downloads[i].done) status = EXIT_FAILED;
  if (!started && status == EXIT_DONE) status = EXIT_FAILED;
  return status;
}

/* ---- The JSON server ---- */

static bool start_serving(void) {
  const uint32_t code = json_server_start();
  if (code != 0) {
    fprintf(stderr, "dravex-get: the JSON server did not start: %s\n", meaning_of(code));
    return false;
  }
  /* The start answers once the server listens, and the setting then holds the port that it took. */
  uint32_t port = 0;
  if (ogm_get_http_server_port(&port) != 0) {
    fprintf(stderr, "dravex-get: the JSON server's port cannot be read\n");
    json_server_close();
    return false;
  }
  printf("serving JSON commands on port %u; Ctrl-C ends\n", port);
  fflush(stdout);
  return true;
}

int main(int argc, char** argv) {
  struct options options;
  if (!parse_options(argc, argv, &options)) return EXIT_USAGE;
  if (options.help) {
    printf("%s\n%s", USAGE, HELP);
    return EXIT_DONE;
  }
  for (int i = 0; i < options.url_count; ++i) {
    const char* refusal = refusal_of(options.urls[i]);
    if (refusal != NULL) {
      fprintf(stderr, "dravex-get: %s: %s\n", options.urls[i], refusal);
      return EXIT_FAILED;
    }
  }
  char default_state[PATH_ROOM];
  if (options.state == NULL) {
    snprintf(default_state, sizeof default_state, "%s/.dravex-get", options.dir);
    options.state = default_state;
  }
  if (!make_directories(options.dir) || !make_directories(options.state)) {
    fprintf(stderr, "dravex-get: cannot use %s or %s: %s\n", options.dir, options.state, strerror(errno));
    return EXIT_FAILED;
  }

  struct sigaction action = {.sa_handler = on_signal};
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGTERM, &action, NULL);

  uint32_t code = quib_init(options.state, (uint32_t)strlen(options.state));
  if (code == DRAVEX_OGM_STATE_FOLDER_IN_USE) {
    fprintf(stderr,
            "dravex-get: %s is in use by another dravex-get or program; wait until it ends, or keep this "
            "run's state elsewhere with --state DIR\n",
            options.state);
    return EXIT_FAILED;
  }
  if (code != 0) {
    fprintf(stderr, "dravex-get: cannot start with the state in %s: %s\n", options.state, meaning_of(code));
    return EXIT_FAILED;
  }
  /* The settings keep the last value set: a run without --jobs means the default, not the last run's. */
  (void)quib_set_max_tasks(options.jobs > 0 ? (uint32_t)options.jobs : DEFAULT_JOBS);
  (void)quib_set_download_limit_speed(options.limit_kib > 0 ? (uint32_t)options.limit_kib : 0);

  if (options.serve && !start_serving()) {
    quib_uninit();
    return EXIT_FAILED;
  }
  int status = options.url_count > 0 ? download_all(&options) : EXIT_DONE;
  const bool stopped_downloads = g_interrupted && options.url_count > 0;
  if (options.serve) {
    while (!g_interrupted) sleep_ms(SERVE_POLL_MS);
    json_server_close();
  }
  if (stopped_downloads) {
    fprintf(stderr, "dravex-get: interrupted; the same command goes on from here\n");
    status = EXIT_INTERRUPTED;
  }
  quib_uninit();
  return status;
}
