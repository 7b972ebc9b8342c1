#include "sane/SaneFixture.h"

#include <fstream>

// SANE's test backend loses a buffer now and then in its three-pass mode; the leak checker of the
// sanitizer build is told about that backend only (the driver's own memory is still checked).
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libsane-test.so\n"; }

namespace sanetest {

const std::string& SaneConfigFolder() {
    static const TempDir folder;
    static const std::string path = [] {
        std::ofstream(folder.File("dll.conf")) << "test\n" << KELVANE_TEST_SANE_BACKENDS;
        std::ofstream(folder.File("test.conf")) << kTestConf;
        // The network scanner of saned on this machine, for the program that names the net backend.
        std::ofstream(folder.File("net.conf")) << "connect_timeout = 3\n127.0.0.1\n";
        return folder.File("");
    }();
    return path;
}

}  // namespace sanetest
