// The reporter's sending side: one device for each server kind, carrying its reports one at a time in queue
// order over a connection that it keeps while more wait, and trying a report that failed once more after a
// pause behind the others. No entry of the engine hands it a report, since the hand-over drops them. Core
// thread only.
#pragma once

#include <chrono>
#include <cstdint>

#include "services/reporter/reporter.h"

namespace dravex {

inline constexpr std::chrono::seconds REPORTER_RETRY_DELAY{5};
inline constexpr uint64_t MAX_REPORTER_REPLY = 2048;  // with its HTTP head

void init_reporter_devices();
void uninit_reporter_devices();

// The queueing hand-over: the device of the packet's kind owns it from here.
result reporter_commit_cmd_new(report_packet packet);

// For tests: whether the device has neither a report nor a connection nor a pause.
[[nodiscard]] bool reporter_device_is_idle(reporter_kind kind);

// For tests: whether the device waits out the pause before a failed report's second try.
[[nodiscard]] bool reporter_device_is_pausing(reporter_kind kind);

}  // namespace dravex
