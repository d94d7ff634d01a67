/*
 * Reads and changes which processors the process's threads may run on, through Linux affinity
 * masks. One function pins the running threads to a single processor; the others work on the
 * calling thread only. The text from AllowedProcessorList can be given back to AllowProcessors,
 * which checks the whole list before it changes the mask. Functions with an error parameter write
 * to it only on failure.
 */
#include "platform/affinity.h"

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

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
    // With no processor found in the mask there is nothing to pin to, so the mask stays as it is
    // and the call still succeeds.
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
        // ESRCH means the thread ended after it was listed, which is no failure. After another
        // error the loop goes on, so the remaining threads are still restricted.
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

std::string AllowedProcessorList() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        // A run of neighbours becomes one range: with 0, 1, 2, 3 and 6 allowed, the first pass
        // writes "0-3" and jumps to 3, and a later one adds ",6".
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &allowed)) ++last;
        if (!list.empty()) list += ',';
        list += std::to_string(cpu);
        if (last > cpu) list += '-' + std::to_string(last);
        cpu = last;
    }
    return list;
}

namespace {

// A processor number of the list: decimal digits only, below CPU_SETSIZE.
bool ReadProcessor(std::string_view text, int* cpu) {
    // Five digits at most keep value within int, 99999 at the highest, before the CPU_SETSIZE
    // check.
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value >= CPU_SETSIZE) return false;
    *cpu = value;
    return true;
}

}  // namespace

bool AllowProcessors(const std::string& list, std::string* error) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    std::string_view rest = list;
    bool any = false;
    // The !any test forces one pass for an empty list, whose empty item is then refused.
    while (!rest.empty() || !any) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t dash = item.find('-');
        int first = 0;
        int last = 0;
        bool ok = ReadProcessor(item.substr(0, dash), &first);
        last = first;
        if (ok && dash != std::string_view::npos) ok = ReadProcessor(item.substr(dash + 1), &last) && last >= first;
        // A comma with nothing after it, as in "1,", would otherwise end the loop as a valid list.
        if (!ok || (comma != std::string_view::npos && rest.empty())) {
            if (error) *error = "not a processor list: \"" + list + "\"";
            return false;
        }
        for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &mask);
        any = true;
    }
    if (sched_setaffinity(0, sizeof mask, &mask) != 0) {
        if (error) *error = std::string("sched_setaffinity: ") + std::strerror(errno);
        return false;
    }
    return true;
}

int AllowedProcessorCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    return CPU_COUNT(&allowed);
}

bool RunAsBackgroundWork() {
    sched_param param{};
    // SCHED_BATCH accepts only priority 0.
    param.sched_priority = 0;
    return pthread_setschedparam(pthread_self(), SCHED_BATCH, &param) == 0;
}

}  // namespace kestrin::platform
