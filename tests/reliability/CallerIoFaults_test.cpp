// Faults of a caller's I/O beyond a single failed call: every call from the n-th on failing, a
// write that stores part of its bytes and fails, a disk that fills up, a read that ends early,
// and a callback that throws. Each must end in a typed error (never a terminate, never pages
// that differ from what was written reported as read), with every file of the caller closed
// again; the sanitizer build checks that nothing leaks.
#include "ReliabilitySupport.h"
#include "runtime/keltiffn/KeltiffnTestSupport.h"
#include "runtime/keltiffn/MemoryCallerIO.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace Kelvane::Reliability;
using namespace Kelvane::Testing;

namespace {

// In a sanitizer build, whether the leak checker finds memory that nothing points to any more: a
// forked child ends with _exit, which skips the check at exit.
bool LeaksFound() {
#if defined(__SANITIZE_ADDRESS__)
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

// The counts of a run without faults: calls, writes, reads and the file's size.
struct WholeRun {
    int calls = 0, writes = 0, reads = 0;
    int64_t bytes = 0;
};

WholeRun Measure(KelIFEnvRef env) {
    // Counting writes and reads needs faults that count them: ask at a point never reached.
    MemoryCallerIO writes(IoFault::ShortWriteAt, 1 << 30), reads(IoFault::EarlyEndAtRead, 1 << 30);
    EXPECT_EQ(WriteAndReadBack(env, writes), 0);
    EXPECT_EQ(WriteAndReadBack(env, reads), 0);
    return {writes.calls, writes.writes, reads.reads, int64_t(writes.files.begin()->second.size())};
}

struct Tally {
    int runs = 0, typed = 0, wrong = 0, untyped = 0, leftOpen = 0;
};

void Count(Tally& tally, const MemoryCallerIO& io, int32_t code, bool mayStillSucceed) {
    ++tally.runs;
    if (code < 0 && code != KEL_ERR_UNKNOWN) ++tally.typed;
    if (code == kPagesDiffer) ++tally.wrong;
    if (code == KEL_ERR_UNKNOWN || (code == 0 && !mayStillSucceed)) ++tally.untyped;
    if (!io.openHandles.empty()) ++tally.leftOpen;
}

void Expect(const char* what, const Tally& tally) {
    EXPECT_EQ(tally.wrong, 0) << what;
    EXPECT_EQ(tally.untyped, 0) << what;
    EXPECT_EQ(tally.leftOpen, 0) << what;
    Figure("io | %s | %d injections | %d typed errors | %d unnoticed or untyped | %d wrong pages | %d left open", what,
           tally.runs, tally.typed, tally.untyped, tally.wrong, tally.leftOpen);
}

class CallerIoFaults : public ::testing::Test {
protected:
    TestEnvironment m_Env;
    WholeRun m_Whole = Measure(m_Env.Get());
};

}  // namespace

TEST_F(CallerIoFaults, EveryCallFromTheNthOnFails) {
    Tally tally;
    for (int n = 1; n <= m_Whole.calls; ++n) {
        MemoryCallerIO io(IoFault::FromCallOn, n);
        Count(tally, io, WriteAndReadBack(m_Env.Get(), io), false);
    }
    Expect("every call from the n-th on fails", tally);
}

TEST_F(CallerIoFaults, AWriteStoresPartOfItsBytesAndFails) {
    Tally tally;
    for (int n = 1; n <= m_Whole.writes; ++n) {
        MemoryCallerIO io(IoFault::ShortWriteAt, n);
        Count(tally, io, WriteAndReadBack(m_Env.Get(), io), false);
    }
    Expect("the n-th write is short", tally);
}

TEST_F(CallerIoFaults, TheDiskFillsUp) {
    Tally tally;
    // Full at every 97th byte and at the last few: from an empty file to one byte short of whole.
    std::vector<int64_t> sizes;
    for (int64_t size = 0; size < m_Whole.bytes; size += 97) sizes.push_back(size);
    for (int64_t size = std::max<int64_t>(0, m_Whole.bytes - 8); size < m_Whole.bytes; ++size) sizes.push_back(size);
    for (const int64_t size : sizes) {
        MemoryCallerIO io(IoFault::DiskFull, size);
        Count(tally, io, WriteAndReadBack(m_Env.Get(), io), false);
    }
    Expect("the disk is full after n bytes", tally);
}

// The library may ask again after an early end and then get the bytes: a whole read is fine,
// pages that differ are not (an early end where libtiff read the pointer to the next directory
// once opened the document with fewer pages and no error).
TEST_F(CallerIoFaults, AReadEndsEarly) {
    Tally tally;
    for (int n = 1; n <= m_Whole.reads; ++n) {
        MemoryCallerIO io(IoFault::EarlyEndAtRead, n);
        Count(tally, io, WriteAndReadBack(m_Env.Get(), io), true);
    }
    Expect("the n-th read ends early", tally);
}

// A callback that throws: C callers cannot, but a C++ caller's table may. The library takes a throw
// for a failure of that call, so each run must end in the typed error of the failed operation with
// every file closed. Each run is a child process all the same, so that a throw that escaped (a
// terminate) is counted instead of ending the test program; sanitizer builds check the child for
// leaks before it ends.
TEST_F(CallerIoFaults, ACallbackThatThrowsGivesATypedError) {
    Tally tally;
    int terminated = 0, leaked = 0;
    constexpr int kLeaked = 2;
    std::map<int32_t, int> codes;  // how often each code was the answer
    for (int n = 1; n <= m_Whole.calls; ++n) {
        const ChildResult child = RunInChild([&](int report) {
            int32_t code = 0;
            bool closed = false;
            {
                MemoryCallerIO io(IoFault::ThrowAtCall, n);
                code = WriteAndReadBack(m_Env.Get(), io);
                closed = io.openHandles.empty();
            }
            WriteReport(report, std::to_string(code));
            if (LeaksFound()) return kLeaked;
            return code < 0 && code != KEL_ERR_UNKNOWN && closed ? 0 : 1;
        });
        ++tally.runs;
        if (child.exited) ++codes[static_cast<int32_t>(std::strtol(child.report.c_str(), nullptr, 10))];
        if (child.exited && child.exitCode == 0)
            ++tally.typed;
        else if (child.exited && child.exitCode == kLeaked)
            ++leaked;
        else if (child.exited)
            ++tally.untyped;
        else
            ++terminated;
    }
    Figure(
        "io | a callback throws at the n-th call | %d injections | %d typed errors | %d untyped | %d terminated | "
        "%d leaked",
        tally.runs, tally.typed, tally.untyped, terminated, leaked);
    for (const auto& [code, count] : codes) Figure("io | a callback throws | code %d | %d runs", code, count);
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(tally.untyped, 0);
    EXPECT_EQ(leaked, 0);
}
