// What an FTP server says on its control connection, and the values that the pipe reads from the texts.
#include "transfer/ftp_data_pipe/ftp_reply.h"

#include "fuzz_input.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view received = fuzz::text_of(data, size);
  if (const auto reply = ftp_parse_reply(received)) {
    DRAVEX_FUZZ_EXPECT(reply->lines.size() <= received.size());
    uint16_t port = 0;
    (void)ftp_parse_passive_port(reply->text, port);
    (void)ftp_parse_transfer_size(reply->text);
    (void)ftp_parse_suggested_directory(reply->text);
  }
  uint16_t port = 0;
  (void)ftp_parse_passive_port(received, port);
  (void)ftp_parse_transfer_size(received);
  (void)ftp_parse_suggested_directory(received);
  return 0;
}
