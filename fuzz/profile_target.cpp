// Profile files as a user's Windows-era copy may hold them: any bytes, read
// with every section and key listed, then a write that must read back.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_input.h"
#include "platform/profile_file.h"

namespace {

std::filesystem::path ScratchFile() {
    static const std::filesystem::path path = [] {
        const std::filesystem::path shm = "/dev/shm";
        const std::filesystem::path dir = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
        return dir / ("kestrin-fuzz-profile-" + std::to_string(getpid()) + ".ini");
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    const std::filesystem::path path = ScratchFile();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (const auto encoding : {platform::TextEncoding::Gb18030, platform::TextEncoding::Utf8}) {
        platform::ProfileFile file(path, encoding);
        (void)file.ReadAllText();
        for (const std::string& section : file.SectionNames()) {
            for (const std::string& key : file.KeyNames(section)) (void)file.ReadString(section, key, "d");
        }
    }
    platform::ProfileFile file(path);
    if (file.WriteString("kestrin fuzz", "key", "value 1")) {
        if (file.ReadString("kestrin fuzz", "key") != "value 1") fuzz::Broken("a written key does not read back");
    }
    (void)file.DeleteSection("kestrin fuzz");
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return 0;
}
