#include "platform/affinity.h"

#include <sched.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kestrin::platform {

bool RestrictToFirstProcessor(std::string* error) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        if (error) *error = std::string("sched_getaffinity: ") + std::strerror(errno);
        return false;
    }
    // "The first processor" is the first one this process may use: in a
    // container processor 0 may not be among them.
    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) first = cpu;
    if (first < 0) return true;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // On Linux the mask belongs to each thread; every thread running now gets
    // it, and threads started later inherit it from their creator.
    bool ok = true;
    std::error_code listError;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", listError)) {
        pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        if (sched_setaffinity(tid, sizeof one, &one) != 0 && errno != ESRCH) {
            if (error) *error = std::string("sched_setaffinity: ") + std::strerror(errno);
            ok = false;
        }
    }
    if (listError) {
        // Without /proc the calling thread is restricted at least.
        if (sched_setaffinity(0, sizeof one, &one) != 0) {
            if (error) *error = std::string("sched_setaffinity: ") + std::strerror(errno);
            return false;
        }
    }
    return ok;
}

int AllowedProcessorCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    return CPU_COUNT(&allowed);
}

}  // namespace kestrin::platform
