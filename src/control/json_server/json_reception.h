// The listener's reading of requests. It accepts connections and reads every one of them at once with poll,
// so that a client that sends slowly holds no worker: a worker is handed only a request that arrived whole.
// Runs on the listener thread.
#pragma once

#include <atomic>
#include <functional>

#include "control/json_server/json_request.h"
#include "platform/os/socket.h"

namespace dravex {

using request_sink = std::function<void(socket_handle connection, json_request request)>;

// Until `closing` holds, which the closer makes known by a write to the event descriptor `wake_up`. A
// connection whose request breaks a limit, or does not arrive in time, is closed without a reply.
void receive_requests(int listening, int wake_up, const std::atomic<bool>& closing,
                      const request_sink& deliver);

}  // namespace dravex
