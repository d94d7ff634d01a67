#include "fuzz_input.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrin::fuzz {

void Broken(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

namespace {

struct TempFolder {
    std::filesystem::path path;
    explicit TempFolder(const char* name) {
        std::error_code error;
        const std::filesystem::path base =
                std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0
                        ? std::filesystem::path("/dev/shm")
                        : std::filesystem::temp_directory_path();
        std::string pattern = (base / ("kestrin-fuzz-" + std::string(name) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) Broken("no temporary folder");
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::filesystem::path& WorkDir(const char* name) {
    static const TempFolder folder(name);
    return folder.path;
}

}  // namespace kestrin::fuzz
