// The node files' saves on the file workers: one at a time for each kind, the newest waiting behind it.
#include "services/dht/node_file_save.h"

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "platform/asyn_frame/messages.h"
#include "platform/os/file.h"

namespace dravex {
namespace {

struct node_file_job {
  std::string path;
  std::vector<uint8_t> content;
  file_handle file;
};

struct kind_saves {
  std::unique_ptr<node_file_job> current;  // on its way through the workers
  std::unique_ptr<node_file_job> waiting;
};

// A stale save's callbacks keep their own record, so that they never meet the saves of a later start.
std::array<std::shared_ptr<kind_saves>, DK_KINDS> g_saves;

// Over the old file from its start, never cut: the count says where the entries end.
void write_now(const node_file_job& job) {
  file_handle file;
  if (ka_open_ex(job.path, open_mode::CREATE, file) != SUCCESS) return;
  ignore_result(ka_pwrite_all(file.get(), job.content, 0));
}

void start_save(const std::shared_ptr<kind_saves>& saves);

void end_save(const std::shared_ptr<kind_saves>& saves) {
  saves->current = std::move(saves->waiting);
  if (saves->current) start_save(saves);
}

void post_close(const std::shared_ptr<kind_saves>& saves) {
  const int file = saves->current->file.release();
  if (post_operation(file, fs_close_param{}, NO_TIMEOUT, [saves](auto&, auto&) { end_save(saves); }) ==
      NO_MESSAGE) {
    ignore_result(ka_close_ex(file));
    end_save(saves);
  }
}

void post_write(const std::shared_ptr<kind_saves>& saves) {
  node_file_job& job = *saves->current;
  const fs_write_param write{.data = job.content, .offset = 0};
  if (post_operation(job.file.get(), write, NO_TIMEOUT, [saves](auto&, auto&) { post_close(saves); }) ==
      NO_MESSAGE) {
    ignore_result(ka_pwrite_all(job.file.get(), job.content, 0));
    end_save(saves);
  }
}

void start_save(const std::shared_ptr<kind_saves>& saves) {
  fs_open_param open{.path = saves->current->path, .create = true};
  auto on_opened = [saves](fs_open_param& opened, const completion& done) {
    saves->current->file = file_handle{opened.opened};
    if (done.code != SUCCESS) return end_save(saves);
    post_write(saves);
  };
  // Without a loop on this thread the save is written at once.
  if (post_operation(NO_DESCRIPTOR, std::move(open), NO_TIMEOUT, std::move(on_opened)) == NO_MESSAGE) {
    write_now(*saves->current);
    end_save(saves);
  }
}

}  // namespace

void dk_save_node_file(dk_kind kind, std::string path, std::vector<uint8_t> content) {
  std::shared_ptr<kind_saves>& saves = g_saves[kind_index(kind)];
  if (!saves) saves = std::make_shared<kind_saves>();
  auto job =
      std::make_unique<node_file_job>(node_file_job{.path = std::move(path), .content = std::move(content)});
  if (saves->current) {
    saves->waiting = std::move(job);
    return;
  }
  saves->current = std::move(job);
  start_save(saves);
}

const std::vector<uint8_t>* dk_unsaved_node_file(dk_kind kind, std::string_view path) {
  const kind_saves* saves = g_saves[kind_index(kind)].get();
  if (saves == nullptr) return nullptr;
  for (const node_file_job* job : {saves->waiting.get(), saves->current.get()}) {
    if (job != nullptr && job->path == path) return &job->content;
  }
  return nullptr;
}

void dk_finish_node_file_saves() {
  for (std::shared_ptr<kind_saves>& saves : g_saves) {
    if (!saves) continue;
    // The older first: the two may name different paths.
    for (const node_file_job* job : {saves->current.get(), saves->waiting.get()}) {
      if (job != nullptr) write_now(*job);
    }
    saves.reset();
  }
}

}  // namespace dravex
