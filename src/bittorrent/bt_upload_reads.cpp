// Upload reads: where each byte of a requested block is now, the copy out of the write cache, the read on a
// file worker, and the retries while bytes are on their way to the disk.
#include "bittorrent/bt_upload_reads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "bittorrent/bt_peer_pipe.h"
#include "bittorrent/bt_task_internal.h"
#include "platform/asyn_frame/messages.h"
#include "platform/os/file.h"

namespace dravex {

using namespace std::chrono_literals;

// A unit that is being written is readable within moments; a failed read is tried a few more times, since
// a sub-file that finishes moves its data to another name.
constexpr auto READ_RETRY = 500ms;
constexpr uint32_t MAX_FAILED_READS = 4;

struct disk_part {
  piece_segment segment;
  size_t at = 0;  // in the block
};

struct block_read_job {
  std::vector<uint8_t> bytes;
  std::vector<disk_part> parts;
  std::atomic<bool> cancelled{false};
};

block_read::block_read(const bt_data_pipe& asker, const bt_block& asked, block_read_done then)
    : pipe{&asker}, pipe_alive{asker.alive}, block{asked}, done{std::move(then)} {}

block_read::~block_read() {
  if (job) job->cancelled = true;
}

namespace {

enum class plan_outcome : uint8_t { planned, not_yet, refused };

bool is_servable(const bt_task& task, const bt_block& block) {
  return !task.closing && block.piece < task.layout.piece_count && task.verified_pieces[block.piece];
}

bt_range bytes_of(const bt_task& task, const bt_block& block) {
  return {uint64_t{block.piece} * task.layout.piece_length + block.begin, block.length};
}

void add_parts(block_read_job& job, const std::vector<piece_segment>& segments, size_t at) {
  for (const piece_segment& segment : segments) {
    job.parts.push_back({.segment = segment, .at = at});
    at += segment.length;
  }
}

// A unit of the open sub-file is copied from its write cache, or read from its data file once written, or
// from the piece-boundary file while it is still to be copied from there.
plan_outcome plan_open_share(const bt_task& task, const bt_sub_file& open, const bt_file_share& share,
                             size_t at, block_read_job& job) {
  const file_info& info = *open.file;
  for (uint64_t offset = share.offset_in_file; offset < share.offset_in_file + share.length;) {
    const auto unit = static_cast<uint32_t>(offset / BT_UNIT_SIZE);
    const uint64_t unit_start = uint64_t{unit} * BT_UNIT_SIZE;
    const uint64_t length = std::min(unit_start + BT_UNIT_SIZE, share.offset_in_file + share.length) - offset;
    const size_t into = at + (offset - share.offset_in_file);
    const bt_file_share part{.file = share.file, .offset_in_file = offset, .length = length};
    if (range_list_is_include(info.receiver.buffered, {unit, 1})) {
      std::vector<uint8_t> whole(std::min<uint64_t>(BT_UNIT_SIZE, open.size - unit_start));
      data_receiver_read(info.receiver, unit, whole);
      std::copy_n(whole.begin() + static_cast<ptrdiff_t>(offset - unit_start), length,
                  job.bytes.begin() + into);
    } else if (range_list_is_include(info.written, {unit, 1})) {
      job.parts.push_back(
          {.segment = {.path = info.path + info.name, .offset = offset, .length = length}, .at = into});
    } else {
      std::vector<piece_segment> slots;
      if (!bfm_boundary_segments(task, part, slots)) return plan_outcome::not_yet;
      add_parts(job, slots, into);
    }
    offset += length;
  }
  return plan_outcome::planned;
}

plan_outcome plan_read(const bt_task& task, const bt_block& block, block_read_job& job) {
  if (!is_servable(task, block)) return plan_outcome::refused;
  const bt_range bytes = bytes_of(task, block);
  if (bytes.end() > task.layout.total_size) return plan_outcome::refused;
  job.bytes.assign(bytes.length, 0);
  job.parts.clear();
  const bt_sub_file* open = task.open_file ? &task.sub_files.at(*task.open_file) : nullptr;
  if (open != nullptr && !open->file) open = nullptr;
  size_t at = 0;
  for (const bt_file_share& share : file_shares(task.layout, bytes)) {
    if (open != nullptr && share.file == open->index) {
      if (const plan_outcome outcome = plan_open_share(task, *open, share, at, job);
          outcome != plan_outcome::planned)
        return outcome;
    } else {
      std::vector<piece_segment> segments;
      const bt_range own{task.layout.files[share.file].offset + share.offset_in_file, share.length};
      if (!bfm_locate(task, own, segments)) return plan_outcome::not_yet;
      add_parts(job, segments, at);
    }
    at += share.length;
  }
  return plan_outcome::planned;
}

// On a file worker; keeps the last file open, since the parts of a block are mostly of one file.
result read_parts(block_read_job& job) {
  file_handle file;
  std::string path;
  for (const disk_part& part : job.parts) {
    if (job.cancelled) return FAILURE;
    if (!file || path != part.segment.path) {
      file.reset();
      DRAVEX_TRY(ka_open_ex(part.segment.path, open_mode::READ_ONLY, file));
      path = part.segment.path;
    }
    const std::span<uint8_t> into{job.bytes.data() + part.at, part.segment.length};
    DRAVEX_TRY(ka_pread_all(file.get(), into, part.segment.offset));
  }
  return SUCCESS;
}

// The record goes before its callback runs, which may ask for the next block or close the pipe.
void finish(bt_task& task, block_read& read, result code, std::span<const uint8_t> bytes) {
  const block_read_done done = std::move(read.done);
  const std::shared_ptr<block_read_job> job = std::move(read.job);  // keeps `bytes` alive
  const bool asker_is_there = !read.pipe_alive.expired();
  const block_read* const gone = &read;
  task.uploads.remove_if([gone](const block_read& other) { return &other == gone; });
  if (asker_is_there) done(code, bytes);
}

void attempt(bt_task& task, block_read& read);

void retry_later(bt_task& task, block_read& read) {
  read.job.reset();
  read.retry.start_once(READ_RETRY, [&task, &read] { attempt(task, read); });
}

void on_read(bt_task& task, block_read& read, result code) {
  // The piece may have failed, or its file stopped, while its bytes were read.
  if (!is_servable(task, read.block)) return finish(task, read, FAILURE, {});
  if (code == SUCCESS) return finish(task, read, SUCCESS, read.job->bytes);
  if (++read.failed_reads >= MAX_FAILED_READS) return finish(task, read, FAILURE, {});
  retry_later(task, read);
}

void attempt(bt_task& task, block_read& read) {
  if (read.pipe_alive.expired()) return finish(task, read, FAILURE, {});
  auto job = std::make_shared<block_read_job>();
  switch (plan_read(task, read.block, *job)) {
    case plan_outcome::refused: return finish(task, read, FAILURE, {});
    case plan_outcome::not_yet: return retry_later(task, read);
    case plan_outcome::planned: break;
  }
  read.job = job;
  if (job->parts.empty()) return finish(task, read, SUCCESS, job->bytes);
  // The worker and the answer both hold the job; a cancelled job's answer only drops it.
  const msg_id posted =
      post_operation(NO_DESCRIPTOR, fs_job_param{.run = [job] { return read_parts(*job); }}, NO_TIMEOUT,
                     [&task, &read, job](fs_job_param&, const completion& done) {
                       if (job->cancelled) return;
                       on_read(task, read, done.code);
                     });
  if (posted == NO_MESSAGE) on_read(task, read, FAILURE);
}

}  // namespace

result bdm_bt_pipe_read_data_buffer(bt_task& task, const bt_data_pipe& pipe, const bt_block& block,
                                    block_read_done done) {
  if (!is_servable(task, block)) return FAILURE;
  block_read& read = task.uploads.emplace_back(pipe, block, std::move(done));
  attempt(task, read);
  return SUCCESS;
}

void bdm_bt_pipe_clear_read_data_buffer(bt_task& task, const bt_data_pipe& pipe) {
  task.uploads.remove_if([&](const block_read& read) { return read.pipe == &pipe; });
}

}  // namespace dravex
