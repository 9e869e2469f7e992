/*
 * Feeds bencoded texts to the torrent parser and checks the result code, the fields it fills and
 * what it leaves alone when it refuses. The texts are built from the inside out: bint, bstr, blist
 * and bdict return encoded strings, so a broken or misplaced value can be put in at any depth. The
 * options passed to the parser choose how names are converted, which files get a name and whether
 * piece hashes are kept. One test goes through tp_parse_seed and a file on disk, to run several
 * parses at once; the others parse from memory.
 */
#include "formats/torrent_parser.h"

#include <arpa/inet.h>

#include <thread>

#include <gtest/gtest.h>

#include "formats/torrent_queries.h"
#include "formats/torrent_text.h"
#include "platform/bytes.h"
#include "platform/codecs/hex.h"
#include "support/control_byte_names.h"
#include "support/files.h"

namespace dravex::test {
namespace {

// The info comes as a vector of pairs, not a map, so a test can repeat a key or leave one out.
std::string info_torrent(const std::vector<std::pair<std::string, std::string>>& info) {
  return bdict({{"info", bdict(info)}});
}

// The piece hashes are handed in, not worked out from the length, so the two can disagree: 16385
// bytes need two hashes at 16384 bytes a piece, and a case below gives one.
std::string single_file(const std::string& name, int64_t length, const std::string& pieces) {
  return info_torrent({{"length", bint(length)},
                       {"name", bstr(name)},
                       {"piece length", bint(16384)},
                       {"pieces", bstr(pieces)}});
}

TEST(TorrentParser, RefusesHostileTorrents) {
  // Five bytes fit in a single piece, so this is one SHA-1 hash of 20 bytes. It matches the length
  // 5 that many cases use, which leaves the named fault as the reason for the refusal.
  const std::string five_bytes = piece_hashes(5, 16384);
  // 65 lists, properly opened and closed, so that depth is what the parser has to object to.
  const std::string nesting = std::string(65, 'l') + std::string(65, 'e');
  // The path cases rest on two rules. A backslash counts as a slash, so "a\..\.." climbs like
  // "a/../..". Two files clash when their paths are equal after that and after "." is dropped:
  // {"a\b", "c"} is {"a", "b", "c"}, and "a/./b" is "a/b".
  const struct {
    const char* name;
    // Several numbers are picked to look harmless once they wrap. Four sizes of 2^62 add up to
    // 2^64, which is 0 in 64 bits. A string length of 4294967297 is 2^32 + 1; cut to 32 bits it is
    // 1, and the one byte "x" would fit it exactly. 18446744073709551615 is 2^64 - 1, so adding it
    // to a position would step back by one instead of running past the end.
    std::string text;
    // The default lets a row leave out its code. The length -5 is the one row with another: it
    // fails as a number, whereas -1 reads as all ones and is refused later, as a length.
    result code = BT_ERR_MALFORMED;
  } cases[] = {
      {"a climbing directory", torrent_with_files({file_entry(5, {"..", "x"})})},
      {"a climbing name", torrent_with_files({file_entry(5, {"a", ".."})})},
      {"a climbing directory with backslashes", torrent_with_files({file_entry(5, {"a\\..\\..", "x"})})},
      {"a climbing title", single_file("..", 5, five_bytes)},
      {"a title that climbs inside", single_file("a/../..", 5, five_bytes)},
      {"a title of a dot", single_file(".", 5, five_bytes)},
      {"a title at the root", single_file("/etc/passwd", 5, five_bytes)},
      {"a title at the root with a backslash", single_file("\\etc\\passwd", 5, five_bytes)},
      {"a file name at the root", torrent_with_files({file_entry(5, {"a", "/passwd"})})},
      {"two files in one place", torrent_with_files({file_entry(1, {"a", "b"}), file_entry(1, {"a", "b"})})},
      {"two files in one place once backslashes read as slashes",
       torrent_with_files({file_entry(1, {"a", "b", "c"}), file_entry(1, {"a\\b", "c"})})},
      {"two files in one place by a dot",
       torrent_with_files({file_entry(1, {"a", "b"}), file_entry(1, {"a", "./b"})})},
      {"an empty title", single_file("", 5, five_bytes)},
      {"an empty file name", torrent_with_files({file_entry(5, {"a", ""})})},
      {"a file name of a dot", torrent_with_files({file_entry(5, {"."})})},
      {"an empty path", torrent_with_files({file_entry(5, {})})},
      {"a path element that is a number",
       torrent_with_files({bdict({{"length", bint(5)}, {"path", "li1ee"}})})},
      {"a file without a length", torrent_with_files({bdict({{"path", blist({bstr("a")})}})})},
      {"a length that is text",
       torrent_with_files({bdict({{"length", bstr("5")}, {"path", blist({bstr("a")})}})})},
      {"a negative length", single_file("x", -5, five_bytes), INVALID_ARGUMENT},
      {"a length of all ones", single_file("x", -1, five_bytes)},
      {"a file that is not a dictionary", torrent_with_files({bint(5)})},
      {"both a length and files", info_torrent({{"files", blist({file_entry(5, {"a"})})},
                                                {"length", bint(5)},
                                                {"name", bstr("T")},
                                                {"piece length", bint(16384)},
                                                {"pieces", bstr(five_bytes)}})},
      {"neither a length nor files",
       info_torrent({{"name", bstr("T")}, {"piece length", bint(16384)}, {"pieces", bstr(five_bytes)}})},
      {"too few piece hashes", single_file("x", 16385, five_bytes)},
      {"piece hashes cut in a hash", single_file("x", 5, five_bytes.substr(1))},
      {"no piece hashes",
       info_torrent({{"length", bint(5)}, {"name", bstr("x")}, {"piece length", bint(16384)}})},
      {"a piece length of 0", info_torrent({{"length", bint(5)},
                                            {"name", bstr("x")},
                                            {"piece length", bint(0)},
                                            {"pieces", bstr(five_bytes)}})},
      {"a piece length beyond 32 bits", info_torrent({{"length", bint(5)},
                                                      {"name", bstr("x")},
                                                      {"piece length", bint(int64_t{1} << 32)},
                                                      {"pieces", bstr(five_bytes)}})},
      {"sizes that overflow together",
       torrent_with_files({file_entry(int64_t{1} << 62, {"a"}), file_entry(int64_t{1} << 62, {"b"}),
                           file_entry(int64_t{1} << 62, {"c"}), file_entry(int64_t{1} << 62, {"d"})})},
      {"more data units than a task counts", single_file("x", int64_t{1} << 50, five_bytes)},
      {"an info that is a list", bdict({{"info", blist({bstr("name")})}})},
      {"a name that is a number", info_torrent({{"length", bint(5)},
                                                {"name", bint(3)},
                                                {"piece length", bint(16384)},
                                                {"pieces", bstr(five_bytes)}})},
      {"no info", bdict({{"announce", bstr("http://127.0.0.1/")}})},
      {"a root that is a list", blist({single_file("x", 5, five_bytes)})},
      {"a string longer than the file", info_torrent({{"length", bint(5)},
                                                      {"name", "9999999:x"},
                                                      {"piece length", bint(16384)},
                                                      {"pieces", bstr(five_bytes)}})},
      {"a string length beyond 32 bits", "d4:infod4:name4294967297:xee"},
      {"a string length that wraps", "d4:infod4:name18446744073709551615:xee"},
      {"deep nesting", bdict({{"x", nesting}, {"info", bdict({{"name", bstr("x")}})}})},
      {"a truncated torrent", single_file("x", 5, five_bytes).substr(0, 40)},
      {"a key that is a number", "di1e4:infoe" + single_file("x", 5, five_bytes)},
  };
  for (const auto& [name, text, code] : cases) {
    SCOPED_TRACE(name);
    torrent_parser torrent;
    // A marker: a refused torrent must not change the caller's object, even when the fault turns
    // up late in the text.
    torrent.title = "untouched";
    EXPECT_EQ(parse_torrent_text(text, torrent), code);
    EXPECT_EQ(torrent.title, "untouched");
  }
}

TEST(TorrentParser, NamesFilesUnderTheTitleInStreamOrder) {
  const std::string text = torrent_with_files(
      {file_entry(3, {"a", "b", "c.txt"}), file_entry(0, {"x"}), file_entry(70000, {"a", "y.bin"})}, 70003);
  torrent_parser torrent;
  ASSERT_EQ(parse_torrent_text(text, torrent), SUCCESS);
  ASSERT_EQ(torrent.files.size(), 3u);
  EXPECT_TRUE(torrent.is_multi_file);
  EXPECT_EQ(torrent.total_size, 70003u);
  // The directory part starts with the title "T" and ends in a slash. An empty file takes no room
  // in the stream, so "x" and the file after it share offset 3.
  const struct {
    const char* path;
    const char* name;
    uint64_t offset;
  } expected[] = {{"T/a/b/", "c.txt", 0}, {"T/", "x", 3}, {"T/a/", "y.bin", 3}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(torrent.files[i].path, expected[i].path);
    EXPECT_EQ(torrent.files[i].name, expected[i].name);
    EXPECT_EQ(torrent.files[i].offset, expected[i].offset);
  }
  // 70003 bytes at 16384 a piece: four pieces cover 65536, and the rest needs a fifth.
  EXPECT_EQ(tp_get_piece_num(torrent), 5u);

  char path[8];
  char name[6];
  // Both lengths are one short: "T/a/b/" needs 7 bytes with its terminating zero and "c.txt" needs
  // 6. The failing call writes the needed sizes back into the two variables, so the same call then
  // succeeds. Both are reported at once, not just the first that is too small.
  uint32_t path_length = 6;
  uint32_t name_length = 5;
  EXPECT_EQ(tp_get_file_path_and_name(torrent, 0, path, path_length, name, name_length), BUFFER_OVERFLOW);
  EXPECT_EQ(path_length, 7u);
  EXPECT_EQ(name_length, 6u);
  EXPECT_EQ(tp_get_file_path_and_name(torrent, 0, path, path_length, name, name_length), SUCCESS);
  EXPECT_STREQ(path, "T/a/b/");
  EXPECT_STREQ(name, "c.txt");
  // Index 3 is one past the last of three files.
  EXPECT_EQ(tp_get_file_path_and_name(torrent, 3, path, path_length, name, name_length),
            ZO_INVALID_FILE_INDEX);
}

TEST(TorrentParser, NamesComeWithoutControlBytes) {
  for (size_t i = 0; i < std::size(NAMES_WITH_CONTROL_BYTES); ++i) {
    const std::string name{NAMES_WITH_CONTROL_BYTES[i]};
    // UTF8_FIELDS is left out because this torrent has no "name.utf-8", and that mode refuses a
    // torrent without one.
    for (const conversion_mode mode :
         {conversion_mode::TO_GBK, conversion_mode::TO_UTF8, conversion_mode::AS_WRITTEN}) {
      SCOPED_TRACE(str2hex({reinterpret_cast<const uint8_t*>(name.data()), name.size()}));
      // The same name serves as title, directory and file name, since these end up in different
      // fields: the title alone, the title and directory in path, and the last element in name.
      const std::string text = bdict({{"info", bdict({{"files", blist({file_entry(1, {name, name})})},
                                                      {"name", bstr(name)},
                                                      {"piece length", bint(16384)},
                                                      {"pieces", bstr(piece_hashes(1, 16384))}})}});
      torrent_parser torrent;
      ASSERT_EQ(parse_torrent_text(text, torrent, {.mode = mode}), SUCCESS);
      EXPECT_FALSE(holds_control_byte(torrent.title));
      ASSERT_EQ(torrent.files.size(), 1U);
      EXPECT_FALSE(holds_control_byte(torrent.files[0].path));
      EXPECT_EQ(torrent.files[0].name, NAMES_WITHOUT_CONTROL_BYTES[i]);
    }
  }
}

TEST(TorrentParser, GivesUnselectedFilesTheirPlaceButNoName) {
  const std::string text =
      torrent_with_files({file_entry(3, {"a"}), file_entry(4, {"b"}), file_entry(5, {"c"})}, 12);
  // The options hold a pointer to this set, so it must live until the parse is over. The index
  // counts files in the order of the torrent, from 0.
  const set<uint32_t> selected{1};
  torrent_parser torrent;
  ASSERT_EQ(parse_torrent_text(text, torrent, {.selected_files = &selected}), SUCCESS);
  // tp_get_file_info sets the pointer even when it answers BT_ERR_FILE_NOT_SELECTED; the lines
  // below read offset and size through it. Unselected files have to keep both, or later offsets
  // would shift: the third file starts at 3 + 4 = 7.
  const torrent_file* file = nullptr;
  EXPECT_EQ(tp_get_file_info(torrent, 0, file), BT_ERR_FILE_NOT_SELECTED);
  EXPECT_EQ(file->offset, 0u);
  EXPECT_EQ(tp_get_file_info(torrent, 2, file), BT_ERR_FILE_NOT_SELECTED);
  EXPECT_EQ(file->offset, 7u);
  EXPECT_EQ(file->size, 5u);
  ASSERT_EQ(tp_get_file_info(torrent, 1, file), SUCCESS);
  EXPECT_EQ(file->name, "b");
  EXPECT_EQ(file->offset, 3u);
}

// Writers put "-1" and the like into keys that we never read; such a torrent is no worse for it.
TEST(TorrentParser, ReadsATextThatBeginsWithMinusOneAsAllOnes) {
  const std::string info = bdict({{"length", bint(5)},
                                  {"name", bstr("x")},
                                  {"piece length", bint(16384)},
                                  {"pieces", bstr(piece_hashes(5, 16384))}});
  torrent_parser torrent;
  // -12 begins with "-1", so it is taken as all ones and the parse goes on; -2 does not, and it
  // fails the whole torrent although the key isn't used. This is the same split as between the
  // lengths -1 and -5 in the refused torrents.
  EXPECT_EQ(parse_torrent_text(bdict({{"creation date", bint(-12)}, {"info", info}}), torrent), SUCCESS);
  EXPECT_EQ(parse_torrent_text(bdict({{"creation date", bint(-2)}, {"info", info}}), torrent),
            INVALID_ARGUMENT);
}

// Only the root's "info" is the one that is hashed, whatever keys lie inside.
TEST(TorrentParser, HashesExactlyTheBytesOfTheRootInfo) {
  // Decoys surround the real dictionary: an "info" inside a file entry, one inside "z", one inside
  // "announce", and a root key "inf" that is a mere prefix. The digest must cover the value of the
  // root key from its opening 'd' to its matching 'e', so a parser that stops at an inner end or
  // starts at an inner key gives another hash.
  const std::string info = bdict(
      {{"name", bstr("T")},
       {"files",
        blist(
            {bdict({{"info", bdict({{"x", bint(1)}})}, {"length", bint(5)}, {"path", blist({bstr("a")})}})})},
       {"piece length", bint(16384)},
       {"pieces", bstr(piece_hashes(5, 16384))},
       {"z", bdict({{"info", bstr("inner")}})}});
  const std::string text =
      bdict({{"announce", bdict({{"info", bint(2)}})}, {"info", info}, {"inf", bint(3)}});
  torrent_parser torrent;
  // Dropping the piece hashes from the result must not drop them from the digest: info_hash still
  // covers the bytes of "pieces", while piece_hashes stays empty.
  ASSERT_EQ(parse_torrent_text(text, torrent, {.keep_piece_hashes = false}), SUCCESS);
  EXPECT_EQ(str2hex(torrent.info_hash), str2hex(sha1_of(bytes_of(info))));
  EXPECT_EQ(torrent.files.size(), 1u);
  EXPECT_TRUE(torrent.piece_hashes.empty());
}

TEST(TorrentParser, ReadsTrackersNodesAndEncodings) {
  const std::string info = bdict({{"length", bint(5)},
                                  {"name", bstr("x")},
                                  {"piece length", bint(16384)},
                                  {"pieces", bstr(piece_hashes(5, 16384))}});
  // Puts the given root keys before a valid info and returns the parsed torrent. AS_WRITTEN keeps
  // name conversion out of the way, so the encoding cases test just how the encoding is
  // recognised.
  const auto parsed = [&](const std::vector<std::pair<std::string, std::string>>& root) {
    auto entries = root;
    entries.emplace_back("info", info);
    torrent_parser torrent;
    EXPECT_EQ(parse_torrent_text(bdict(entries), torrent, {.mode = conversion_mode::AS_WRITTEN}), SUCCESS);
    return torrent;
  };
  const auto announce_list = blist({blist({bstr("http://u1/"), bstr("http://u3/")}), bstr("no list"),
                                    blist({bint(4), bstr("http://u4/")})});
  EXPECT_EQ(parsed({{"announce", bstr("http://u1/")}, {"announce-list", announce_list}}).tracker_urls,
            (std::vector<std::string>{"http://u1/", "http://u3/", "http://u4/"}));
  // A semicolon splits "announce" into several trackers. An empty piece ends the split, so what
  // follows ";;" is lost, and a text that starts with a semicolon is kept whole.
  EXPECT_EQ(parsed({{"announce", bstr("http://u1/;http://u2/")}}).tracker_urls,
            (std::vector<std::string>{"http://u1/", "http://u2/"}));
  EXPECT_EQ(parsed({{"announce", bstr("http://u1/;;http://u2/")}}).tracker_urls,
            (std::vector<std::string>{"http://u1/"}));
  EXPECT_EQ(parsed({{"announce", bstr(";http://u1/")}}).tracker_urls,
            (std::vector<std::string>{";http://u1/"}));

  // The port 65536 + 6881 = 72417 is cut to its low 16 bits, which gives 6881. A host name, a bare
  // string and an empty list yield no node and don't fail the torrent.
  const auto nodes =
      parsed({{"nodes", blist({blist({bstr("127.0.0.1"), bint(65536 + 6881)}),
                               blist({bstr("localhost"), bint(6881)}), bstr("odd"), blist({})})}})
          .dht_nodes;
  ASSERT_EQ(nodes.size(), 1u);
  // The address is held in network byte order, hence htonl around 127.0.0.1.
  EXPECT_EQ(nodes[0].address, htonl(0x7F000001));
  EXPECT_EQ(nodes[0].port, 6881);

  // GBK is what remains when nothing else is recognised. "Big5" is matched with its exact case, so
  // "big5" falls back to GBK, and so does an encoding that is a number. Of two "encoding" keys the
  // first wins.
  const struct {
    std::vector<std::pair<std::string, std::string>> root;
    torrent_encoding encoding;
  } encodings[] = {
      {{}, torrent_encoding::GBK},
      {{{"encoding", bstr("UTF-8")}}, torrent_encoding::UTF8},
      {{{"encoding", bstr("Big5")}}, torrent_encoding::BIG5},
      {{{"encoding", bstr("big5")}}, torrent_encoding::GBK},
      {{{"codepage", bint(950)}}, torrent_encoding::BIG5},
      {{{"codepage", bint(936)}}, torrent_encoding::GBK},
      {{{"encoding", bint(1)}}, torrent_encoding::GBK},
      {{{"encoding", bstr("UTF-8")}, {"encoding", bstr("Big5")}}, torrent_encoding::UTF8},
  };
  for (const auto& [root, encoding] : encodings) EXPECT_EQ(parsed(root).source_encoding, encoding);
}

TEST(TorrentParser, ChoosesBetweenNamesAndTheirUtf8Twins) {
  const std::string gbk_name = "\xD6\xD0\xCE\xC4";   // 中文
  const std::string big5_name = "\xC1\x63\xC5\xE9";  // 繁體
  // A null utf8_name leaves the key "name.utf-8" out altogether, which is not the same as an empty
  // twin.
  const auto torrent_named = [](const std::vector<std::pair<std::string, std::string>>& root,
                                const std::string& name, const std::string* utf8_name) {
    std::vector<std::pair<std::string, std::string>> info{{"length", bint(5)},
                                                          {"name", bstr(name)},
                                                          {"piece length", bint(16384)},
                                                          {"pieces", bstr(piece_hashes(5, 16384))}};
    if (utf8_name != nullptr) info.emplace_back("name.utf-8", bstr(*utf8_name));
    auto entries = root;
    entries.emplace_back("info", bdict(info));
    return bdict(entries);
  };
  const std::string chinese = "中文";
  // The longest title that survives conversion. Each round adds one character, two bytes in GBK
  // and three in UTF-8, so the title grows from 4 + 166 * 2 = 336 bytes to 4 + 166 * 3 = 502.
  std::string longest_gbk = "abcd";
  std::string longest_utf8 = "abcd";
  for (int i = 0; i < 166; ++i) {
    longest_gbk += gbk_name.substr(0, 2);
    longest_utf8 += "中";
  }
  // Where a UTF-8 twin exists it wins over "name", also when the target is GBK. Length is handled
  // in two ways: a title of 600 bytes that needs no conversion is cut to 502, but one whose
  // conversion would give 503 bytes fails with BT_ERR_GBK_TO_UTF8.
  const struct {
    const char* name;
    std::string text;
    conversion_mode mode;
    result outcome;
    std::string title;
  } cases[] = {
      {"GBK to UTF-8", torrent_named({}, gbk_name, nullptr), conversion_mode::TO_UTF8, SUCCESS, "中文"},
      {"GBK as written", torrent_named({}, gbk_name, nullptr), conversion_mode::AS_WRITTEN, SUCCESS,
       gbk_name},
      {"the UTF-8 twin first", torrent_named({}, "other", &chinese), conversion_mode::TO_UTF8, SUCCESS,
       "中文"},
      {"the twin into GBK", torrent_named({}, "other", &chinese), conversion_mode::TO_GBK, SUCCESS, gbk_name},
      {"Big5 to UTF-8", torrent_named({{"encoding", bstr("Big5")}}, big5_name, nullptr),
       conversion_mode::TO_UTF8, SUCCESS, "繁體"},
      {"Big5 to GBK", torrent_named({{"encoding", bstr("Big5")}}, big5_name, nullptr),
       conversion_mode::TO_GBK, BT_ERR_BIG5_TO_GBK, ""},
      {"no UTF-8 twin", torrent_named({}, "x", nullptr), conversion_mode::UTF8_FIELDS, BT_ERR_NO_UTF8_FIELD,
       ""},
      {"a converted title of the longest length", torrent_named({}, longest_gbk, nullptr),
       conversion_mode::TO_UTF8, SUCCESS, longest_utf8},
      {"a converted title that is too long", torrent_named({}, longest_gbk + "x", nullptr),
       conversion_mode::TO_UTF8, BT_ERR_GBK_TO_UTF8, ""},
      {"a long title", torrent_named({{"encoding", bstr("UTF-8")}}, std::string(600, 'n'), nullptr),
       conversion_mode::TO_UTF8, SUCCESS, std::string(502, 'n')},
      {"the first of two names",
       info_torrent({{"length", bint(5)},
                     {"name", bstr("first")},
                     {"name", bstr("second")},
                     {"piece length", bint(16384)},
                     {"pieces", bstr(piece_hashes(5, 16384))}}),
       conversion_mode::TO_UTF8, SUCCESS, "first"},
  };
  for (const auto& [name, text, mode, outcome, title] : cases) {
    SCOPED_TRACE(name);
    torrent_parser torrent;
    EXPECT_EQ(parse_torrent_text(text, torrent, {.mode = mode}), outcome);
    // Failing rows expect an empty title, so no half-converted name may be left behind.
    EXPECT_EQ(torrent.title, title);
  }
}

// The manager parses on its own thread while the core parses on its own.
TEST(TorrentParser, ParsesOnSeveralThreadsAtOnce) {
  constexpr int FILE_COUNT = 200;
  std::vector<std::string> files;
  files.reserve(FILE_COUNT);
  // File i has i bytes, so the sizes add up to 199 * 200 / 2 = 199 * 100, the total given below.
  // The names differ while i % 7 spreads them over seven shared directories, so no two files
  // clash.
  for (int i = 0; i < FILE_COUNT; ++i)
    files.push_back(file_entry(i, {"d" + std::to_string(i % 7), "f" + std::to_string(i)}));
  const temp_dir scratch;
  write_file(scratch / "t.torrent", torrent_with_files(files, 199 * 100));
  torrent_parser expected;
  // One parse before any thread starts gives the info hash that the parallel ones must match.
  ASSERT_EQ(tp_parse_seed(scratch / "t.torrent", {}, expected), SUCCESS);

  // Both vectors get their full size before the threads start, so no element moves while a thread
  // writes to it. Starting from FAILURE, an outcome must be set by its thread to pass.
  std::vector<torrent_parser> parsed(4);
  std::vector<result> outcomes(parsed.size(), FAILURE);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < parsed.size(); ++i) {
    // i is captured by value because the loop changes it while the threads run; by reference they
    // could write to each other's elements.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round)
        outcomes[i] = tp_parse_seed(scratch / "t.torrent", {}, parsed[i]);
    });
  }
  // Joining comes before the checks: until then the threads still write the results and read the
  // file in scratch.
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < parsed.size(); ++i) {
    EXPECT_EQ(outcomes[i], SUCCESS);
    EXPECT_EQ(parsed[i].info_hash, expected.info_hash);
    // Each object was parsed into 20 times, so a count of 200 also shows that a new parse replaces
    // the old files instead of adding to them.
    EXPECT_EQ(parsed[i].files.size(), size_t{FILE_COUNT});
  }
}

}  // namespace
}  // namespace dravex::test
