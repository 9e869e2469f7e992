// The library's own pseudo-random generator.
#include "platform/os/random.h"

#include <mutex>
#include <random>

namespace dravex {
namespace {

struct generator {
  std::mutex lock;
  std::mt19937 engine{std::random_device{}()};
};

generator& shared_generator() {
  static generator instance;
  return instance;
}

}  // namespace

void ka_srand(uint32_t seed) {
  auto& [lock, engine] = shared_generator();
  const std::scoped_lock held{lock};
  engine.seed(seed);
}

uint32_t ka_rand() {
  auto& [lock, engine] = shared_generator();
  const std::scoped_lock held{lock};
  return static_cast<uint32_t>(engine() >> 1);
}

}  // namespace dravex
