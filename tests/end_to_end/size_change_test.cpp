// A server that replaces its file in the middle of a download: the task ends with the new file alone.
#include <string>

#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "platform/containers/range.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

constexpr uint64_t OLD_SIZE = 40 * DATA_UNIT_SIZE;
constexpr uint64_t NEW_SIZE = 48 * DATA_UNIT_SIZE + 17;
constexpr size_t UNITS_SENT_BEFORE_STALL = 4;
constexpr size_t SLOW_PIECE_SIZE = 2048;  // a millisecond apart

class SizeChange : public engine_test {
 protected:
  fast_clock clock{4};
};

// The first response is still under way, at the old size, when the other pipes of the task meet the new file.
// Whatever it would deliver from then on belongs to the old one.
TEST_F(SizeChange, FinishesWithTheNewFileAloneWhileAnotherPipeStillReadsTheOld) {
  const std::string old_file = random_bytes(OLD_SIZE, 1);
  const std::string new_file = random_bytes(NEW_SIZE, 2);
  struct example {
    const char* name;
    scripted_reply (*first_reply)(scripted_reply whole);
  };
  const example examples[] = {
      {"the first response stalls",
       [](scripted_reply whole) {
         return stall_after(UNITS_SENT_BEFORE_STALL * DATA_UNIT_SIZE, std::move(whole));
       }},
      {"the first response goes on slowly",
       [](scripted_reply whole) {
         whole.piece_size = SLOW_PIECE_SIZE;
         return whole;
       }},
  };
  for (const auto& [name, first_reply] : examples) {
    SCOPED_TRACE(name);
    scripted_server server{[&, &first_reply = first_reply](const scripted_request& asked) {
      return asked.index == 0 ? first_reply(honest_reply(asked, old_file)) : honest_reply(asked, new_file);
    }};
    const download_outcome outcome = download({.url = server.url(), .name = std::string{name} + ".bin"});
    EXPECT_TRUE(outcome.delivered(new_file));

    // The new file came to other connections, while the first was still open.
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 2U);
    EXPECT_NE(requests[1].connection, requests[0].connection);
    EXPECT_TRUE(requests[1].field("Range"));
  }
}

}  // namespace
}  // namespace dravex::test
