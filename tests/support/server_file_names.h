// Names that a server gives its file in a Content-Disposition field, with what a user finds saved: a name too
// long for the download's working files is shortened, a control character becomes '_', and nothing leads out
// of the folder.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/charset.h"

namespace dravex::test {

// What every file of a download must fit, "<name>.tud.cfg" the longest of them.
inline constexpr size_t SYSTEM_NAME_BYTES = 255;
inline constexpr size_t LONGEST_WORKING_SUFFIX_BYTES = 8;

struct server_file_name {
  std::string what;
  std::string given;
  std::string starts;  // the saved name, without the manager's marks
  std::string ends;
  bool shortened = false;  // else the saved name is starts + ends
};

inline std::string repeated(std::string_view text, size_t count) {
  std::string repeated;
  for (size_t i = 0; i < count; ++i) repeated += text;
  return repeated;
}

inline const std::vector<server_file_name>& server_file_names() {
  static const std::vector<server_file_name> names = {
      {"a long name", std::string(240, 'L') + ".bin", std::string(200, 'L'), ".bin", true},
      {"a name of 240 bytes", std::string(236, 'M') + ".bin", std::string(200, 'M'), ".bin", true},
      {"a CJK title of 80 characters", repeated("\xe6\x96\x87", 80) + ".bin", repeated("\xe6\x96\x87", 60),
       ".bin", true},
      {"a name of 230 bytes, which fits", std::string(226, 'K') + ".bin", std::string(226, 'K'), ".bin"},
      {"a plain name", "plain.bin", "plain", ".bin"},
      {"a C1 control",
       "report\xc2\x85"
       "final.bin",
       "report_final", ".bin"},
      {"an escape sequence", "\x1b[31mred.bin", "_[31mred", ".bin"},
      {"DEL and a tab",
       "a\x7f"
       "b\tc.bin",
       "a_b_c", ".bin"},
  };
  return names;
}

// Names that would lead out of the folder: the file is saved inside it all the same.
inline const std::vector<std::string>& escaping_server_file_names() {
  static const std::vector<std::string> names = {"../../escape.bin", "..\\..\\escape.bin", "..",
                                                 "/etc/escape.bin"};
  return names;
}

// `working` is the name that the download's files take, `saved` the one that the user finds at the end.
inline testing::AssertionResult saved_as(const server_file_name& name, const std::string& working,
                                         const std::string& saved) {
  if (working.size() + LONGEST_WORKING_SUFFIX_BYTES > SYSTEM_NAME_BYTES)
    return testing::AssertionFailure() << "a working name of " << working.size() << " bytes";
  if (!is_valid_utf8(saved)) return testing::AssertionFailure() << "a cut character in " << saved;
  const bool right = name.shortened ? saved.starts_with(name.starts) && saved.ends_with(name.ends) &&
                                          saved.size() < name.given.size()
                                    : saved == name.starts + name.ends;
  if (!right) return testing::AssertionFailure() << "saved as " << saved << " (" << saved.size() << " bytes)";
  return testing::AssertionSuccess();
}

}  // namespace dravex::test
