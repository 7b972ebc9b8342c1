/*
 * Keeps one process-wide map of counts by type behind a single mutex; each operation takes the
 * lock for its whole run.
 */
#include "core/InstanceCounter.h"

#include <mutex>

namespace Kelvane {

namespace {

struct Counters {
    std::mutex mutex;
    std::map<std::type_index, int64_t> counts;
};

// Built on first use, so objects constructed during static initialisation can already be counted.
Counters& State() {
    static Counters counters;
    return counters;
}

}  // namespace

void InstanceCounter::Increase(std::type_index type) {
    Counters& state = State();
    std::lock_guard lock(state.mutex);
    ++state.counts[type];
}

void InstanceCounter::Decrease(std::type_index type) noexcept {
    Counters& state = State();
    std::lock_guard lock(state.mutex);
    // find, not operator[]: a decrease must not allocate (it runs in destructors).
    const auto found = state.counts.find(type);
    // An unknown type or a count of 0 is left alone; a count that falls to 0 keeps its entry, so
    // Counts still lists the type.
    if (found != state.counts.end() && found->second > 0) --found->second;
}

int64_t InstanceCounter::Count(std::type_index type) {
    Counters& state = State();
    std::lock_guard lock(state.mutex);
    const auto found = state.counts.find(type);
    return found == state.counts.end() ? 0 : found->second;
}

std::map<std::type_index, int64_t> InstanceCounter::Counts() {
    Counters& state = State();
    std::lock_guard lock(state.mutex);
    return state.counts;
}

}  // namespace Kelvane
