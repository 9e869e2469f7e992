// The piece verifier's jobs: pieces hashed from disk on a file worker, and the verdicts handed back.
#include "bittorrent/bt_verifier.h"

#include <algorithm>

#include "platform/asyn_frame/messages.h"
#include "platform/bytes.h"
#include "platform/os/file.h"
#include "platform/os/thread.h"

namespace dravex {
namespace {

// Large reads keep the disk streaming; the kernel reads ahead of them as well.
constexpr size_t READ_SIZE = 1_MiB;
constexpr size_t HASH_THREADS = 4;
constexpr size_t MIN_PIECES_PER_THREAD = 8;

// Keeps the last file open, since the pieces of a file come one after another.
class segment_reader {
 public:
  result read(const piece_segment& segment, sha1_ctx& digest, std::vector<uint8_t>& buffer) {
    if (!file_ || path_ != segment.path) {
      file_.reset();
      path_.clear();
      DRAVEX_TRY(ka_open_ex(segment.path, open_mode::READ_ONLY, file_));
      path_ = segment.path;
    }
    for (uint64_t done = 0; done < segment.length;) {
      const size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), segment.length - done));
      const std::span<uint8_t> part{buffer.data(), length};
      DRAVEX_TRY(ka_pread_all(file_.get(), part, segment.offset + done));
      sha1_update(digest, part);
      done += length;
    }
    return SUCCESS;
  }

 private:
  file_handle file_;
  std::string path_;
};

void verify_run(verify_job& job, size_t begin, size_t end) {
  std::vector<uint8_t> buffer(READ_SIZE);
  segment_reader reader;
  for (size_t at = begin; at < end && !job.cancelled; ++at) {
    const piece_to_verify& piece = job.pieces[at];
    if (piece.segments.empty()) continue;
    sha1_ctx digest;
    const bool read = std::ranges::all_of(piece.segments, [&](const piece_segment& segment) {
      return reader.read(segment, digest, buffer) == SUCCESS;
    });
    if (read)
      job.verdicts[at] =
          sha1_finish(digest) == piece.expected ? piece_verdict::passed : piece_verdict::failed;
  }
}

}  // namespace

struct piece_verifier::running {
  verify_job job;
  std::atomic<bool> owner_gone{false};
};

void verify_pieces(verify_job& job) {
  job.verdicts.assign(job.pieces.size(), piece_verdict::unreadable);
  // Hashing is slower than the page cache: the pieces are shared out in runs, each hashed by a thread of its
  // own that writes only its own verdicts. A helper that cannot be had leaves its run to this thread.
  const size_t parts = std::clamp<size_t>(job.pieces.size() / MIN_PIECES_PER_THREAD, 1, HASH_THREADS);
  std::vector<task_thread> helpers(parts - 1);
  std::vector<size_t> left_over;
  const auto bounds = [&](size_t part) {
    return std::pair{job.pieces.size() * part / parts, job.pieces.size() * (part + 1) / parts};
  };
  for (size_t part = 1; part < parts; ++part) {
    const std::pair<size_t, size_t> run = bounds(part);
    if (ka_create_task([&job, run] { verify_run(job, run.first, run.second); }, helpers[part - 1]) != SUCCESS)
      left_over.push_back(part);
  }
  const auto [begin, end] = bounds(0);
  verify_run(job, begin, end);
  for (const size_t part : left_over) {
    const auto [first, last] = bounds(part);
    verify_run(job, first, last);
  }
  for (task_thread& helper : helpers) ka_finish_task(helper);
}

result piece_verifier::start(std::vector<piece_to_verify> pieces, verify_done done) {
  cancel();
  auto job = std::make_shared<running>();
  job->job.pieces = std::move(pieces);
  // The worker and the answer both hold the job, which outlives a cancel: the answer then only drops it.
  const msg_id posted =
      post_operation(NO_DESCRIPTOR,
                     fs_job_param{.run =
                                      [job] {
                                        verify_pieces(job->job);
                                        return SUCCESS;
                                      }},
                     NO_TIMEOUT, [this, job, done = std::move(done)](fs_job_param&, const completion&) {
                       if (job->owner_gone) return;
                       job_.reset();
                       // A loop that stops with an error answers without running the job.
                       job->job.verdicts.resize(job->job.pieces.size(), piece_verdict::unreadable);
                       done(job->job);
                     });
  if (posted == NO_MESSAGE) return FAILURE;
  job_ = std::move(job);
  return SUCCESS;
}

void piece_verifier::cancel() {
  if (!job_) return;
  job_->job.cancelled = true;
  job_->owner_gone = true;
  job_.reset();
}

}  // namespace dravex
