// Admits servers, which are known by their URLs.
#include <algorithm>
#include <utility>

#include "core/connect_manager/admission.h"
#include "core/connect_manager/lists.h"
#include "platform/text/strings.h"
#include "platform/text/url.h"

namespace dravex {
namespace {

// Takes servers into a connect manager and can narrow it to its origin alone. The add calls look
// up the sub connect manager for the file index and, unless a mode or limit stops them, end in
// `admit`, which refuses a known URL, creates the resource and puts it on a list. SUCCESS does not
// prove that a server was taken in; a non-null `added` does. The last two functions change
// `origin_only`, which the general and CDN add calls obey.
std::string with_lower_case_scheme(std::string_view url) {
  std::string text{url};
  const auto colon = std::ranges::find(text, ':');
  if (colon != text.end()) std::transform(text.begin(), colon, text.begin(), ka_tolower);
  return text;
}

// The switch is held as a pointer to member, so its current value is read at each admission
// instead of being copied into the table.
struct url_scheme {
  url_schema schema;
  resource_type type;
  bool connect_manager_setting::*enabled;
};

constexpr std::array SCHEMES{
    url_scheme{url_schema::HTTP, resource_type::http, &connect_manager_setting::is_enable_http_download},
    url_scheme{url_schema::HTTPS, resource_type::http, &connect_manager_setting::is_enable_http_download},
    url_scheme{url_schema::FTP, resource_type::ftp, &connect_manager_setting::is_enable_ftp_download},
};

// Appends the server to the list. `added` stays null when its kind is switched off.
result admit(connect_manager& cm, server_source server, resource_list& resources, resource*& added) {
  if (!cm_setting().is_enable_server_download) return SUCCESS;
  const std::string url = with_lower_case_scheme(server.url);
  const std::string referrer = with_lower_case_scheme(server.referrer);
  // Tested before the scheme, so a repeated URL answers CM_ERR_SERVER_KNOWN even when its kind has
  // since been switched off.
  if (is_known(cm.servers, url)) return CM_ERR_SERVER_KNOWN;

  const auto scheme = std::ranges::find(SCHEMES, ka_get_url_type(url), &url_scheme::schema);
  if (scheme == SCHEMES.end()) return DT_ERR_INVALID_URL;
  if (!(cm_setting().*scheme->enabled)) return SUCCESS;
  const auto create_server = kind_of(scheme->type).create_server;
  if (!create_server) return NOT_IMPLEMENT;

  server.url = url;
  server.referrer = referrer;
  resource_ptr created;
  DRAVEX_TRY(create_server(server, created));
  created->from = server.from;
  created->identity = url;
  // The list's address decides here, not `from`, because the CDN list takes quenzo servers as
  // well.
  if (server.is_origin || &resources == &cm.cdn.resources) created->level = TOP_RESOURCE_LEVEL;
  // Noted only once the resource exists, so a URL whose creation failed can be offered again.
  cm.servers.known.insert(url);
  added = resources.emplace_back(std::move(created)).get();
  return SUCCESS;
}

// A task does without a further server whose URL is of no use.
result admit_further(connect_manager& cm, server_source server, resource_from from, resource_list& resources,
                     resource*& added) {
  server.is_origin = false;
  server.from = from;
  const result code = admit(cm, server, resources, added);
  // Other failures, such as DT_ERR_INVALID_URL, become SUCCESS with `added` left null.
  return code == CM_ERR_SERVER_KNOWN || code == NOT_IMPLEMENT ? code : SUCCESS;
}

result admit_to_cdn_list(connect_manager& cm, const server_source& server, resource_from from,
                         bool connects) {
  if (count_cdn_servers(cm) >= MAX_CDN_RESOURCES) return SUCCESS;
  resource* added = nullptr;
  DRAVEX_TRY(admit_further(cm, server, from, cm.cdn.resources, added));
  // A refused URL may have come back as SUCCESS, so the pointer is tested before a pipe is opened.
  return added && connects ? cm_create_single_cdn_pipe(cm, *added) : SUCCESS;
}

}  // namespace

result cm_add_origin_server_resource(connect_manager& cm, uint32_t file_index, server_source server,
                                     resource*& added) {
  added = nullptr;
  connect_manager* const sub = cm_get_sub_connect_manager(cm, file_index);
  if (!sub) return SUCCESS;
  server.is_origin = true;
  DRAVEX_TRY(admit(*sub, server, sub->servers.idle, added));
  // When nothing was added, the earlier origin stays in place.
  if (added) sub->origin = added;
  return SUCCESS;
}

result cm_add_server_resource(connect_manager& cm, uint32_t file_index, const server_source& server) {
  if (server.from == resource_from::cdn_server) return cm_add_cdn_server_resource(cm, file_index, server);
  connect_manager* const sub = cm_get_sub_connect_manager(cm, file_index);
  if (!sub || sub->origin_only || !has_room_for_resource(*sub)) return SUCCESS;
  resource* added = nullptr;
  return admit_further(*sub, server, resource_from::unspecified, sub->servers.idle, added);
}

result cm_add_cdn_server_resource(connect_manager& cm, uint32_t file_index, const server_source& server) {
  connect_manager* const sub = cm_get_sub_connect_manager(cm, file_index);
  // Unlike the other add calls, this one reports a missing sub connect manager as an error.
  if (!sub) return CM_ERR_NO_CONNECT_MANAGER;
  if (sub->origin_only) return SUCCESS;
  return admit_to_cdn_list(*sub, server, resource_from::cdn_server, sub->cdn.mode);
}

result cm_add_quenzo_server_resource(connect_manager& cm, uint32_t file_index, const server_source& server) {
  connect_manager* const sub = cm_get_sub_connect_manager(cm, file_index);
  // Origin-only mode is not consulted here, and a pipe is requested whatever `cdn.mode` says.
  return sub ? admit_to_cdn_list(*sub, server, resource_from::quenzo, true) : SUCCESS;
}

void cm_set_origin_mode(connect_manager& cm, bool on) {
  // Turning the mode on always works; turning it off is ignored while the setting demands the
  // origin alone. Existing pipes and resources are left as they are.
  if (on || !cm_setting().is_only_using_origin_server) cm.origin_only = on;
}

void cm_set_origin_download_mode(connect_manager& cm, const resource* origin) {
  if (!origin) return;
  cm.origin_only = true;
  for (source_family* family : {&cm.servers, &cm.peers}) {
    cm_destroy_pipes_if(cm, *family, [&](const data_pipe& pipe) { return pipe.source != origin; });
    for (resource_list* resources : {&family->idle, &family->in_use, &family->candidate, &family->retry}) {
      for (auto next = resources->begin(); next != resources->end();) {
        // Step on before the splice: it moves the node itself into `discard`, and an iterator
        // advanced afterwards would walk on through that list.
        const auto place = next++;
        if (place->get() != origin) family->discard.splice(family->discard.end(), *resources, place);
      }
    }
  }
}

}  // namespace dravex
