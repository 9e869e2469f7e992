// A stranger's metadata messages for a magnet task. The first bytes set the size that the peer announced;
// the info hash is that of the input's last bytes, so that a message that ends the input with them may
// complete a copy that verifies.
// Whatever comes, a torrent file appears only when it is the torrent of the info hash, and once the task
// has gone no scratch file is left.
#include <algorithm>
#include <filesystem>

#include "bittorrent/bt_magnet_peers.h"
#include "bittorrent/bt_wire_messages.h"
#include "core/connect_manager/data_pipe.h"
#include "formats/torrent_parser.h"
#include "fuzz_input.h"
#include "scratch_files.h"

using namespace dravex;

namespace {

constexpr uint32_t MAX_FUZZ_METADATA = 3 * BT_METADATA_PIECE_SIZE;
constexpr uint8_t OUR_METADATA_ID = 3;

// One message: a byte of piece number and two of length, then that many bytes. With the wrapped form the
// target writes the dictionary head itself; otherwise the bytes are the whole payload.
bool next_message(std::span<const uint8_t>& input, bool wrapped, std::vector<uint8_t>& payload) {
  if (input.size() < 3) return false;
  const uint32_t piece = input[0];
  const size_t length = std::min<size_t>(size_t{input[1]} << 8 | input[2], input.size() - 3);
  const std::span<const uint8_t> bytes = input.subspan(3, length);
  input = input.subspan(3 + length);
  payload.assign(1, OUR_METADATA_ID);
  if (wrapped) {
    const std::string head = "d8:msg_typei1e5:piecei" + std::to_string(piece) + "ee";
    payload.insert(payload.end(), head.begin(), head.end());
  }
  payload.insert(payload.end(), bytes.begin(), bytes.end());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::scratch_folder folder;
  std::span<const uint8_t> input = fuzz::bytes_of(data, size);
  const uint8_t selector = fuzz::take_selector(input);
  if (input.size() < 2) return 0;
  const uint32_t metadata_size = 1 + ((uint32_t{input[0]} << 8 | input[1]) * 3 % MAX_FUZZ_METADATA);
  input = input.subspan(2);
  std::vector<uint8_t> claimed(input.end() - std::min<ptrdiff_t>(std::ssize(input), metadata_size),
                               input.end());
  claimed.resize(metadata_size);
  {
    bt_magnet_task magnet;
    magnet.directory = folder.path() + "/";
    magnet.link.info_hash = sha1_of(claimed);
    magnet.torrent_name = magnet_torrent_name(magnet.link.info_hash);
    magnet.metadata.init(magnet.directory, magnet.link.info_hash);
    resource peer{resource_type::bt};
    const data_pipe pipe{pipe_type::bt, peer};
    const auto ignore = [](const std::vector<uint8_t>& /*message*/) {};
    DRAVEX_FUZZ_EXPECT(bt_magnet_data_manager_set_metadata_size(magnet, pipe, metadata_size) == SUCCESS);
    std::vector<uint8_t> payload;
    while (next_message(input, selector % 2 == 0, payload)) {
      if (bt_magnet_take_extended(magnet, pipe, payload, ignore) != SUCCESS) break;
    }
    const std::string torrent = magnet.directory + magnet.torrent_name;
    if (magnet.status == magnet_status::ready) {
      torrent_parser parsed;
      DRAVEX_FUZZ_EXPECT(tp_parse_seed(torrent, {}, parsed) == SUCCESS);
      DRAVEX_FUZZ_EXPECT(parsed.info_hash == magnet.link.info_hash);
    } else {
      DRAVEX_FUZZ_EXPECT(!std::filesystem::exists(torrent));
    }
  }
  std::error_code ignored;
  size_t left = 0;
  for (const auto& entry : std::filesystem::directory_iterator{folder.path(), ignored}) {
    left += entry.path().extension() != ".torrent";
    std::filesystem::remove_all(entry.path(), ignored);
  }
  DRAVEX_FUZZ_EXPECT(left == 0);
  return 0;
}
