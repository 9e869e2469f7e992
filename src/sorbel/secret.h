// Keys and plaintexts are overwritten when they go out of scope, on every path out of a call.
#pragma once

#include <iterator>

#include <openssl/crypto.h>

template <class Bytes>
class wiped_on_exit {
 public:
  explicit wiped_on_exit(Bytes& bytes) : bytes_(bytes) {}
  wiped_on_exit(const wiped_on_exit&) = delete;
  wiped_on_exit& operator=(const wiped_on_exit&) = delete;
  ~wiped_on_exit() { OPENSSL_cleanse(std::data(bytes_), std::size(bytes_) * sizeof(*std::data(bytes_))); }

 private:
  Bytes& bytes_;
};
