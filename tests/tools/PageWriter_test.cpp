// The page writer's default number of workers, against the CPUs the process may run on.
#include "PageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <sched.h>

namespace Kelvane::Tools {
namespace {

// Restricts the calling thread to some CPUs while it lives, as taskset or a container's cpuset
// restricts a process; the CPUs it had come back at the end.
class CpuRestriction {
public:
    CpuRestriction() {
        CPU_ZERO(&m_Before);
        EXPECT_EQ(sched_getaffinity(0, sizeof m_Before, &m_Before), 0);
    }
    ~CpuRestriction() { static_cast<void>(sched_setaffinity(0, sizeof m_Before, &m_Before)); }
    CpuRestriction(const CpuRestriction&) = delete;
    CpuRestriction& operator=(const CpuRestriction&) = delete;

    std::vector<int> Allowed() const {
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &m_Before)) cpus.push_back(cpu);
        return cpus;
    }
    void AllowFirst(size_t count) const {
        cpu_set_t only;
        CPU_ZERO(&only);
        const std::vector<int> cpus = Allowed();
        for (size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &only);
        ASSERT_EQ(sched_setaffinity(0, sizeof only, &only), 0);
    }

private:
    cpu_set_t m_Before;
};

// One CPU gives one worker, which shares it with the scan; more give one worker fewer than CPUs (the
// scan has one of its own), at most four, whatever the machine has.
TEST(PageWriter, DefaultWorkersFollowTheCpusTheProcessMayRunOn) {
    const CpuRestriction restriction;
    const size_t cpus = restriction.Allowed().size();
    if (cpus < 2) GTEST_SKIP() << "the process may run on one CPU only";
    for (const size_t count : {size_t{1}, size_t{2}, std::min<size_t>(cpus, 3)}) {
        restriction.AllowFirst(count);
        EXPECT_EQ(PageWriter::DefaultWorkers(), std::max<size_t>(count - 1, 1)) << count << " CPUs";
    }
}

}  // namespace
}  // namespace Kelvane::Tools
