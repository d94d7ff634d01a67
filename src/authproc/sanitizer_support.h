#pragma once
// What the processes hosting the browser engine need in an address-sanitizer
// build (the asan preset); nothing in other builds.
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>
#endif

namespace kestrin::authproc {

// Mesa unloads its DRI driver when Qt closes the display, before the leak
// check at exit, so what the driver keeps for the process would be reported
// without a library name for tests/sanitizers/lsan.supp to match. Keeps the
// loaded driver mapped to the end; call once OpenGL is open.
inline void KeepGlDriverLoaded() {
#if defined(__SANITIZE_ADDRESS__)
    std::vector<std::string> drivers;
    dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* out) {
                const std::string name = info->dlpi_name ? info->dlpi_name : "";
                if (name.find("/dri/") != std::string::npos && name.ends_with("_dri.so"))
                    static_cast<std::vector<std::string>*>(out)->push_back(name);
                return 0;
            },
            &drivers);
    for (const std::string& driver : drivers) dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}  // namespace kestrin::authproc
