// The control interfaces fill the manager's hooks when the library loads. A program that links the layers
// statically calls this once, so that the filling is linked in.
#pragma once

namespace dravex {

[[nodiscard]] bool control_hooks_filled();

}  // namespace dravex
