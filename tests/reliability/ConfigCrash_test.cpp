// A process killed at a random moment of a configuration write leaves the old store or the new
// one, never a torn file: a child rewrites one entry of a store again and again until SIGKILL
// ends it, and the store must then be exactly the old file or the file after one of its writes.
#include "ReliabilitySupport.h"
#include "support/TempFolder.h"

#include <keldfltn/keldfltn.h>

#include <csignal>
#include <random>
#include <sstream>

using namespace Kelvane::Reliability;
using Kelvane::Testing::TempFolder;

namespace {

// The store with the counter entry at `value`, among entries the writes must keep as they are.
std::string Store(const std::string& value) {
    std::ostringstream text;
    text << "; kept as it is\n[Scanner]\nDriver=virtualscanner\n";
    for (int i = 0; i < 40; ++i)
        text << "Setting" << i << "=value " << std::string(size_t(i % 7) * 9, 'x') << i << "\n";
    text << "[Crash]\nCounter=" << value << "\n[After]\nLast=entry\n";
    return text.str();
}

// The value of write k: long enough that writing it takes more than one system call's worth.
std::string Value(int k) { return std::to_string(k) + ":" + std::string(3000, char('a' + k % 26)); }

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

enum class Left { Old, New, Torn };

// What the killed writer left: the old store, the store after one of its writes, or neither.
Left Judge(const std::string& text) {
    if (text == Store("initial")) return Left::Old;
    const size_t at = text.find("Counter=");
    if (at == std::string::npos) return Left::Torn;
    const int k = std::atoi(text.c_str() + at + 8);
    return k > 0 && text == Store(Value(k)) ? Left::New : Left::Torn;
}

}  // namespace

TEST(ConfigurationCrash, AKilledWriterLeavesTheOldOrTheNewStore) {
    const int runs = Count(20, 500);
    std::mt19937 random(20261224);
    int old = 0, fresh = 0, torn = 0, leftByTheKill = 0, leftAfterTheNextWrite = 0;
    const auto temporaries = [](const TempFolder& folder) {
        int count = 0;
        for (const std::string& name : folder.Entries()) count += name != "keldflt.ini" && name != "keldflt.ini.lock";
        return count;
    };
    for (int run = 0; run < runs; ++run) {
        TempFolder folder;
        const auto store = folder / "keldflt.ini";
        std::ofstream(store, std::ios::binary) << Store("initial");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("KELVANE_CONFIG", store.c_str(), 1);
            for (int k = 1;; ++k)
                if (KelEnvPut(0, "Crash", "Counter", Value(k).c_str()) != 0) _exit(3);
        }
        // From before the child's first write to well into its writes.
        usleep(std::uniform_int_distribution<useconds_t>(0, 4000)(random));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        const Left left = Judge(ReadFile(store));
        old += left == Left::Old;
        fresh += left == Left::New;
        torn += left == Left::Torn;
        // The next write removes what the killed writer left beside the store.
        leftByTheKill += temporaries(folder);
        setenv("KELVANE_CONFIG", store.c_str(), 1);
        EXPECT_EQ(KelEnvPut(0, "After", "Last", "entry"), 0);
        unsetenv("KELVANE_CONFIG");
        leftAfterTheNextWrite += temporaries(folder);
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(leftAfterTheNextWrite, 0);
    Figure(
        "crash | configuration write | %d runs | %d old | %d new | %d torn | %d temporary files left by the kill, "
        "%d after the next write",
        runs, old, fresh, torn, leftByTheKill, leftAfterTheNextWrite);
}
