// The manager and the layers below it each name their own task states and hub kinds, and one program holds
// them all: this translation unit sees every one of them at once.
#include <gtest/gtest.h>

#include "core/download_task/download_task.h"
#include "manager/task.h"
#include "p2sp/p2sp_query.h"
#include "services/hub_framing/hub_settings.h"

namespace dravex {
namespace {

TEST(LayerTypes, TaskStatesSpeakTheirOwnInterface) {
  // The host reads the manager's states, and the manager reads the download core's through the engine calls.
  EXPECT_EQ(static_cast<uint32_t>(dt_task_state::SUCCESS), OGM_STATE_SUCCESS);
  EXPECT_EQ(static_cast<uint32_t>(dt_task_state::FAILED), OGM_STATE_FAILED);
  EXPECT_EQ(static_cast<uint32_t>(download_task_state::SUCCEEDED), OG_TASK_SUCCESS);
  EXPECT_EQ(static_cast<uint32_t>(download_task_state::FAILED), OG_TASK_FAILED);
}

TEST(LayerTypes, AP2spQueryNamesTheHubServerOfItsNumber) {
  // The resource-query client that answers a P2SP task's queries looks its server up by this number.
  const std::pair<p2sp_hub_kind, hub_server_kind> pairs[] = {
      {p2sp_hub_kind::hub, hub_server_kind::SERVER_HUB},
      {p2sp_hub_kind::peer_hub, hub_server_kind::PEER_HUB},
      {p2sp_hub_kind::partner_cdn, hub_server_kind::PARTNER_CDN},
      {p2sp_hub_kind::tracker, hub_server_kind::TRACKER},
      {p2sp_hub_kind::cdn_manager, hub_server_kind::CDN_MANAGER},
      {p2sp_hub_kind::vip_hub, hub_server_kind::VIP_HUB},
  };
  for (const auto& [query, server] : pairs)
    EXPECT_EQ(static_cast<uint32_t>(query), static_cast<uint32_t>(server));
}

}  // namespace
}  // namespace dravex
