// Which version of its file an origin serves, as its validators tell: the ETag where it gives one, else the
// Last-Modified time. Pure values, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravex {

inline constexpr size_t MAX_VALIDATOR_LENGTH = 1022;  // the longest header value that a reply may carry

// The values are stored in the configuration file.
enum class validator_kind : uint8_t { etag = 1, last_modified = 2 };

struct file_validator {
  validator_kind kind = validator_kind::etag;
  std::string value;
  bool operator==(const file_validator&) const = default;
};

// What one reply says. Empty texts are absent fields.
struct reply_validators {
  std::string_view etag;
  std::string_view last_modified;
};

// The reply's validator of that kind. A value too long to be kept counts as absent.
[[nodiscard]] inline std::optional<file_validator> validator_of_kind(const reply_validators& reply,
                                                                     validator_kind kind) {
  const std::string_view value = kind == validator_kind::etag ? reply.etag : reply.last_modified;
  if (value.empty() || value.size() > MAX_VALIDATOR_LENGTH) return std::nullopt;
  return file_validator{.kind = kind, .value = std::string{value}};
}

// The one that a download keeps from its first reply.
[[nodiscard]] inline std::optional<file_validator> first_validator(const reply_validators& reply) {
  std::optional<file_validator> etag = validator_of_kind(reply, validator_kind::etag);
  return etag ? etag : validator_of_kind(reply, validator_kind::last_modified);
}

// What a reply without a validator of the kept kind tells. Within a run it cannot tell, and is taken to be of
// the same version. After a stop only the validator vouches for the bytes on disk, so the first reply that
// does not show it is of another.
enum class silent_reply { same_version, other_version };

// Whether the reply is of another version than the one kept.
[[nodiscard]] inline bool is_other_version(const file_validator& kept, const reply_validators& reply,
                                           silent_reply silence) {
  const std::optional<file_validator> seen = validator_of_kind(reply, kept.kind);
  return seen ? *seen != kept : silence == silent_reply::other_version;
}

}  // namespace dravex
