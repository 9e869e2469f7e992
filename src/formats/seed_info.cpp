// The torrent summary that a host receives.
#include "formats/seed_info.h"

#include <algorithm>
#include <memory>

#include "platform/text/strings.h"

namespace dravex {
namespace {

// Gives a host one flat record of a torrent, backed by an object that owns what the record points
// to. tp_get_seed_info resolves the mode, parses the torrent into that object and fills the record
// from it; tp_release_seed_info frees the two together. The default mode comes from the tp_module
// that the caller passes, and the global here is only the core's.
tp_module g_core_module;

// The host's record, with all that its pointers lead to.
struct owned_seed_info : torrent_seed_info {
  // The names and paths in `records` point into these strings, so the torrent must stay unchanged
  // once the record is filled.
  torrent_parser torrent;
  std::vector<torrent_file_info> records;
};

void fill_host_record(owned_seed_info& info) {
  const torrent_parser& torrent = info.torrent;
  info.records.reserve(torrent.files.size());
  for (const torrent_file& file : torrent.files) {
    info.records.push_back({.file_index = static_cast<uint32_t>(info.records.size()),
                            .name = file.name.c_str(),
                            .name_length = static_cast<uint32_t>(file.name.size()),
                            .path = file.path.c_str(),
                            .path_length = static_cast<uint32_t>(file.path.size()),
                            .offset = file.offset,
                            .size = file.size});
  }
  copy_to_field(info.title, torrent.title);
  info.title_length = static_cast<uint32_t>(torrent.title.size());
  info.total_size = torrent.total_size;
  info.file_count = static_cast<uint32_t>(info.records.size());
  info.encoding = static_cast<uint32_t>(torrent.source_encoding);
  std::ranges::copy(torrent.info_hash, info.info_hash);
  // Taken last, since adding to `records` could move its elements.
  info.files = info.records.data();
}

}  // namespace

tp_module& core_tp_module() {
  return g_core_module;
}

result init_tp_module() {
  g_core_module = {};
  return SUCCESS;
}

result tp_resolve_mode(const tp_module& module, uint32_t mode, conversion_mode& resolved) {
  // Every number up to OG_NAMES_BY_DEFAULT passes, so a new mode has to be numbered below it.
  if (mode > OG_NAMES_BY_DEFAULT) return BT_ERR_INVALID_CONVERSION_MODE;
  resolved = mode == OG_NAMES_BY_DEFAULT ? module.default_mode : conversion_mode{mode};
  return SUCCESS;
}

result tp_set_default_switch_mode(tp_module& module, uint32_t mode) {
  // Making "the default" the default goes back to the one of a new module.
  return tp_resolve_mode(tp_module{}, mode, module.default_mode);
}

result tp_get_seed_info(const tp_module& module, std::string_view path, uint32_t mode,
                        torrent_seed_info*& info) {
  info = nullptr;
  torrent_options options{.keep_piece_hashes = false};
  DRAVEX_TRY(tp_resolve_mode(module, mode, options.mode));
  auto owned = std::make_unique<owned_seed_info>();
  DRAVEX_TRY(tp_parse_seed(path, options, owned->torrent));
  fill_host_record(*owned);
  info = owned.release();
  return SUCCESS;
}

void tp_release_seed_info(torrent_seed_info* info) {
  // The cast restores the allocated type, so that the strings and arrays go too.
  delete static_cast<owned_seed_info*>(info);
}

}  // namespace dravex
