// A stand-in web API for pick-code tasks: one shared folder of many files, whose bodies nginx serves.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "support/nginx.h"
#include "support/scripted_server.h"

namespace dravex::test {

inline scripted_reply pickcode_json_reply(const std::string& body) {
  return {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nContent-Type: application/json\r\n\r\n" + body};
}

// The folder `name` with files "file0.bin" ... under the codes "c0" ...: the first three of 0, 65535 and
// 65536 bytes, at the edges of what goes without an engine task, the rest small and all different.
class pickcode_folder_service {
 public:
  pickcode_folder_service(const std::string& name, int count, std::string_view nginx_directives = {})
      : files_{nginx_directives}, name_{name} {
    for (int index = 0; index < count; ++index) {
      const size_t size = index == 0 ? 0 : index == 1 ? 65535 : index == 2 ? 65536 : 700 + index;
      const std::string file = "file" + std::to_string(index) + ".bin";
      files_.put(name + "/" + file, random_bytes(size, index + 1));
      names_["c" + std::to_string(index)] = file;
      list_ += std::string{list_.empty() ? "" : ","} + R"({"pc":"c)" + std::to_string(index) + R"(","pt":")" +
               name + R"(","si":)" + std::to_string(size) + "}";
    }
  }

  [[nodiscard]] uint16_t port() const { return service_.port(); }
  [[nodiscard]] const nginx& files() const { return files_; }
  [[nodiscard]] std::vector<scripted_request> requests() const { return service_.requests(); }
  // Where nginx keeps the folder, to compare the downloaded one with.
  [[nodiscard]] std::string source() const { return files_.path_of(name_); }

  // A pause before each file's answer stretches a run out so that it can be cut in the middle.
  void set_delay(std::chrono::milliseconds delay) { delay_ms_ = delay.count(); }

  // The code that a file's lookup names, or "" for the folder's.
  [[nodiscard]] static std::string code_of(const scripted_request& request) {
    if (request.target.starts_with("/app/chrome/downfolder")) return "";
    return request.target.substr(request.target.find("pickcode=") + 9);
  }

 private:
  scripted_reply answer(const scripted_request& request) const {
    const std::string code = code_of(request);
    if (code.empty()) {
      return pickcode_json_reply(R"({"state":true,"data":{"name":")" + name_ + R"(","size":1,"list":[)" +
                                 list_ + "]}}");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{delay_ms_.load()});
    const std::string& file = names_.at(code);
    const std::string path = name_ + "/" + file;
    return pickcode_json_reply(R"({"state":true,"data":{"x":{"file_name":")" + file + R"(","file_size":)" +
                               std::to_string(read_file(files_.path_of(path)).size()) + R"(,"pick_code":")" +
                               code + R"(","url":{"url":")" + files_.url(path) + R"("}}}})");
  }

  nginx files_;
  std::string name_;
  std::map<std::string, std::string> names_;  // pick code to file name
  std::string list_;
  std::atomic<int64_t> delay_ms_{0};
  scripted_server service_{[this](const scripted_request& request) { return answer(request); }};
};

}  // namespace dravex::test
