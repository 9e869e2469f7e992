#include "core/data_manager/download_fixture.h"

#include <algorithm>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

namespace dravex::test {

std::vector<range> pieces_of(uint64_t size, uint64_t seed) {
  std::mt19937_64 random{seed};
  std::vector<range> runs;
  for (uint32_t unit = 0; unit < compute_unit_num(size);) {
    const uint32_t count = std::min<uint32_t>(1 + random() % 5, compute_unit_num(size) - unit);
    runs.push_back({unit, count});
    unit += count;
  }
  return runs;
}

std::vector<range> shuffled(std::vector<range> runs, uint64_t seed) {
  std::shuffle(runs.begin(), runs.end(), std::mt19937_64{seed});
  return runs;
}

std::string mode_name(const testing::TestParamInfo<write_mode>& mode) {
  return mode.param == write_mode::direct ? "Direct" : "BlockIndex";
}

download::download(running_loop& loop, std::string folder, std::string bytes)
    : content{std::move(bytes)}, loop_{loop}, folder_{std::move(folder)} {
  loop_.run([this] {
    EXPECT_EQ(init_data_manager_module(), SUCCESS);
    manager_ = std::make_unique<data_manager>();
    dm_init_data_manager(*manager_, {
                                        .file_created = [](bool) {},
                                        .file_closed = [this] { closed_ = true; },
                                        .set_origin_download_mode = [](resource*) {},
                                        .get_excellent_filename = [] { return std::nullopt; },
                                        .dispatch_at_pipe = [](data_pipe&) {},
                                        .dispatch_immediately = [] {},
                                        .data_accepted = [](const resource&, uint32_t) {},
                                    });
    dm_set_origin_resource(*manager_, &origin);
    interface_.functions = pft_get_common_pipe_function_table(*manager_);
    pipe_ = std::make_unique<stand_in_pipe>(origin);
    pipe_->interface = &interface_;
  });
}

download::~download() {
  close();
}

void download::start(bool with_size, write_mode mode) {
  loop_.run([&] {
    EXPECT_EQ(dm_set_file_info(*manager_, DOWNLOAD_NAME, folder_ + '/', "http://example.test/file.bin", ""),
              SUCCESS);
    EXPECT_EQ(file_info_set_write_mode(manager_->file, static_cast<uint32_t>(mode)), SUCCESS);
    if (with_size) {
      EXPECT_EQ(pi_set_file_size(*pipe_, content.size()), SUCCESS);
    }
  });
}

result download::resume() {
  result code = FAILURE;
  loop_.run([&] { code = dm_open_old_file(*manager_, cfg_path()); });
  return code;
}

void download::put(range units, std::optional<std::string> bytes, resource* from) {
  if (!bytes) {
    const uint64_t start = get_data_pos_from_index(units.index);
    bytes = content.substr(std::min<uint64_t>(start, content.size()), get_data_pos_from_index(units.num));
  }
  // The pool may be spent until earlier pieces are written, as a pipe finds it.
  const bool put = loop_.run_until([&] {
    pipe_->source = from ? from : &origin;
    data_buffer buffer;
    if (pi_get_data_buffer(*pipe_, bytes->size(), buffer) != SUCCESS) return false;
    std::memcpy(buffer.data(), bytes->data(), bytes->size());
    const auto length = static_cast<uint32_t>(bytes->size());
    EXPECT_EQ(pi_put_data(*pipe_, {.units = units, .data_length = length, .buffer = std::move(buffer)}),
              SUCCESS);
    return true;
  });
  EXPECT_TRUE(put);
}

void download::put_all(const std::vector<range>& runs) {
  for (const range units : runs) put(units);
}

result download::set_size(uint64_t size) {
  result code = FAILURE;
  loop_.run([&] { code = pi_set_file_size(*pipe_, size); });
  return code;
}

result download::wait_for_end() {
  result code = STATUS_RUNNING;
  EXPECT_TRUE(loop_.run_until([&] {
    code = dm_get_status_code(*manager_);
    return code != STATUS_RUNNING;
  }));
  return code;
}

result download::status() {
  result code = FAILURE;
  loop_.run([&] { code = dm_get_status_code(*manager_); });
  return code;
}

void download::close(bool delete_files) {
  if (!manager_) return;
  loop_.run([&] { dm_unit_data_manager(*manager_); });
  EXPECT_TRUE(loop_.run_until([&] { return closed_; }));
  loop_.run([&] {
    if (delete_files) dm_delete_tmp_file(*manager_);
    pipe_.reset();
    manager_.reset();
  });
}

void download::with_manager(const std::function<void(data_manager&)>& action) {
  loop_.run([&] { action(*manager_); });
}

}  // namespace dravex::test
