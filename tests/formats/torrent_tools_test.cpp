// Torrents made by real tools, read as transmission-show reads them.
#include <cmath>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "formats/seed_info.h"
#include "formats/torrent_parser.h"
#include "platform/codecs/hex.h"
#include "platform/text/strings.h"
#include "support/child_process.h"
#include "support/files.h"

namespace dravex::test {
namespace {

// Debian's modules are found only by Debian's interpreter.
constexpr const char* SYSTEM_PYTHON = "/usr/bin/python3";
constexpr const char* LIBTORRENT_SCRIPT = R"(
import os, sys, libtorrent as lt
source, output = sys.argv[1], sys.argv[2]
files = lt.file_storage()
lt.add_files(files, source)
creator = lt.create_torrent(files, 16384)
creator.add_tracker("http://127.0.0.1:1/announce")
lt.set_piece_hashes(creator, os.path.dirname(source))
torrent = creator.generate()
open(output, "wb").write(lt.bencode(torrent))
# transmission-show of this Debian release refuses the v2 half, so it is shown a twin without it.
del torrent[b"info"][b"file tree"]
open(output + ".v1", "wb").write(lt.bencode(torrent))
)";

// How libtorrent itself reads a torrent: the info hash, then each file's path and size.
constexpr const char* LIBTORRENT_SHOW_SCRIPT = R"(
import sys, libtorrent as lt
info = lt.torrent_info(sys.argv[1])
print(info.info_hashes().v1)
for i in range(info.files().num_files()):
    print(info.files().file_path(i) + "\t" + str(info.files().file_size(i)))
)";

std::string run(const std::vector<std::string>& arguments) {
  const auto outcome = run_command(arguments, {.environment = {"LC_ALL=C"}});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  return outcome.output;
}

// As transmission-show writes a size: in units of 1000 bytes, with two decimals below 100.
std::string shown_size(uint64_t bytes) {
  static constexpr const char* UNITS[] = {"kB", "MB", "GB", "TB"};
  double unit = 1000;
  size_t index = 0;
  for (; index + 1 < std::size(UNITS) && static_cast<double>(bytes) >= unit * 1000; ++index) unit *= 1000;
  const double value = static_cast<double>(bytes) / unit;
  char text[32];
  std::snprintf(text, sizeof text, "%.*f %s", value < 100 ? 2 : 1, value, UNITS[index]);
  return text;
}

// Bytes that are not UTF-8 are shown as ISO-8859-15.
std::string as_latin9(std::string_view bytes) {
  static constexpr std::pair<uint8_t, char16_t> DIFFERENCES[] = {{0xA4, u'€'}, {0xA6, u'Š'}, {0xA8, u'š'},
                                                                 {0xB4, u'Ž'}, {0xB8, u'ž'}, {0xBC, u'Œ'},
                                                                 {0xBD, u'œ'}, {0xBE, u'Ÿ'}};
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    char16_t unit = byte;
    for (const auto& [from, to] : DIFFERENCES) {
      if (byte == from) unit = to;
    }
    if (unit < 0x80) {
      text += static_cast<char>(unit);
    } else if (unit < 0x800) {
      text += static_cast<char>(0xC0 | unit >> 6);
      text += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | unit >> 12);
      text += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = ka_tolower(c);
  return text;
}

std::string hash_hex(const sha1_digest& hash) {
  return lower(str2hex(hash));
}

struct shown_torrent {
  std::string hash;
  std::string total_size;
  std::vector<std::string> files;  // "path (size)", in the torrent's order
};

shown_torrent transmission_show(const std::string& path) {
  shown_torrent shown;
  std::istringstream lines{run({"transmission-show", "--unsorted", path})};
  bool in_files = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("  Hash: ")) shown.hash = line.substr(8);
    if (line.starts_with("  Total Size: ")) shown.total_size = line.substr(14);
    if (in_files && line.starts_with("  ")) shown.files.push_back(line.substr(2));
    if (line == "FILES") in_files = true;
  }
  return shown;
}

// A twin made for transmission-show has another hash.
void expect_as_shown(const torrent_parser& torrent, const shown_torrent& shown, bool names_are_utf8,
                     bool same_hash = true) {
  if (same_hash) {
    EXPECT_EQ(hash_hex(torrent.info_hash), shown.hash);
  }
  EXPECT_EQ(shown_size(torrent.total_size), shown.total_size);
  std::vector<std::string> files;
  for (const torrent_file& file : torrent.files) {
    const std::string name = file.path + file.name;
    files.push_back((names_are_utf8 ? name : as_latin9(name)) + " (" + shown_size(file.size) + ")");
  }
  EXPECT_EQ(files, shown.files);
}

