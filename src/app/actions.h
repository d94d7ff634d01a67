#pragma once
#include "state/action_table.h"

namespace kestrin::app {

// The table lives with the window's state, so features below the App can
// register their own handlers.
using ActionTable = state::ActionTable;

}  // namespace kestrin::app
