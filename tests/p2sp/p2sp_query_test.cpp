// The task's side of its questions to the hubs, with a stand-in for the resource-query client.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/connect_manager/connect_manager.h"
#include "core/data_manager/data_manager.h"
#include "p2sp/p2sp_task.h"
#include "support/files.h"
#include "support/running_loop.h"
#include "transfer/http_data_pipe/http_module.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {
namespace {

struct asked {
  std::vector<std::string> urls;  // of the questions by URL
  std::vector<p2sp_hub_kind> peers;
  std::vector<p2sp_hub_kind> cancelled;
};
asked g_asked;

const hub_requests RECORDING_CLIENT{
    .shub_by_url =
        [](p2sp_task&, std::string_view url, std::string_view) {
          g_asked.urls.emplace_back(url);
          return SUCCESS;
        },
    .shub_by_cid = [](p2sp_task&, const content_id&, uint64_t, const content_id*) { return SUCCESS; },
    .peer_query =
        [](p2sp_task&, p2sp_hub_kind kind) {
          g_asked.peers.push_back(kind);
          return SUCCESS;
        },
    .cancel = [](p2sp_task&, p2sp_hub_kind kind) { g_asked.cancelled.push_back(kind); },
};

class HubQueries : public testing::Test {
 protected:
  static constexpr std::string_view URL = "http://127.0.0.1:1/%E4%B8%AD%E6%96%87.bin";

  HubQueries() : HubQueries(URL) {}

  explicit HubQueries(std::string_view url) {
    g_asked = {};
    loop.run([&] {
      pt_register_hub_requests(&RECORDING_CLIENT);
      const task_lookup nobody{.has_gcid = [](const content_id&) { return false; },
                               .has_cid = [](const content_id&) { return false; }};
      const std::string path = folder.path();
      EXPECT_EQ(pt_create_new_task_by_url({.url = std::string{url}, .path = path, .name = "file.bin"}, nobody,
                                          created),
                SUCCESS);
    });
  }

  ~HubQueries() override {
    loop.run([&] {
      if (created) dt_close_task(*created, [&] { closed = true; });
    });
    EXPECT_TRUE(loop.run_until([&] { return closed; }));
    loop.run([&] {
      created.reset();
      pt_register_hub_requests(nullptr);
    });
  }

  p2sp_task& task() { return as_p2sp(*created); }

  void answer(uint64_t size, bool knows_file = true) {
    loop.run([&] {
      content_id gcid{};
      gcid.fill(knows_file ? 9 : 0);
      pt_notify_res_query_shub(task(), {.file_size = size, .cid = gcid, .gcid = gcid});
    });
  }