class TorrentTools : public ::testing::Test {
 protected:
  // A folder of the files given by path and size.
  std::string make_folder(const std::string& name, const std::vector<std::pair<std::string, size_t>>& files) {
    std::string folder = scratch / name;
    const std::string prefix = folder + '/';
    for (uint64_t seed = 1; const auto& [path, size] : files)
      write_file(prefix + path, random_bytes(size, seed++));
    return folder;
  }

  std::string mktorrent(const std::string& source) {
    std::string output = source + ".mk.torrent";
    run({"mktorrent", "-a", "http://127.0.0.1:1/announce", "-l", "15", "-o", output, source});
    return output;
  }

  std::string libtorrent(const std::string& source) {
    std::string output = source + ".lt.torrent";
    run({SYSTEM_PYTHON, "-c", LIBTORRENT_SCRIPT, source, output});
    return output;
  }

  temp_dir scratch;
};

const std::vector<std::pair<std::string, size_t>> NESTED{
    {"a.txt", 6}, {"empty", 0}, {"sub/deep/b.bin", 70000}, {"sub/empty too", 0}, {"été ü.txt", 1}};

TEST_F(TorrentTools, ReadsWhatTransmissionShowsOfMktorrentTorrents) {
  const std::string single = make_folder("S", {{"one file.bin", 100000}}) + "/one file.bin";
  for (const std::string& path : {mktorrent(single), mktorrent(make_folder("T", NESTED))}) {
    SCOPED_TRACE(path);
    torrent_parser torrent;
    ASSERT_EQ(tp_parse_seed(path, {.mode = conversion_mode::TO_UTF8}, torrent), SUCCESS);
    expect_as_shown(torrent, transmission_show(path), true);
    EXPECT_EQ(torrent.tracker_urls, std::vector<std::string>{"http://127.0.0.1:1/announce"});
  }
}

// Hybrid v1/v2 torrents, padding files and all.
TEST_F(TorrentTools, ReadsHybridTorrentsAsLibtorrentAndTransmissionShowThem) {
  const std::string single = make_folder("S", {{"one file.bin", 100000}}) + "/one file.bin";
  for (const std::string& path : {libtorrent(single), libtorrent(make_folder("T", NESTED))}) {
    SCOPED_TRACE(path);
    torrent_parser torrent;
    ASSERT_EQ(tp_parse_seed(path, {.mode = conversion_mode::TO_UTF8}, torrent), SUCCESS);
    std::string own_reading = hash_hex(torrent.info_hash) + "\n";
    for (const torrent_file& file : torrent.files) {
      own_reading += file.path + file.name + "\t" + std::to_string(file.size) + "\n";
    }
    EXPECT_EQ(own_reading, run({SYSTEM_PYTHON, "-c", LIBTORRENT_SHOW_SCRIPT, path}));
    expect_as_shown(torrent, transmission_show(path + ".v1"), true, false);
  }
}

TEST_F(TorrentTools, ReadsGbkAndBig5NamesAsWrittenAndInUtf8) {
  // 中文名字.txt and 子目录/文.txt in GBK; 繁體.txt in Big5.
  const std::string gbk = make_folder(
      "G", {{"\xD6\xD0\xCE\xC4\xC3\xFB\xD7\xD6.txt", 100}, {"\xD7\xD3\xC4\xBF\xC2\xBC/\xCE\xC4.txt", 7}});
  const std::string big5 = make_folder("B", {{"\xC1\x63\xC5\xE9.txt", 10}});
  const std::string gbk_torrent = mktorrent(gbk);
  const std::string big5_torrent = mktorrent(big5);
  // Outside "info", so that the hash stays what transmission-show prints.
  std::string declared = read_file(big5_torrent);
  write_file(big5_torrent, declared.insert(1, "8:encoding4:Big5"));

  const struct {
    std::string path;
    torrent_encoding encoding;
    std::vector<std::string> utf8_names;
  } cases[] = {
      {gbk_torrent, torrent_encoding::GBK, {"G/中文名字.txt", "G/子目录/文.txt"}},
      {big5_torrent, torrent_encoding::BIG5, {"B/繁體.txt"}},
  };
  for (const auto& [path, encoding, utf8_names] : cases) {
    SCOPED_TRACE(path);
    torrent_parser as_written;
    ASSERT_EQ(tp_parse_seed(path, {.mode = conversion_mode::AS_WRITTEN}, as_written), SUCCESS);
    EXPECT_EQ(as_written.source_encoding, encoding);
    expect_as_shown(as_written, transmission_show(path), false);

    torrent_parser in_utf8;
    ASSERT_EQ(tp_parse_seed(path, {.mode = conversion_mode::TO_UTF8}, in_utf8), SUCCESS);
    std::vector<std::string> names;
    for (const torrent_file& file : in_utf8.files) names.push_back(file.path + file.name);
    std::ranges::sort(names);
    EXPECT_EQ(names, utf8_names);
    EXPECT_EQ(in_utf8.info_hash, as_written.info_hash);
  }
}

