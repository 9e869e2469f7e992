// The engine calls that the manager makes, as a table: the library fills it with the og_ exports, and a test
// may put a stand-in engine in their place. A call that the engine does not offer answers NOT_IMPLEMENT.
// Manager thread only, like everything that reaches the engine through it.
#pragma once

#include <dravex/engine.h>
#include <dravex/formats.h>

namespace dravex {

struct engine_port {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument names a member, and a name takes no parentheses.
#define DRAVEX_ENGINE_CALL(name) decltype(&::og_##name) name = nullptr;
#include "manager/engine_calls.def"
#undef DRAVEX_ENGINE_CALL
};

// The og_ exports of this library.
[[nodiscard]] engine_port library_engine_port();

[[nodiscard]] const engine_port& current_engine_port();
// Replaces the table; for tests, while no engine runs.
void set_engine_port(const engine_port& replacement);

}  // namespace dravex
