// Commands of a remote-control server as the client takes them: a head, then a body that each parser reads.
#include "control/remote_control/rc_commands.h"
#include "fuzz_input.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = fuzz::bytes_of(data, size);
  const auto head = rc_parse_cmd_head(input);
  if (!head) return 0;
  const auto body = input.subspan(RC_HEAD_LENGTH);
  {
    rc_ctrl_resp reply;
    (void)rc_parse_ctrl_resp(body, reply);
    (void)rc_parse_bind_succes_notice(body, reply);
  }
  {
    rc_box_space_req request;
    if (rc_parse_box_space_req(body, request) == SUCCESS)
      DRAVEX_FUZZ_EXPECT(request.directories.size() <= RC_MAX_DIRECTORIES);
  }
  {
    rc_wake_up wake_up;
    rc_interval interval;
    (void)rc_parse_task_list_wake_up(body, wake_up);
    (void)rc_parse_task_list_resp(body, interval);
    (void)rc_parse_task_process_resp(body, interval);
  }
  {
    rc_task_new_req request;
    if (rc_parse_task_new_req(body, request) == SUCCESS)
      DRAVEX_FUZZ_EXPECT(request.task.url.size() < 2048 && request.task.save_directory.size() < 512);
  }
  {
    rc_id_list_req request;
    if (rc_parse_id_list_req(body, head->command == 7, request) == SUCCESS)
      DRAVEX_FUZZ_EXPECT(request.ids.size() * 8 <= body.size());
  }
  {
    rc_bt_task_new_req request;
    if (rc_parse_bt_task_new_req(body, request) == SUCCESS)
      DRAVEX_FUZZ_EXPECT(request.task.file_count <= request.task.files.size());
  }
  {
    rc_quenzo_resource_req resource;
    rc_quenzo_channel_req channel;
    (void)rc_parse_add_quenzo_resource_req(body, resource);
    (void)rc_parse_open_quenzo_channel_req(body, channel);
  }
  return 0;
}
