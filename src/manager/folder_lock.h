// The claim of one manager on its working directory, from its start to its stop. Two managers on one
// directory would each write the task store whole from their own memory, and the last one's writes would
// drop the other's tasks, so the second one is refused before it reads or writes anything there. The claim
// is an advisory lock on a file of the directory, held by an open file of its own: a second claim is refused
// in this process too, and a crash lets go of it. Manager thread only.
#pragma once

#include <string_view>

#include "platform/os/descriptor.h"
#include "platform/result.h"

namespace dravex {

inline constexpr std::string_view FOLDER_LOCK_NAME = "quib.lock";

class folder_lock {
 public:
  // OGM_STATE_FOLDER_IN_USE while another claim holds the directory; the lock file is the only thing that
  // this may create there.
  result take(std::string_view directory);
  void release() { file_.reset(); }
  [[nodiscard]] bool held() const { return static_cast<bool>(file_); }

 private:
  static result close_file(int descriptor);
  unique_descriptor<close_file> file_;
};

}  // namespace dravex
