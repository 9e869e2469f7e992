#include "end_to_end/engine_fixture.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/data_manager/cfg_file.h"
#include "platform/containers/range.h"
#include "support/waiting.h"

namespace dravex::test {

testing::AssertionResult download_outcome::delivered(const std::string& content) const {
  if (!succeeded()) {
    return testing::AssertionFailure() << "the task is in state " << info.state << " with error "
                                       << info.error_code << " after " << info.written_size << " bytes";
  }
  if (!file_exists(path)) return testing::AssertionFailure() << path << " is missing";
  const std::string found = bytes();
  if (found == content) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the file has " << found.size() << " of " << content.size()
                                     << " bytes and differs at "
                                     << std::ranges::mismatch(found, content).in1 - found.begin();
}

result create_task(const std::string& folder, const download_request& request, uint32_t& id) {
  const auto create = request.resume ? og_create_continue_task_by_url : og_create_new_task_by_url;
  return result{create(request.url.c_str(), request.url.size(), request.referrer.c_str(),
                       request.referrer.size(), request.cookie.c_str(), request.cookie.size(), folder.c_str(),
                       folder.size(), request.name.c_str(), request.name.size(), &id)};
}

uint32_t start_download(const std::string& folder, const download_request& request) {
  uint32_t id = 0;
  EXPECT_EQ(create_task(folder, request, id), SUCCESS);
  EXPECT_EQ(og_start_task(id), SUCCESS);
  return id;
}

og_task_info task_info(uint32_t id) {
  og_task_info info{};
  return og_get_task_info(id, &info) == SUCCESS ? info : og_task_info{};
}

bool wait_for_task(uint32_t id, const std::function<bool(const og_task_info&)>& condition) {
  return id != 0 && wait_until([&] { return condition(task_info(id)); });
}

void end_task(uint32_t id) {
  EXPECT_EQ(og_stop_task(id), SUCCESS);
  EXPECT_EQ(og_delete_task(id), SUCCESS);
}

download_outcome finish_download(const std::string& folder, uint32_t id) {
  download_outcome outcome;
  EXPECT_TRUE(wait_for_task(id, [&](const og_task_info& info) {
    outcome.info = info;
    return outcome.succeeded() || outcome.failed();
  }));
  std::array<char, OG_PATH_LIMIT> name{};
  uint32_t room = name.size();
  if (og_get_task_file_name(id, name.data(), &room) == SUCCESS) outcome.name = name.data();
  outcome.path = folder + '/' + outcome.name + ".tmp";
  end_task(id);
  return outcome;
}

size_t descriptors_of(const std::string& path) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator{"/proc/self/fd"}) {
    std::error_code failed;
    if (std::filesystem::read_symlink(entry.path(), failed) == path) ++count;
  }
  return count;
}

range_list recorded_units(const std::string& folder, const std::string& name) {
  const std::optional<cfg_record> record = read_cfg_file(folder + '/' + name + ".tud.cfg");
  return record ? record->written : range_list{};
}

testing::AssertionResult asks_only_for_missing(const nginx& server, size_t first_access,
                                               const range_list& units) {
  const std::vector<nginx_access> accesses = server.accesses();
  for (size_t index = first_access; index < accesses.size(); ++index) {
    const nginx_access& access = accesses[index];
    constexpr std::string_view RANGE_PREFIX = "bytes=";
    if (!access.range.starts_with(RANGE_PREFIX)) {
      return testing::AssertionFailure() << "request " << index << " asks for the whole file";
    }
    const uint64_t start = std::stoull(access.range.substr(RANGE_PREFIX.size()));
    const auto unit = static_cast<uint32_t>(start / DATA_UNIT_SIZE);
    if (range_list_is_include(units, {unit, 1})) {
      return testing::AssertionFailure() << "request " << index << " asks again for unit " << unit;
    }
  }
  return testing::AssertionSuccess();
}

engine_test::engine_test() {
  EXPECT_EQ(og_init(0), SUCCESS);
}

engine_test::~engine_test() {
  og_uninit();
}

}  // namespace dravex::test