// Every element of the torrent lands on every offset of the 1024-byte window once.
TEST_F(TorrentTools, AGrowingCommentNeverChangesTheOutcome) {
  std::vector<std::pair<std::string, size_t>> files;
  for (size_t i = 0; i < 40; ++i)
    files.emplace_back("folder " + std::to_string(i % 3) + "/file " + std::to_string(i), i * 7);
  const std::string original = read_file(mktorrent(make_folder("C", files)));
  torrent_parser expected;
  ASSERT_EQ(tp_parse_seed(scratch / "C.mk.torrent", {}, expected), SUCCESS);
  ASSERT_EQ(expected.files.size(), files.size());

  for (size_t length = 0; length <= 1100; ++length) {
    std::string text = original;
    text.insert(1, "7:comment" + std::to_string(length) + ':' + std::string(length, 'c'));
    write_file(scratch / "commented.torrent", text);
    torrent_parser torrent;
    ASSERT_EQ(tp_parse_seed(scratch / "commented.torrent", {}, torrent), SUCCESS) << length;
    ASSERT_EQ(torrent.info_hash, expected.info_hash) << length;
    ASSERT_EQ(torrent.piece_hashes, expected.piece_hashes) << length;
    for (size_t i = 0; i < files.size(); ++i) {
      ASSERT_EQ(torrent.files[i].path + torrent.files[i].name,
                expected.files[i].path + expected.files[i].name)
          << length;
      ASSERT_EQ(torrent.files[i].size, expected.files[i].size) << length;
    }
  }
}

TEST_F(TorrentTools, SummarisesATorrentForTheHost) {
  const std::string path = libtorrent(make_folder("T", NESTED));
  torrent_parser torrent;
  ASSERT_EQ(tp_parse_seed(path, {.mode = conversion_mode::TO_UTF8}, torrent), SUCCESS);

  const tp_module module{.default_mode = conversion_mode::TO_UTF8};
  torrent_seed_info* info = nullptr;
  ASSERT_EQ(tp_get_seed_info(module, path, OG_NAMES_BY_DEFAULT, info), SUCCESS);
  EXPECT_STREQ(info->title, "T");
  EXPECT_EQ(info->title_length, 1u);
  EXPECT_EQ(info->total_size, torrent.total_size);
  EXPECT_EQ(info->encoding, OG_TORRENT_GBK);
  EXPECT_TRUE(std::ranges::equal(info->info_hash, torrent.info_hash));
  ASSERT_EQ(info->file_count, torrent.files.size());
  for (uint32_t i = 0; i < info->file_count; ++i) {
    const torrent_file_info& record = info->files[i];
    EXPECT_EQ(record.file_index, i);
    EXPECT_EQ(std::string(record.path, record.path_length) + std::string(record.name, record.name_length),
              torrent.files[i].path + torrent.files[i].name);
    EXPECT_EQ(record.offset, torrent.files[i].offset);
    EXPECT_EQ(record.size, torrent.files[i].size);
  }
  tp_release_seed_info(info);

  EXPECT_EQ(tp_get_seed_info(module, path, 6, info), BT_ERR_INVALID_CONVERSION_MODE);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(tp_get_seed_info(module, scratch / "missing.torrent", OG_NAMES_BY_DEFAULT, info),
            BT_ERR_SEED_NOT_FOUND);
  EXPECT_EQ(info, nullptr);
}

}  // namespace
}  // namespace dravex::test
