// The manager's settings file, which anyone with the working directory may have edited. What it yields is
// saved and read back the same.
#include "manager/settings.h"

#include <array>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "scratch_files.h"

using namespace dravex;

namespace {

constexpr std::array KEYS{setting::MAX_RUNNING_TASKS,     setting::FAILED_TASK_RESTART,
                          setting::TASK_AUTO_START,       setting::HTTP_SERVER_PORT,
                          setting::DEFAULT_DOWNLOAD_PATH, setting::DOWNLOAD_SPEED_LIMIT,
                          setting::AUTO_SPEED_LIMIT,      setting::STORE_KEY};

std::array<std::optional<std::string>, KEYS.size()> read_values() {
  std::array<std::optional<std::string>, KEYS.size()> values;
  for (size_t i = 0; i < KEYS.size(); ++i) values[i] = zo_settings_peek(KEYS[i]);
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::scratch_folder folder;
  (void)folder.hold(SETTINGS_FILE_NAME, data, size);
  if (zo_settings_initialize(folder.path()) != SUCCESS) std::abort();
  (void)zo_settings_get_int(setting::MAX_RUNNING_TASKS, DEFAULT_MAX_RUNNING_TASKS);
  (void)zo_settings_get_bool(setting::TASK_AUTO_START, false);
  const auto values = read_values();
  ignore_result(zo_settings_uninitialize());

  if (zo_settings_initialize(folder.path()) != SUCCESS) std::abort();
  DRAVEX_FUZZ_EXPECT(read_values() == values);
  ignore_result(zo_settings_uninitialize());
  return 0;
}
