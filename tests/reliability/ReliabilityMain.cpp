// The test program's entry. Run as `reliability_tests --probe-load <folder> <name>` it loads one
// driver and nothing else, as `reliability_tests --probe-install <package> <target>` it runs one
// driver installation (into `target`, or the default folder for an empty one), each between two
// marker calls that a tracer of its file calls can find (PathTraversal_test.cpp runs it so under
// strace); otherwise it runs the tests.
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

// Runs the installation dialogue with the default answers; answers the first failure, or 0.
int32_t Install(const char* package, const char* target) {
    int32_t install = 0;
    int32_t code = KelInstallDriverInit(&install, package);
    if (code == 0 && *target != '\0') code = KelInstallDriverSetAscii(install, KEL_INSTALL_TARGET, target);
    while (code == 0 && (code = KelInstallDriverStep(install)) == 1) code = 0;
    if (install != 0) {
        const int32_t done = KelInstallDriverDone(install);
        if (code == 0) code = done;
    }
    return code;
}

int ProbeInstall(const char* package, const char* target) {
    if (KeldfltInit() < 0) return 2;
    (void)access("/kelvane-probe/begin", F_OK);
    const int32_t code = Install(package, target);
    (void)access("/kelvane-probe/end", F_OK);
    std::printf("%d\n", code);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--probe-load") == 0) return ProbeLoad(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--probe-install") == 0) return ProbeInstall(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
