// Hashes pieces on a file worker of the core's loop and hands the verdicts back to the core thread, so that
// verifying gigabytes of resumed data never holds up the loop. The core thread makes and ends jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/codecs/sha1.h"
#include "platform/result.h"

namespace dravex {

// Bytes of one file on disk.
struct piece_segment {
  std::string path;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct piece_to_verify {
  uint32_t piece = 0;
  sha1_digest expected{};
  std::vector<piece_segment> segments;  // in stream order; empty when a part cannot be read now
};

enum class piece_verdict : uint8_t { passed, failed, unreadable };

struct verify_job {
  std::vector<piece_to_verify> pieces;
  std::vector<piece_verdict> verdicts;  // one for each piece, once the job is done
  std::atomic<bool> cancelled{false};
};

using verify_done = std::function<void(const verify_job&)>;

// Runs one job at a time; `done` runs on the calling thread's loop unless the job was cancelled first.
class piece_verifier {
 public:
  piece_verifier() = default;
  piece_verifier(const piece_verifier&) = delete;
  piece_verifier& operator=(const piece_verifier&) = delete;
  ~piece_verifier() { cancel(); }

  result start(std::vector<piece_to_verify> pieces, verify_done done);
  // No `done` comes afterwards. A job that a worker hashes stops after its piece, reading only files that
  // it had reached.
  void cancel();
  [[nodiscard]] bool is_running() const { return job_ != nullptr; }

 private:
  struct running;
  std::shared_ptr<running> job_;
};

// The verdicts of the pieces, in the caller's thread.
void verify_pieces(verify_job& job);

}  // namespace dravex
