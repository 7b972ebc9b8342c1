// The test program's entry. Run as `reliability_tests --probe-load <folder> <name>` it loads one
// driver and nothing else, between two marker calls that a tracer of its file calls can find
// (PathTraversal_test.cpp runs it so under strace); otherwise it runs the tests.
#include <gtest/gtest.h>
#include <keldfltn/keldfltn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

int ProbeLoad(const char* folder, const char* name) {
    if (*folder != '\0') setenv("KELVANE_DRIVER_DIR", folder, 1);
    if (KeldfltInit() < 0) return 2;
    (void)access("/kelvane-probe/begin", F_OK);
    KelDrvHandle block{};
    const int32_t code = KelDrvLoad(0, name, &block, 0);
    (void)access("/kelvane-probe/end", F_OK);
    KelDrvUnload(&block);
    std::printf("%d\n", code);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--probe-load") == 0) return ProbeLoad(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
