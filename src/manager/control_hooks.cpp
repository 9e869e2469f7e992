// The table through which the manager reaches the control layer above it.
#include "manager/control_hooks.h"

namespace dravex {

control_hooks& manager_control_hooks() {
  static control_hooks hooks;
  return hooks;
}

}  // namespace dravex
