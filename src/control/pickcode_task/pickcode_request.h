// Asks the file-sharing service's web API about one pick code, as a small HTTP job of the engine. The request
// starts on the manager thread; its events arrive on the core thread, which fills the item and stores its
// state last. The manager thread reads the state first, and closes the job before it frees the item.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "control/pickcode_task/pickcode_parser.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace dravex {

// Settings that a host may give without a rebuild; each may carry a port.
inline constexpr std::string_view PICKCODE_API_HOST = "quib.pickcode_api_host";
inline constexpr std::string_view PICKCODE_REFERRER = "quib.pickcode_referrer";
inline constexpr std::string_view DEFAULT_PICKCODE_API_HOST = "webapi.pickcode.invalid";
inline constexpr std::string_view DEFAULT_PICKCODE_REFERRER = "http://pickcode.invalid/";

// The reply bodies of the service are small; a larger one is refused rather than held.
inline constexpr size_t PICKCODE_REPLY_LIMIT = 4_MiB;
// What one receive of a mini HTTP job may take.
inline constexpr size_t PICKCODE_RECEIVE_BLOCK = 64_KiB;

// The cookie line that the requests carry: "Cookie:" and the value the host gave, with or without that
// prefix, without a line end, at its true length.
[[nodiscard]] std::string pickcode_cookie(std::string_view user_data);

// Starts the request: the item's state becomes REQUESTING, and later PARSED or FAILED with its error.
// Manager thread.
result pickcode_parser_request(pickcode_item& item, std::string_view cookie);

// Ends a request that is under way; the item's state stays as it was. Manager thread.
void pickcode_parser_close(pickcode_item& item);

}  // namespace dravex