  temp_dir folder;
  running_loop loop{{.with_reactors = true,
                     .init =
                         [] {
                           DRAVEX_TRY(init_connect_manager_module());
                           DRAVEX_TRY(init_data_manager_module());
                           DRAVEX_TRY(init_socket_proxy_module());
                           return init_http_pipe_module();
                         },
                     .uninit =
                         [] {
                           uninit_socket_proxy_module();
                           uninit_data_manager_module();
                         }}};
  task_ptr created;
  bool closed = false;
};

TEST_F(HubQueries, AskTheHubOnceFromCreationOn) {
  EXPECT_EQ(g_asked.urls, std::vector<std::string>{std::string{URL}});
  loop.run([&] {
    EXPECT_EQ(task().queries.hub, query_state::running);
    EXPECT_FALSE(pt_is_shub_ok(task()));
    EXPECT_EQ(created->functions->start(*created), SUCCESS);
  });
  EXPECT_EQ(g_asked.urls.size(), 1U);
  loop.run([&] { EXPECT_EQ(created->functions->stop(*created), SUCCESS); });
  EXPECT_EQ(g_asked.cancelled, std::vector{p2sp_hub_kind::hub});
  loop.run([&] { EXPECT_EQ(task().queries.hub, query_state::cancelled); });
}

TEST_F(HubQueries, AreCancelledWhenAnIdleTaskIsDeleted) {
  loop.run([&] { dt_close_task(*created, [&] { closed = true; }); });
  EXPECT_EQ(g_asked.cancelled, std::vector{p2sp_hub_kind::hub});
  EXPECT_TRUE(loop.run_until([&] { return closed; }));
  loop.run([&] { created.reset(); });
}

TEST_F(HubQueries, LookForMoreSourcesOnlyForLargeFiles) {
  answer(0xA00000);
  EXPECT_EQ(g_asked.urls.size(), 1U);
  loop.run([&] {
    EXPECT_EQ(task().queries.hub, query_state::answered);
    EXPECT_TRUE(pt_is_shub_ok(task()));
    EXPECT_TRUE(task().queries.hub_retry.is_running());
  });

  loop.run([&] {
    task().queries.hub = query_state::running;
    task().queries.size_from_hub = false;
  });
  answer(0xA00001);
  EXPECT_EQ(g_asked.urls.size(), 2U) << "a file above 10 MiB asks again, beyond its origin";
}

TEST_F(HubQueries, TrustTheOriginOverAHubThatNamesAnotherSize) {
  loop.run([&] { EXPECT_EQ(dm_set_file_size(task().data, 5000), SUCCESS); });
  answer(6000);
  loop.run([&] {
    EXPECT_EQ(task().queries.hub, query_state::failed);
    EXPECT_EQ(dm_get_file_size(task().data), 5000U);
    EXPECT_FALSE(task().gcid_known);
  });
}

TEST_F(HubQueries, TryOtherFormsOfTheUrlBeforeGivingUp) {
  for (int round = 0; round < 8; ++round) answer(1000, false);
  EXPECT_GT(g_asked.urls.size(), 1U);
  EXPECT_LE(g_asked.urls.size(), 5U);
  for (size_t form = 1; form < g_asked.urls.size(); ++form) EXPECT_NE(g_asked.urls[form], URL);
  loop.run([&] { EXPECT_EQ(task().queries.hub, query_state::failed); });
}

class HubQueriesOfAUserUrl : public HubQueries {
 protected:
  HubQueriesOfAUserUrl() : HubQueries("http://alice:s3cret@127.0.0.1:1/%E4%B8%AD%E6%96%87.bin") {}
};

TEST_F(HubQueriesOfAUserUrl, NeverTellTheHubTheUsersNameOrPassword) {
  for (int round = 0; round < 8; ++round) answer(1000, false);
  const std::vector<std::string> forms{
      "http://127.0.0.1:1/%E4%B8%AD%E6%96%87.bin",
      "http://127.0.0.1:1/\xE4\xB8\xAD\xE6\x96\x87.bin",  // decoded
      "http://127.0.0.1:1/\xD6\xD0\xCE\xC4.bin",          // and in GBK
  };
  EXPECT_EQ(g_asked.urls, forms);
  loop.run([&] { EXPECT_EQ(task().queries.hub, query_state::failed); });
}

TEST(HubUrlForms, AreDecodedThenTakenToOtherCodePages) {
  struct walk {
    std::string_view url;
    std::vector<std::string> forms;
    result last;
  };
  const std::vector<walk> walks{
      {"http://a.example/%D6%D0%CE%C4.bin",
       {"http://a.example/\xD6\xD0\xCE\xC4.bin",           // decoded
        "http://a.example/\xE4\xB8\xAD\xE6\x96\x87.bin",   // read as GBK
        "http://a.example/\xE7\xAC\xA2\xE6\x81\x85.bin"},  // read as BIG5
       FAILURE},
      {"http://a.example/plain.bin", {}, FAILURE},
      {"http://bob:pw@a.example/plain.bin", {}, FAILURE},
      {"not a url", {}, DT_ERR_URL_NOAUTH_DECODE},
  };
  for (const walk& each : walks) {
    SCOPED_TRACE(each.url);
    std::vector<std::string> forms;
    hub_url_step step = hub_url_step::AS_GIVEN;
    std::string form;
    result code = SUCCESS;
    while ((code = pt_convert_url_format(step, each.url, form)) == SUCCESS && forms.size() < 8)
      forms.push_back(form);
    EXPECT_EQ(forms, each.forms);
    EXPECT_EQ(code, each.last);
  }
}

TEST_F(HubQueries, TakeTheCdnManagersAnswerPeerByPeer) {
  loop.run([&] {
    p2sp_task& own = task();
    own.queries.cdn_manager = query_state::running;
    EXPECT_EQ(pt_notify_res_query_cdn(own, {.address = "not an address", .port = 80}), FAILURE);
    EXPECT_EQ(pt_notify_res_query_cdn(own, {.address = "127.0.0.1", .port = 80}), SUCCESS);
    EXPECT_EQ(own.queries.cdn_manager, query_state::running);
    EXPECT_EQ(pt_notify_res_query_cdn(own, {.last = true}), SUCCESS);
    EXPECT_EQ(own.queries.cdn_manager, query_state::answered);
    EXPECT_TRUE(own.queries.peer_retry.is_running());

    pt_notify_res_query_peers(own, p2sp_hub_kind::tracker, SUCCESS, 0, 42);
    EXPECT_EQ(own.queries.tracker_value, 42U);
    EXPECT_NE(own.queries.flags & TRACKER_GAVE_PEERS, 0U);
    pt_notify_res_query_peers(own, p2sp_hub_kind::peer_hub, SUCCESS, 1);
    EXPECT_EQ(own.queries.peer_hub, query_state::failed);
  });
}

// Without a resource-query client no answer ever comes, so a pipe must not wait for one.
TEST(InertHubQueries, LetPipesTakeSizesFromBodies) {
  running_loop loop;
  loop.run([] {
    auto task = std::make_unique<p2sp_task>();
    task->queries.hub = query_state::running;
    EXPECT_TRUE(pt_is_shub_ok(*task));
  });
}

}  // namespace
}  // namespace dravex::test
