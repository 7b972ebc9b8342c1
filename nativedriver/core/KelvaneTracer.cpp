/*
 * Tracers and captures are handles on a shared channel record, found by name in a process-wide
 * registry that creates it on first use and keeps it. Writing tests the channel's flag, then,
 * under the channel's mutex, stores the entry if a capture is active; otherwise it releases that
 * mutex and prints. A second mutex serialises the output, which all channels share.
 */
#include "core/KelvaneTracer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

namespace Kelvane {

struct KelvaneTracer::Channel {
    explicit Channel(std::string channelName) : name(std::move(channelName)) {}

    const std::string name;
    std::atomic<bool> enabled{false};
    mutable std::mutex mutex;                        // guards capture
    std::optional<std::vector<TraceEntry>> capture;  // set while a test captures the channel
};

namespace {

// Items match by exact text, without trimming: in "core,page" the second item matches the name
// "page", but in "core, page" it is " page" and does not.
bool EnabledByEnvironment(std::string_view name) {
    const char* list = std::getenv("KELVANE_TRACE");
    if (list == nullptr) return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        if (item == "all" || item == name) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

std::shared_ptr<KelvaneTracer::Channel> ChannelNamed(std::string_view name) {
    static std::mutex registryMutex;
    static std::map<std::string, std::shared_ptr<KelvaneTracer::Channel>, std::less<>> registry;
    std::lock_guard lock(registryMutex);
    auto found = registry.find(name);
    if (found != registry.end()) return found->second;
    auto channel = std::make_shared<KelvaneTracer::Channel>(std::string(name));
    // The environment is consulted once, when the channel is created; a later change of the
    // variable does not reach it.
    channel->enabled = EnabledByEnvironment(name);
    registry.emplace(channel->name, channel);
    return channel;
}

// Standard error or the file named by KELVANE_TRACE_FILE; lines of different channels never mix.
void Print(const std::string& channel, TraceLevel level, std::string_view text) {
    static std::mutex outputMutex;
    // Opened once, at the first printed entry; a file that cannot be opened falls back to standard
    // error.
    static FILE* const output = [] {
        const char* path = std::getenv("KELVANE_TRACE_FILE");
        FILE* file = path != nullptr ? std::fopen(path, "a") : nullptr;
        return file != nullptr ? file : stderr;
    }();
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    std::lock_guard lock(outputMutex);
    fmt::print(output, "{0} {1} {2}: {3}\n", now.count(), channel, level == TraceLevel::Info ? "info" : "error", text);
    std::fflush(output);
}

}  // namespace

KelvaneTracer::KelvaneTracer(std::string_view name) : m_Channel(ChannelNamed(name)) {}

const std::string& KelvaneTracer::Name() const noexcept { return m_Channel->name; }

bool KelvaneTracer::Enabled() const noexcept { return m_Channel->enabled.load(std::memory_order_relaxed); }

void KelvaneTracer::Write(TraceLevel level, std::string_view text) const {
    // The plain-text overloads of Info and Error arrive here without having tested the flag.
    if (!Enabled()) return;
    {
        std::lock_guard lock(m_Channel->mutex);
        if (m_Channel->capture) {
            m_Channel->capture->push_back({m_Channel->name, level, std::string(text)});
            return;
        }
    }
    Print(m_Channel->name, level, text);
}

ScopedTraceCapture::ScopedTraceCapture(std::string_view channelName)
    : m_Channel(ChannelNamed(channelName)), m_WasEnabled(m_Channel->enabled) {
    std::lock_guard lock(m_Channel->mutex);
    // Capture and flag change under one lock, so a writer that sees the flag raised here waits for
    // the mutex and then finds the capture.
    m_Channel->capture.emplace();
    m_Channel->enabled = true;
}

ScopedTraceCapture::~ScopedTraceCapture() {
    std::lock_guard lock(m_Channel->mutex);
    m_Channel->capture.reset();
    m_Channel->enabled = m_WasEnabled;
}

std::vector<TraceEntry> ScopedTraceCapture::Entries() const {
    std::lock_guard lock(m_Channel->mutex);
    // Returns a copy, so the caller can read it without the lock while other threads go on
    // writing.
    return *m_Channel->capture;
}

}  // namespace Kelvane
