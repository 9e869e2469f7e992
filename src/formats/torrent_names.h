// Turns the names in a torrent into the character set that was asked for, and refuses those that would lead
// out of the save directory. Any thread.
#pragma once

#include <string>

#include "formats/torrent_fields.h"

namespace dravex {

struct name_rules {
  conversion_mode mode = conversion_mode::TO_GBK;
  torrent_encoding source = torrent_encoding::GBK;
  bool source_is_declared = false;
};

[[nodiscard]] name_rules name_rules_for(const torrent_fields& fields, conversion_mode mode);

// The character set that names come out in.
[[nodiscard]] torrent_encoding target_of(const name_rules& rules);

result make_title(const name_rules& rules, const torrent_fields& fields, std::string& title);

// Where the file layer puts the file, below the save directory: '\\' reads as '/', and empty and "."
// components fall away.
[[nodiscard]] std::string resolved_path(const torrent_file& file);

// Sets the file's name and path.
result name_file(const name_rules& rules, const file_fields& fields, std::string_view title,
                 torrent_file& file);

}  // namespace dravex
