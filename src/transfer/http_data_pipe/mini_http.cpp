// Small HTTP jobs: their ids, start, cancel and end.
#include "transfer/http_data_pipe/mini_http.h"

#include <chrono>
#include <memory>
#include <vector>

#include "platform/asyn_frame/scoped_timer.h"
#include "platform/containers/containers.h"
#include "transfer/http_data_pipe/mini_http_job.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto SCHEDULER_INTERVAL = 500ms;
constexpr uint32_t LAST_JOB_ID = 0xFFFFFFFE;

struct mini_http_state {
  map<uint32_t, std::unique_ptr<mini_http_job>> jobs;
  uint32_t last_id = 0;
  scoped_timer scheduler;

  // A job may be closed from inside one of its own events, so it is freed in the loop's next pass.
  std::vector<std::unique_ptr<mini_http_job>> closed_jobs;
  scoped_timer release;
};

std::unique_ptr<mini_http_state> g_mini_http;

uint32_t next_job_id() {
  uint32_t id = g_mini_http->last_id;
  do {
    id = id % LAST_JOB_ID + 1;
  } while (g_mini_http->jobs.contains(id));
  return id;
}

// By their ids, because the events of one job may start and close others.
void close_jobs_if(bool (*is_chosen)(const mini_http_job&)) {
  std::vector<uint32_t> ids;
  for (const auto& [id, job] : g_mini_http->jobs) {
    if (is_chosen(*job)) ids.push_back(id);
  }
  for (const uint32_t id : ids) ignore_result(ka_http_close(id));
}

result start_job(const mini_http_request& request, http_method method, uint32_t& job_id) {
  if (!g_mini_http) return FAILURE;
  auto job = std::make_unique<mini_http_job>();
  job->id = next_job_id();
  DRAVEX_TRY(mini_http_start(*job, request, method));

  job_id = g_mini_http->last_id = job->id;
  g_mini_http->jobs.emplace(job_id, std::move(job));
  if (!g_mini_http->scheduler.is_running()) {
    g_mini_http->scheduler.start_repeating(SCHEDULER_INTERVAL, [] { close_jobs_if(mini_http_is_over); });
  }
  return SUCCESS;
}

}  // namespace

result init_mini_http() {
  g_mini_http = std::make_unique<mini_http_state>();
  return SUCCESS;
}

void uninit_mini_http() {
  ka_http_clear();
  g_mini_http.reset();
}

result ka_http_get(const mini_http_request& request, uint32_t& job_id) {
  return start_job(request, http_method::GET, job_id);
}

result ka_http_post(const mini_http_request& request, uint32_t& job_id) {
  return start_job(request, http_method::POST, job_id);
}

result ka_http_close(uint32_t job_id) {
  if (!g_mini_http) return FAILURE;
  auto entry = g_mini_http->jobs.extract(job_id);
  if (!entry) return FAILURE;
  if (g_mini_http->jobs.empty()) g_mini_http->scheduler.cancel();

  mini_http_job& job = *g_mini_http->closed_jobs.emplace_back(std::move(entry.mapped()));
  g_mini_http->release.start_once(IMMEDIATELY, [] { g_mini_http->closed_jobs.clear(); });
  mini_http_close(job);
  return SUCCESS;
}

void ka_http_clear() {
  if (g_mini_http) close_jobs_if([](const mini_http_job&) { return true; });
}

}  // namespace dravex
