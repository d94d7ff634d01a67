#pragma once
#include <string>

namespace kestrin::platform {

// Restricts every thread of the process to the first processor it is allowed
// to run on (a mask of one processor). A mask survives fork and exec, so call
// it after any child process that should keep all processors has started.
// false, with the reason in *error, when a thread could not be restricted.
bool RestrictToFirstProcessor(std::string* error = nullptr);

// How many processors the calling thread may run on; 0 when unknown.
int AllowedProcessorCount();

}  // namespace kestrin::platform
