// Replies that frame their body in any way that HTTP/1.1 allows are downloaded whole, as common clients take
// them; each reply is also given to curl and aria2c, to show that it is sound.

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/text/formatter.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/scripted_server.h"
#include "transfer/pipe_harness.h"

namespace dravex::test {
namespace {

const std::string FILE_BYTES = random_bytes(150000, 31);

struct chunking {
  size_t chunk_size = 0x21;
  std::string extension;  // behind each size, as in "21;name=value"
  std::string trailer;    // fields behind the last chunk, each with its line end
  std::string_view trailer_end = "\r\n";
  std::string fields;  // of the header, besides Transfer-Encoding
};

scripted_reply chunked(std::string_view file, const chunking& how) {
  scripted_reply reply = raw_reply(200, "Transfer-Encoding: chunked\r\n" + how.fields, {});
  for (size_t start = 0; start < file.size(); start += how.chunk_size) {
    const std::string_view chunk = file.substr(start, how.chunk_size);
    reply.bytes.append(ka_format("%x", chunk.size())).append(how.extension).append("\r\n");
    reply.bytes.append(chunk).append("\r\n");
  }
  reply.bytes.append("0").append(how.extension).append("\r\n").append(how.trailer).append(how.trailer_end);
  return reply;
}

struct sound_reply {
  std::string_view name;
  std::string file;
  scripted_reply reply;
  bool aria2c_takes = true;
};

std::vector<sound_reply> sound_replies() {
  const std::string long_extension = ";" + std::string(3000, 'e') + "=moooo";
  return {
      {"an extension behind each size", FILE_BYTES, chunked(FILE_BYTES, {.extension = ";heresatest=moooo"})},
      {"extensions of some kilobytes", FILE_BYTES,
       chunked(FILE_BYTES, {.chunk_size = 40000, .extension = long_extension})},
      {"trailer fields that were announced", FILE_BYTES,
       chunked(FILE_BYTES, {.chunk_size = 70000,
                            .trailer = "Checksum: abc\r\nExpires: 0\r\n",
                            .fields = "Trailer: Checksum\r\n"})},
      {"trailer fields that were not announced", FILE_BYTES,
       chunked(FILE_BYTES, {.chunk_size = 70000, .trailer = "Checksum: abc\r\n"})},
      {"trailer fields behind bare line feeds", FILE_BYTES,
       chunked(FILE_BYTES,
               {.chunk_size = 70000, .trailer = "Checksum: abc\nExpires: 0\n", .trailer_end = "\n"}),
       false},
      {"a length beside the chunks", FILE_BYTES,
       chunked(FILE_BYTES, {.chunk_size = 70000, .fields = ka_format("Content-Length: %u\r\n", 1000)})},
      {"an empty body that the close ends", "", close_delimited_reply("")},
  };
}

// The same reply, read by another client.
std::string fetched_by(const std::vector<std::string>& command, const temp_dir& where) {
  const command_outcome outcome = run_command(command);
  EXPECT_EQ(outcome.exit_code, 0) << command.front() << ": " << outcome.output;
  return file_exists(where / "got") ? read_file(where / "got") : "(nothing)";
}

TEST(HttpFraming, TakesEveryWayOfFramingABody) {
  transfer_loop loop;
  for (const sound_reply& each : sound_replies()) {
    SCOPED_TRACE(each.name);
    scripted_server server{[&each](const scripted_request&) { return each.reply; }};
    const pipe_outcome outcome = download(loop, server.url());
    EXPECT_TRUE(outcome.complete) << outcome.error;
    EXPECT_TRUE(outcome.content == each.file);
    EXPECT_EQ(outcome.sizes_set, std::vector<uint64_t>{each.file.size()});

    const temp_dir curl;
    EXPECT_TRUE(fetched_by({find_program("curl"), "-sS", "-o", curl / "got", server.url()}, curl) ==
                each.file);
    if (!each.aria2c_takes) continue;
    const temp_dir aria2c;
    EXPECT_TRUE(fetched_by({find_program("aria2c"), "-q", "--allow-overwrite=true", "--max-tries=1",
                            "--dir=" + aria2c.path(), "--out=got", server.url()},
                           aria2c) == each.file);
  }
}

}  // namespace
}  // namespace dravex::test
