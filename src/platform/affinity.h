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

// The processors the calling thread may run on, written as the kernel writes
// them ("0-3,6"); empty when unknown.
std::string AllowedProcessorList();

// Lets the calling thread run on the processors of `list` (the form above).
// false, with the reason in *error, for a malformed list or a refused mask.
bool AllowProcessors(const std::string& list, std::string* error = nullptr);

// Marks the calling thread as background work for the scheduler: when woken
// it waits for the running thread's time slice instead of taking the
// processor from it. false when the system refused.
bool RunAsBackgroundWork();

}  // namespace kestrin::platform
