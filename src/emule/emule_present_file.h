// The check of a file that a task finds under its final name with the link's size: it is the finished
// download only when its parts verify where they lie, against the link's part hashes or, without a set, the
// file hash that their digests make. The module's hasher reads the parts, so that a large file never holds
// up the loop; the file is only read. Core thread only.
#pragma once

#include "emule/emule_data_manager.h"

namespace dravex {

// Hashes the parts, unless a check is under way or over. The status then becomes STATUS_SUCCESS, EEXIST for
// a file that is not the link's, or STATUS_CANNOT_READ.
void emule_verify_present_file(emule_data_manager& manager);

// Drops the check under way; a later start hashes the file anew.
void emule_stop_present_file_check(emule_data_manager& manager);

// Reported by the check, and acted on by the data manager.
void emule_notify_present_file_result(emule_data_manager& manager, result status);

}  // namespace dravex
