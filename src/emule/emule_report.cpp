// The statistics reports of an eMule task, from its data manager's hashes and counts.
#include "emule/emule_report.h"

#include <string>
#include <vector>

#include "core/data_manager/block_hashes.h"
#include "core/data_manager/content_hashes.h"
#include "platform/bytes.h"
#include "services/reporter/reporter.h"

namespace dravex {
namespace {

constexpr size_t MAX_FILE_NAME = 512;

// What both reports say of the file, with the texts that the report points into.
struct emule_facts {
  std::string name;
  std::string aich;
  std::string part_hashes;
  emule_report report;
};

// The hub's table, or the file's own once every block has passed; else none.
std::span<const content_id> bcids_of(const file_info& file) {
  if (!file.hashes.table_from_hub && !all_blocks_passed(file.hashes)) return {};
  return file.hashes.table;
}

void gather(emule_task& task, emule_facts& facts) {
  const emule_data_manager& data = task.data;
  const file_info& file = data.file;
  if (task.functions->get_file_name(task, facts.name) != SUCCESS) facts.name.clear();
  facts.name.resize(std::min(facts.name.size(), MAX_FILE_NAME));
  if (data.aich) facts.aich = text_of(*data.aich);
  for (const md4_digest& part : data.part_hashes) facts.part_hashes += text_of(part);
  const uint32_t ran = task.last_run_time > task.start_time ? task.last_run_time - task.start_time : 0;
  facts.report = {.file_hash = data.file_hash,
                  .file_size = data.file_size,
                  .file_name = facts.name,
                  .aich_hash = facts.aich,
                  .part_hashes = facts.part_hashes,
                  .cid = file.cid.value_or(content_id{}),
                  .gcid = file.gcid ? *file.gcid : get_file_gcid(file).value_or(content_id{}),
                  .block_size = file.layout.block_size,
                  .block_hashes = bcids_of(file),
                  .from_emule = data.counts.from_emule,
                  .from_servers = data.counts.from_servers,
                  .from_peers = data.counts.from_peers,
                  .from_others = data.counts.from_other_peers,
                  .duration = ran,
                  .hub_knew_it = !task.info_query_empty};
}

}  // namespace

result reporter_emule_insert_res(emule_task& task) {
  emule_facts facts;
  gather(task, facts);
  return reporter_build_and_commit(facts.report, reporter_build_emule_report_insertsres_cmd);
}

result reporter_emule_download_stat(emule_task& task) {
  emule_facts facts;
  gather(task, facts);
  return reporter_build_and_commit(facts.report, reporter_build_report_emule_dl_cmd);
}

}  // namespace dravex
