/*
 * Runs aria2c as a child process that serves a torrent from files already on disk, and returns it
 * after waiting for its port to listen. The caller owns the process object and has to hold it for
 * as long as the test needs the seeder.
 */
#include "bittorrent/bt_seeders.h"

#include <gtest/gtest.h>

#include "support/network.h"

namespace dravex::test {

std::unique_ptr<child_process> start_aria2_seeder(const std::string& directory, const std::string& torrent,
                                                  uint16_t port, uint64_t upload_limit) {
  std::vector<std::string> command{find_program("aria2c"),
                                   "--dir=" + directory,
                                   "--seed-ratio=0.0",
                                   "--bt-seed-unverified=true",
                                   "--check-integrity=false",
                                   "--listen-port=" + std::to_string(port),
                                   "--enable-dht=false",
                                   "--bt-enable-lpd=false",
                                   "--enable-peer-exchange=false",
                                   "--summary-interval=0",
                                   "--quiet=true",
                                   "--bt-tracker-connect-timeout=1",
                                   "--bt-stop-timeout=0"};
  // Zero leaves the option out, and aria2 then uploads without a limit.
  if (upload_limit != 0) command.push_back("--max-overall-upload-limit=" + std::to_string(upload_limit));
  command.push_back(torrent);
  auto seeder = std::make_unique<child_process>(std::move(command));
  // A failed wait is recorded without ending the test, so the caller still gets the seeder.
  EXPECT_TRUE(wait_until_listening(port));
  return seeder;
}

}  // namespace dravex::test
