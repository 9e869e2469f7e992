// An FTP server inside the test process that serves one file without telling its size, and ends each of its
// transfers as a function tells it to: with so many of the file's bytes, and then a reply or nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace dravex::test {

struct ftp_transfer_end {
  size_t bytes = 0;                  // the data connection closes after so many bytes, or at the file's end
  std::optional<std::string> reply;  // for the control connection, without "\r\n"; none: it closes
};

// Called with the transfer's number among all, from 0, on the server's threads.
using ftp_transfer_script = std::function<ftp_transfer_end(size_t transfer)>;

// What a good server does.
ftp_transfer_end whole_file(size_t transfer);

// It serves one client at a time, and the next when that one has closed.
class scripted_ftp_server {
 public:
  scripted_ftp_server(std::string file, ftp_transfer_script script);
  scripted_ftp_server(const scripted_ftp_server&) = delete;
  scripted_ftp_server& operator=(const scripted_ftp_server&) = delete;
  ~scripted_ftp_server();

  [[nodiscard]] std::string url() const;  // of the file "file.bin"
  [[nodiscard]] size_t transfers() const { return transfers_; }

 private:
  void serve_clients();
  void serve(int socket);

  std::string file_;
  ftp_transfer_script script_;
  int listener_;
  uint16_t port_;
  std::atomic<size_t> transfers_ = 0;
  std::mutex client_lock_;
  int client_ = -1;  // the connection being served
  std::jthread server_;
};

}  // namespace dravex::test
