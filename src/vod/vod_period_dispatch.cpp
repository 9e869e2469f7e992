// The period dispatch: every 300 ms, and at a new read, a played task's window, urgent ranges, media index
// and buffers are brought up to date, and a waiting read is answered once its bytes are there.
#include <algorithm>

#include "platform/os/clock.h"
#include "vod/index_parser.h"
#include "vod/vod_buffer_pool.h"
#include "vod/vod_record.h"

namespace dravex {
namespace {

constexpr uint64_t WINDOW_SECONDS = 60;
constexpr uint64_t EMERGENCY_SECONDS = 35;
constexpr uint64_t RESUME_SECONDS = 10;
constexpr uint32_t HEAD_STEP_UNITS = 3;
constexpr uint32_t MAX_HEAD_UNITS = 30;
constexpr uint64_t CDN_OFF_SECONDS = 70;
// An index may be most of the file (a RealMedia file without one gives offset 0): it gets at most this share
// of the playback block, so that the window and the player's reads always keep room.
constexpr uint64_t INDEX_SHARE_DIVISOR = 2;

uint32_t g_head_units = 1;  // the head that the next index parse reads; core thread only

uint64_t dispatch_rate(const vdm_info& record) {
  return record.bitrate != 0 ? (uint64_t{record.bitrate} + 7) / 8 : VOD_UNKNOWN_RATE;
}

bool timed_out(const vdm_info& record) {
  return record.read && record.read->timeout_ms > 0 &&
         ka_monotonic_ms() - record.read->request_time > record.read->timeout_ms;
}

range units_of_bytes(uint64_t start, uint64_t length, uint64_t file_size) {
  return pos_length_to_range(start, length, file_size);
}

// Data that is checked before playback is fetched, and so played, in whole blocks.
uint64_t block_start(const vod_source& source, uint64_t position) {
  if (!source.check_before_play || source.block_size == 0) return position;
  return position - position % source.block_size;
}

range emergency_range(const vdm_info& record, uint64_t continuing_end, const vod_source& source) {
  const uint64_t file_size = source.size;
  const uint64_t rate = dispatch_rate(record);
  const uint64_t ahead = continuing_end - record.play_position;
  uint64_t length = EMERGENCY_SECONDS * rate;
  if (ahead >= RESUME_SECONDS * rate && ahead >= vdm_buffer_time() * rate &&
      ahead > EMERGENCY_SECONDS * rate) {
    const uint64_t window_end = std::min(get_data_pos_from_index(record.window.end()), file_size);
    length =
        window_end <= continuing_end ? 0 : std::min(window_end - continuing_end, EMERGENCY_SECONDS * rate);
  }
  const uint64_t start = block_start(source, continuing_end);
  if (source.check_before_play) length = std::max<uint64_t>(length, source.block_size);
  return units_of_bytes(start, length, file_size);
}

// The container, by the name and then by the data.
media_type container_of(std::string_view name, std::span<const uint8_t> head) {
  if (name.find(".RM") != std::string_view::npos || name.find(".rm") != std::string_view::npos)
    return media_type::REALMEDIA;
  if (name.find(".WMV") != std::string_view::npos || name.find(".wmv") != std::string_view::npos)
    return media_type::ASF;
  if (head.size() >= 3 && head[0] == 'F' && head[1] == 'L' && head[2] == 'V') return media_type::FLV;
  return media_type::AVI;
}

// The first units of the index, as many as its share of the playback block.
range_list bounded_index(const range_list& index) {
  uint64_t room = vdm_get_vod_buffer_size() / INDEX_SHARE_DIVISOR / DATA_UNIT_SIZE;
  range_list kept;
  for (const range run : index) {
    if (room == 0) break;
    const auto taken = static_cast<uint32_t>(std::min<uint64_t>(run.num, room));
    kept.add({run.index, taken});
    room -= taken;
  }
  return kept;
}

// Copies the buffered head and parses it; a head too short for the index grows by three units at a time.
void parse_index(vdm_info& record, std::string_view name, uint64_t file_size) {
  if (!record.index.empty() && record.bitrate != 0) return;
  const range head{0, g_head_units};
  if (!range_list_is_include(record.buffered, head)) return;
  std::vector<uint8_t> bytes(std::min(get_data_pos_from_index(head.num), file_size));
  for (const vod_node& node : record.nodes) {
    const uint64_t start = get_data_pos_from_index(node.units.index);
    if (!node.filled || start >= bytes.size()) continue;
    const uint64_t count = std::min<uint64_t>(node.data_length, bytes.size() - start);
    std::copy_n(node.buffer.begin(), count, bytes.begin() + static_cast<ptrdiff_t>(start));
  }
  const result parsed = ip_get_index_range_list_by_file_head(
      bytes, file_size, static_cast<uint32_t>(container_of(name, bytes)), record.index, record.bitrate);
  record.index = bounded_index(record.index);
  if (parsed == VOD_HEAD_TOO_SHORT) {
    g_head_units = g_head_units < MAX_HEAD_UNITS ? g_head_units + HEAD_STEP_UNITS : 1;
  } else {
    g_head_units = 1;
  }
}

// Hands the urgent units to the download when the player has moved on, or data proved bad.
result hand_over(vdm_info& record, download_task& task, range urgent, bool forced) {
  const range last = record.last_emergency;
  const bool index_buffered = range_list_is_contained(record.buffered, record.index);
  const bool index_needed =
      !record.index.empty() && !index_buffered && !range_list_is_contained(record.emergency, record.index);
  range_list missing_of_last{relevant_range(urgent, last)};
  range_list_delete_range_list(missing_of_last, record.buffered);
  const bool moved_on = urgent.index >= last.index + last.num * 5 / 10 ||
                        range_list_get_total_num(missing_of_last) < last.num * 2 / 10;
  bool now = !urgent.empty() && moved_on && (last.empty() || index_buffered);
  if (!now) now = !(urgent.index >= last.index && !index_needed && !forced);
  if (!now || (urgent == last && !forced)) return SUCCESS;

  range_list handed{urgent};
  range_list_add_range_list(handed, record.index);
  range_list_delete_range_list(handed, record.buffered);
  DRAVEX_TRY(vdm_set_urgent(task, record.file_index, handed));
  record.last_emergency = urgent;
  record.emergency = std::move(handed);
  return SUCCESS;
}

void end_buffering(vdm_info& record, uint64_t continuing_end, uint64_t file_size) {
  if (!record.read || !record.buffering) return;
  const bool index_ready = record.read->position == 0 && !record.index.empty() &&
                           range_list_is_contained(record.buffered, record.index);
  const uint64_t ahead = continuing_end - record.read->position;  // a wrap counts as far ahead
  if (index_ready || ahead >= RESUME_SECONDS * dispatch_rate(record) || continuing_end == file_size)
    vdm_resume(record);
}

// CDN servers help while no more than seventy seconds of playback lie received without a gap past the
// reader. The connect manager hears the choice at every round, as it may have been told otherwise meanwhile.
void decide_cdn_use(vdm_info& record, download_task& task, const vod_source& source) {
  const uint64_t reader = record.read ? record.read->position : record.play_position;
  const uint64_t received = vdm_get_continuing_end_pos(source.received, reader, source.size);
  record.cdn_mode =
      received <= reader || received - reader <= CDN_OFF_SECONDS * vdm_file_rate(record, source.size);
  vdm_set_cdn_use(task, record.cdn_mode);
}

}  // namespace

result vdm_period_dispatch(vdm_info& record, bool forced) {
  download_task* task = vdm_task_of(record);
  if (task == nullptr) return VOD_TASK_UNUSABLE;
  if (!forced && timed_out(record)) return VOD_READ_TIMED_OUT;
  vod_source source;
  DRAVEX_TRY(vdm_source_of(*task, record.file_index, source));
  const uint64_t file_size = source.size;
  record.file_size = file_size;

  // The window: a minute of playback at most, less the index, from the play position.
  const uint64_t index_bytes = get_data_pos_from_index(range_list_get_total_num(record.index));
  const uint64_t room =
      std::min(vdm_get_vod_buffer_size(), WINDOW_SECONDS * vdm_file_rate(record, file_size));
  const uint64_t window_bytes = room > index_bytes ? room - index_bytes : 0;
  const uint64_t base = block_start(source, record.play_position);
  const uint64_t continuing_end = vdm_get_continuing_end_pos(record.buffered, base, file_size);
  uint64_t window_start = base;
  if (!record.last_emergency.empty() && base >= get_data_pos_from_index(record.last_emergency.index))
    window_start = get_data_pos_from_index(record.last_emergency.index);
  record.window = units_of_bytes(window_start, window_bytes, file_size);
  const range urgent = emergency_range(record, continuing_end, source);

  parse_index(record, source.name, file_size);
  vdm_fill(record, *task, record.index);
  // The waiting read's own units too: the window may still start at the last urgent range, behind the
  // read, and the read would otherwise wait for the next round.
  range_list wanted{record.window};
  range_list_add_range_list(wanted, record.index);
  if (record.read) wanted.add(units_of_bytes(record.read->position, record.read->length, file_size));
  range_list kept = wanted;
  range_list_add_range_list(kept, record.waiting);
  vdm_drop_outside(record, kept);
  vdm_fill(record, *task, wanted);

  DRAVEX_TRY(hand_over(record, *task, urgent, forced));
  end_buffering(record, vdm_get_continuing_end_pos(record.buffered, base, file_size), file_size);
  if (timed_out(record)) return VOD_READ_TIMED_OUT;
  decide_cdn_use(record, *task, source);
  vdm_answer_read(record, file_size);
  return SUCCESS;
}

}  // namespace dravex
