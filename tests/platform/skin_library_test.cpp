#include "platform/skin_library.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrin::platform {
namespace {

TEST(LocateSkinLibraryTest, GivenPathThenTheSystemCopyBeforeTheRunDirectorys) {
    kestrin::testing::TempDir dir;
    const auto run = dir.Path() / "bin", system = dir.Path() / "lib" / "kestrin", other = dir.Path() / "other";
    struct Case {
        const char* name;
        bool inRun, inSystem, given;
        std::string givenPath;
        std::filesystem::path expected;
    } cases[] = {
        {"both, run copy given", true, true, true, (run / kSkinLibraryName).string(), run / kSkinLibraryName},
        {"both, nothing given", true, true, false, "", system / kSkinLibraryName},
        {"run only", true, false, false, "", run / kSkinLibraryName},
        {"given path with blanks", false, false, true, "  " + (other / kSkinLibraryName).string() + " ",
         other / kSkinLibraryName},
        {"given path missing", false, true, false, (other / kSkinLibraryName).string(), system / kSkinLibraryName},
        {"none", false, false, false, (other / kSkinLibraryName).string(), other / kSkinLibraryName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.Path());
        for (auto [wanted, folder] : {std::pair{c.inRun, run}, std::pair{c.inSystem, system}, std::pair{c.given, other}}) {
            if (!wanted) continue;
            std::filesystem::create_directories(folder);
            kestrin::testing::WriteFileBytes(folder / kSkinLibraryName, "");
        }
        EXPECT_EQ(LocateSkinLibrary(c.givenPath, run, system), c.expected);
    }
}

}  // namespace
}  // namespace kestrin::platform
