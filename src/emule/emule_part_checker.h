// The part checker of an eMule data manager: queues parts as they are wholly received and hashes one at a
// time, reading it back in runs of units from memory or the disk. Core thread only.
#pragma once

#include <cstdint>

#include "emule/emule_data_manager.h"

namespace dravex {

// Queues the parts that the units complete, and goes on checking.
void checker_queue_received(emule_data_manager& manager, range units);

// Units have reached the disk: a check that waited for them goes on.
void checker_resume(emule_data_manager& manager);

// The units are no longer what was being hashed: a check of a part that holds any of them is dropped.
void checker_withdraw(emule_data_manager& manager, range units);

// Drops every check; a read under way is ignored when it ends.
void checker_stop(emule_data_manager& manager);

// Reported by the checker, and acted on by the data manager.
void emule_notify_part_result(emule_data_manager& manager, uint32_t part, bool passed);
// Every part hashed while no set was held: the digests either make the file's set or condemn the file.
void emule_notify_own_digests(emule_data_manager& manager);

}  // namespace dravex
