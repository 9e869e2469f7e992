#include "formats/torrent_queries.h"

#include <algorithm>
#include <array>
#include <functional>

#include <gtest/gtest.h>

#include "formats/torrent_text.h"

namespace dravex::test {
namespace {

// What a query gave back: the text that it wrote or pointed at, and its numbers.
struct answer {
  std::string text;
  uint32_t length = 0;
  uint64_t size = 0;
};

using query = std::function<result(answer&)>;
using buffer_query = std::function<result(char* buffer, uint32_t& length, uint64_t& size)>;

constexpr char UNWRITTEN = '#';

// Hands the query a buffer of that capacity inside a larger one, so that a write beyond it shows.
query with_buffer(uint32_t capacity, buffer_query ask) {
  return [capacity, ask = std::move(ask)](answer& out) {
    std::array<char, 64> buffer{};
    buffer.fill(UNWRITTEN);
    out.length = capacity;
    const result code = ask(buffer.data(), out.length, out.size);
    out.text.assign(buffer.data(), std::ranges::find_first_of(buffer, std::string_view{"\0#", 2}));
    EXPECT_TRUE(std::all_of(buffer.begin() + capacity, buffer.end(), [](char c) { return c == UNWRITTEN; }));
    return code;
  };
}

TEST(TorrentQueries, AnswerForEachFileWithinTheCallersCapacity) {
  const std::string text = torrent_with_files(
      {file_entry(3, {"a", "b", "c.txt"}), file_entry(4, {"x"}), file_entry(70000, {"a", "y.bin"})}, 70007);
  const set<uint32_t> selected{0, 2};
  torrent_parser torrent;
  ASSERT_EQ(parse_torrent_text(text, torrent, {.selected_files = &selected}), SUCCESS);
  constexpr uint32_t NOT_SELECTED = 1;
  constexpr uint32_t BEYOND = 3;

  const auto file_name = [&](uint32_t index, uint32_t capacity) {
    return with_buffer(capacity, [&torrent, index](char* buffer, uint32_t& length, uint64_t&) {
      return tp_get_file_name(torrent, index, buffer, length);
    });
  };
  const auto detail = [&](uint32_t index, uint32_t capacity) {
    return with_buffer(capacity, [&torrent, index](char* buffer, uint32_t& length, uint64_t& size) {
      return tp_get_file_info_detail(torrent, index, buffer, length, size);
    });
  };
  const auto name_view = [&](uint32_t index) -> query {
    return [&torrent, index](answer& out) {
      std::string_view view;
      const result code = tp_get_file_name_ptr(torrent, index, view);
      out.text = view;
      return code;
    };
  };
  const auto size = [&](uint32_t index) -> query {
    return [&torrent, index](answer& out) { return tp_get_sub_file_size(torrent, index, out.size); };
  };

  const struct {
    const char* name;
    query ask;
    result code;
    answer expected;
  } cases[] = {
      {"a name with room for its NUL", file_name(0, 6), SUCCESS, {"c.txt", 5}},
      {"a name as long as the capacity", file_name(0, 5), BUFFER_OVERFLOW, {"", 5}},
      {"the name of a file not selected", file_name(NOT_SELECTED, 64), BT_ERR_FILE_NOT_SELECTED, {"", 64}},
      {"a name beyond the files", file_name(BEYOND, 64), ZO_INVALID_FILE_INDEX, {"", 64}},
      {"a path and name with room", detail(0, 12), SUCCESS, {"T/a/b/c.txt", 11, 3}},
      {"a path and name as long as the capacity", detail(0, 11), BUFFER_OVERFLOW, {"", 11, 0}},
      {"the path and name of a file not selected",
       detail(NOT_SELECTED, 64),
       BT_ERR_FILE_NOT_SELECTED,
       {"", 64}},
      {"a path and name beyond the files", detail(BEYOND, 64), ZO_INVALID_FILE_INDEX, {"", 64}},
      {"a view of a name", name_view(2), SUCCESS, {"y.bin"}},
      {"a view of the name of a file not selected", name_view(NOT_SELECTED), BT_ERR_FILE_NOT_SELECTED, {}},
      {"a view of a name beyond the files", name_view(BEYOND), ZO_INVALID_FILE_INDEX, {}},
      {"the size of a file not selected", size(NOT_SELECTED), SUCCESS, {.size = 4}},
      {"a size beyond the files", size(BEYOND), ZO_INVALID_FILE_INDEX, {}},
  };
  for (const auto& [name, ask, code, expected] : cases) {
    SCOPED_TRACE(name);
    answer out;
    EXPECT_EQ(ask(out), code);
    EXPECT_EQ(out.text, expected.text);
    EXPECT_EQ(out.length, expected.length);
    EXPECT_EQ(out.size, expected.size);
  }
}

TEST(TorrentQueries, TellWhichCharacterSetTheNamesAreIn) {
  const auto torrent_in = [](const char* encoding) {
    return bdict({{"encoding", bstr(encoding)},
                  {"info", bdict({{"length", bint(5)},
                                  {"name", bstr("x")},
                                  {"name.utf-8", bstr("x")},
                                  {"piece length", bint(16384)},
                                  {"pieces", bstr(piece_hashes(5, 16384))}})}});
  };
  const struct {
    const char* encoding;
    conversion_mode mode;
    torrent_encoding names;
  } cases[] = {
      {"UTF-8", conversion_mode::AS_WRITTEN, torrent_encoding::UTF8},
      {"GBK", conversion_mode::AS_WRITTEN, torrent_encoding::GBK},
      {"UTF-8", conversion_mode::TO_GBK, torrent_encoding::GBK},
      {"UTF-8", conversion_mode::TO_BIG5, torrent_encoding::BIG5},
      {"GBK", conversion_mode::TO_UTF8, torrent_encoding::UTF8},
      {"GBK", conversion_mode::UTF8_FIELDS, torrent_encoding::UTF8},
  };
  for (const auto& [encoding, mode, names] : cases) {
    SCOPED_TRACE(testing::Message() << encoding << " in mode " << static_cast<uint32_t>(mode));
    torrent_parser torrent;
    ASSERT_EQ(parse_torrent_text(torrent_in(encoding), torrent, {.mode = mode}), SUCCESS);
    EXPECT_EQ(tp_get_switch_encoding_mode(torrent), names);
  }
}

}  // namespace
}  // namespace dravex::test
