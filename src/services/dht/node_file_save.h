// Writes the node files on the file workers, so that a save never holds the core thread on the disk: one
// open, one write over the old content from its start, and the close that syncs. The saves of a kind take
// turns; one that comes while another is on its way replaces whatever waited, since only the newest counts.
// The content belongs to the save until its close is called back. Core thread only.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "services/dht/dk_setting.h"

namespace dravex {

void dk_save_node_file(dk_kind kind, std::string path, std::vector<uint8_t> content);

// The newest content for the path that may not be on disk yet: a load prefers it to the file.
[[nodiscard]] const std::vector<uint8_t>* dk_unsaved_node_file(dk_kind kind, std::string_view path);

// For the module's stop, when the loop's reactors stand still and nothing is called back any more: writes,
// on this thread, what the workers may not have written, and forgets the saves.
void dk_finish_node_file_saves();

}  // namespace dravex
