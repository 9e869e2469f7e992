// The names of result codes, for the host. Both lookups work in either mode and without quib_init.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include <dravex/manager.h>

namespace {

struct code_name {
  uint32_t code;
  const char* name;
};

#define DRAVEX_CODE(name, value)
#define DRAVEX_NAMED_CODE(name, value, padding) {value, #name padding},
constexpr code_name NAMES[] = {
#include <dravex/result_codes.def>
};
#undef DRAVEX_NAMED_CODE
#undef DRAVEX_CODE

static_assert(std::ranges::is_sorted(NAMES, {}, &code_name::code), "result_codes.def is in ascending order");

constexpr uint32_t FIRST_MANAGER_CODE = 102400;
constexpr uint32_t LAST_ERRNO = 1024;
constexpr const char* UNKNOWN = "UNKNOWN";
constexpr const char* WRONG_VERSION = "Wrong version of libdravex.so,1.3.3 or later is required!";

const char* name_of(uint32_t code, uint32_t first, uint32_t last) {
  if (code < first || code > last) return UNKNOWN;
  const auto found = std::ranges::lower_bound(NAMES, code, {}, &code_name::code);
  return found != std::end(NAMES) && found->code == code ? found->name : UNKNOWN;
}

// strerror is not thread-safe, and its texts differ between systems; this buffer is the calling thread's.
const char* system_text(int number) {
  thread_local std::array<char, 128> buffer{};
  const char* text = strerror_r(number, buffer.data(), buffer.size());
  if (text != buffer.data()) std::strncpy(buffer.data(), text, buffer.size() - 1);
  return buffer.data();
}

}  // namespace

const char* ogm_get_og_error_code_description(uint32_t code) {
  return code == 0 ? "SUCCESS" : name_of(code, LAST_ERRNO + 1, FIRST_MANAGER_CODE - 1);
}

const char* ogm_get_error_code_description(uint32_t code) {
  if (code == 0) return "SUCCESS";
  if (static_cast<int32_t>(code) <= static_cast<int32_t>(LAST_ERRNO))
    return system_text(static_cast<int32_t>(code));
  if (code < FIRST_MANAGER_CODE) return ogm_get_og_error_code_description(code);
  if (code == DRAVEX_OGM_WRONG_ENGINE_VERSION) return WRONG_VERSION;
  return name_of(code, FIRST_MANAGER_CODE, UINT32_MAX);
}
