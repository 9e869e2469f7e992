// The table of engine calls, filled with the library's own exports unless a test replaces it.
#include "manager/engine_port.h"

#include <dravex/engine_services.h>

namespace dravex {
namespace {

engine_port& port() {
  static engine_port current = library_engine_port();
  return current;
}

}  // namespace

engine_port library_engine_port() {
  engine_port library;
#define DRAVEX_ENGINE_CALL(name) library.name = &::og_##name;
#include "manager/engine_calls.def"
#undef DRAVEX_ENGINE_CALL
  return library;
}

const engine_port& current_engine_port() {
  return port();
}

void set_engine_port(const engine_port& replacement) {
  port() = replacement;
}

}  // namespace dravex
