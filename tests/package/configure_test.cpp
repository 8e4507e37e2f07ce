// A release configure of the source tree, as a packager runs it: without
// the developer mode it must not look for the test or benchmark libraries.
#include <gtest/gtest.h>

#include <string>

#include "tests/package/staged_install.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {
namespace {

TEST(ReleaseConfigureTest, NeedsNeitherGoogleTestNorGoogleBenchmark) {
    TempDir build;
    Finished f =
        run(SCRIBREL_CMAKE,
            {"-S", SCRIBREL_SOURCE_DIR, "-B", build.path(), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"},
            build.path(), std::chrono::seconds(120));
    EXPECT_EQ(f.exitStatus, 0) << f.out << f.err;
    // And it still installs and packages: the install rules and CPack are there.
    EXPECT_EQ(sh("test -f " + shellQuote(build / "cmake_install.cmake") + " && test -f " +
                 shellQuote(build / "CPackConfig.cmake"))
                  .exitStatus,
              0);
}

}  // namespace
}  // namespace scribrel::testing
