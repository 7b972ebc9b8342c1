#include "Handles.h"

#include <atomic>
#include <limits>

namespace keltiff {

namespace {
std::atomic<int64_t> g_NextHandle{1};
// Far above every int32 handle, so that the two kinds are never mistaken for each other.
std::atomic<int64_t> g_NextObjectHandle{int64_t{1} << 40};
}  // namespace

int32_t IssueHandle() {
    const int64_t handle = g_NextHandle.fetch_add(1);
    if (handle > std::numeric_limits<int32_t>::max() || handle <= 0) {
        g_NextHandle.store(int64_t{std::numeric_limits<int32_t>::max()} + 1);
        Fail(KEL_ERR_TOOMANY, "All {0} handles have been issued.", std::numeric_limits<int32_t>::max());
    }
    return static_cast<int32_t>(handle);
}

void SetNextHandleForTesting(int64_t next) noexcept { g_NextHandle.store(next); }

intptr_t IssueObjectHandle() noexcept { return static_cast<intptr_t>(g_NextObjectHandle.fetch_add(16)); }

}  // namespace keltiff
