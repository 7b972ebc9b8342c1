// A network scanner as users have them: saned serving SANE's test backend on 127.0.0.1, reached
// through SANE's net backend, scans as the local device does.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sane/SaneFixture.h"

namespace {

using sanetest::kTestConf;
using sanetest::SaneDriverTest;
using sanetest::TempDir;

// saned serving the test backend on 127.0.0.1 (SANE's own port: this SANE takes no other), for as
// long as the object lives.
class Saned {
public:
    Saned() {
        std::ofstream(m_Config.File("dll.conf")) << "test\n";
        std::ofstream(m_Config.File("test.conf")) << kTestConf;
        std::ofstream(m_Config.File("saned.conf")) << "127.0.0.1\n";
        if (access(kSaned, X_OK) != 0 || Answers()) return;  // none here, or the port is someone else's
        const std::string environment = "SANE_CONFIG_DIR=" + m_Config.File("");
        char* const argv[] = {const_cast<char*>("saned"), const_cast<char*>("-l"), const_cast<char*>("-b"),
                              const_cast<char*>("127.0.0.1"), nullptr};
        char* const envp[] = {const_cast<char*>(environment.c_str()), nullptr};
        if (posix_spawn(&m_Pid, kSaned, nullptr, nullptr, argv, envp) != 0) m_Pid = 0;
        for (int i = 0; m_Pid != 0 && i < 100 && !Answers(); ++i) usleep(50'000);
    }
    ~Saned() {
        if (m_Pid == 0) return;
        static_cast<void>(kill(m_Pid, SIGTERM));
        static_cast<void>(waitpid(m_Pid, nullptr, 0));
    }
    Saned(const Saned&) = delete;
    Saned& operator=(const Saned&) = delete;

    bool Running() const { return m_Pid != 0 && Answers(); }

private:
    static constexpr const char* kSaned = "/usr/sbin/saned";

    static bool Answers() {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(6566);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        close(socket);
        return connected;
    }

    TempDir m_Config;
    pid_t m_Pid = 0;
};

TEST_F(SaneDriverTest, ANetworkScannerThroughSanedScansAsTheLocalOne) {
    ASSERT_EQ(SetOption("test-picture", "Color pattern"), 0);
    const auto local = Scan();
    ASSERT_EQ(local.pages.size(), 1u);

    const Saned saned;
    if (!saned.Running()) GTEST_SKIP() << "saned cannot serve on 127.0.0.1:6566 here";
    ASSERT_EQ(KelTagSetAscii(Scanner(), SANE_TAG_CONNECTED_DEVICE, "net:127.0.0.1:test:0"), 0);
    EXPECT_EQ(Text(SANE_TAG_CONNECTED_DEVICE), "Noname frontend-tester net:127.0.0.1:test:0");
    ASSERT_EQ(SetOption("test-picture", "Color pattern"), 0);
    const auto remote = Scan();
    ASSERT_EQ(remote.failure, 0) << Description(remote.failure);
    ASSERT_EQ(remote.pages.size(), 1u);
    EXPECT_EQ(remote.pages[0].Long(TAG_IMAGE_WIDTH), local.pages[0].Long(TAG_IMAGE_WIDTH));
    EXPECT_TRUE(remote.pages[0].bytes == local.pages[0].bytes);
    m_Scanner.reset();  // the connection ends before saned does
}

}  // namespace
