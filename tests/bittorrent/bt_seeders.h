// Real seeders on loopback for the tests of torrent tasks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/child_process.h"

namespace dravex::test {

// A seeder that has every byte of the torrent's files under the directory and asks nobody else. An upload
// limit in bytes a second paces it, so that a test sees the order in which the engine asks.
std::unique_ptr<child_process> start_aria2_seeder(const std::string& directory, const std::string& torrent,
                                                  uint16_t port, uint64_t upload_limit = 0);

}  // namespace dravex::test
