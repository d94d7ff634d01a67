/*
 * Finds the skin library on disk, checks who could alter it, loads it and passes it the skin
 * bytes. LocateSkinLibrary picks a path, with SkinRunDir and SkinSystemDir giving folders it can
 * be told to search; AttachSkin then takes that path through folder check, open, file check, load
 * and call, in that order. Failures go through Fail, which fills the optional problem text.
 */
#include "platform/skin_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "data/text.h"
#include "platform/install_layout.h"

namespace kestrin::platform {

namespace {

using AttachFunction = int (*)(const unsigned char*, int, const char*, int, int, int);

bool Exists(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload makes a failed lookup count as "no file" instead of throwing.
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

bool Fail(std::string* problem, std::string text) {
    if (problem) *problem = std::move(text);
    return false;
}

// Code loaded into the process must not be replaceable by another user.
bool SafeToLoad(const struct stat& info, std::string* problem, const char* what) {
    // One write bit is enough to refuse: mode 0775 fails on the group bit, 0755 passes.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Fail(problem, std::string(what) + " is writable by others");
    if (info.st_uid != 0 && info.st_uid != geteuid()) return Fail(problem, std::string(what) + " belongs to another user");
    return true;
}

}  // namespace

std::filesystem::path LocateSkinLibrary(std::string_view givenPath, const std::filesystem::path& runDir,
                                        const std::filesystem::path& systemDir) {
    std::filesystem::path chosen(std::string(TrimView(givenPath)));
    if (Exists(chosen)) return chosen;
    // The run copy is stored first and the system copy may overwrite it, so swapping these two
    // lines would reverse which one wins.
    if (!runDir.empty() && Exists(runDir / kSkinLibraryName)) chosen = runDir / kSkinLibraryName;
    if (!systemDir.empty() && Exists(systemDir / kSkinLibraryName)) chosen = systemDir / kSkinLibraryName;
    return chosen;
}

std::filesystem::path SkinRunDir() { return ExecutableDir(); }

std::filesystem::path SkinSystemDir() {
    std::filesystem::path run = ExecutableDir();
    // For /opt/app/bin this gives /opt/app/lib/kestrin. An unknown executable folder stays empty,
    // because appending to it would give a path relative to the working directory.
    return run.empty() ? run : (run.parent_path() / "lib" / "kestrin");
}

bool AttachSkin(const std::filesystem::path& library, std::string_view skinData, std::string_view password, int a,
                int b, int c, std::string* problem) {
    // A relative path would depend on the working directory, and a bare file name has no parent
    // folder to check.
    if (library.empty() || !library.is_absolute()) return Fail(problem, "no skin library at an absolute path");
    struct stat folder {};
    if (stat(library.parent_path().c_str(), &folder) != 0) return Fail(problem, "no skin library");
    if (!SafeToLoad(folder, problem, "the skin library's folder")) return false;
    // The checks and the load see the same file: it is loaded through the
    // descriptor that was checked.
    int fd = open(library.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(problem, "no skin library: " + std::string(std::strerror(errno)));
    struct stat info {};
    // fstat asks about the opened descriptor, not the path, so a file swapped in under the same
    // name afterwards makes no difference.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return Fail(problem, "the skin library is not a file");
    }
    if (!SafeToLoad(info, problem, "the skin library")) {
        close(fd);
        return false;
    }
    std::string viaDescriptor = "/proc/self/fd/" + std::to_string(fd);
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not at a later
    // call; RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded later.
    void* handle = dlopen(viaDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The descriptor stays open while the library is loaded, so its number,
    // which the loader knows the library by, never names another file.
    if (!handle) {
        close(fd);
        const char* why = dlerror();
        return Fail(problem, std::string("the skin library does not load: ") + (why ? why : ""));
    }
    // The skin stays applied for the whole run: the library is never unloaded.
    auto attach = reinterpret_cast<AttachFunction>(dlsym(handle, "SkinH_AttachRes"));
    if (!attach) return Fail(problem, "the skin library has no SkinH_AttachRes");
    // A string_view need not end in a null byte, which the export's C string parameter needs. The
    // skin bytes go with their length, so they need no such copy.
    std::string passwordText(password);
    int answer = attach(reinterpret_cast<const unsigned char*>(skinData.data()), static_cast<int>(skinData.size()),
                        passwordText.c_str(), a, b, c);
    if (answer != 0) return Fail(problem, "the skin library refused the skin (" + std::to_string(answer) + ")");
    return true;
}

}  // namespace kestrin::platform
