// Named trace channels.
//
// A channel writes only when it is enabled. Channels are enabled by the environment variable
// KELVANE_TRACE: a comma-separated list of channel names, or "all". Entries go to standard error,
// or, when KELVANE_TRACE_FILE is set, are appended to that file. Tests capture a channel with
// ScopedTraceCapture. Test Enabled() (or use the formatting overloads, which do) before building an
// entry's text: a disabled channel costs one atomic load. Thread-safe.
#pragma once

#include "core/CoreApi.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvane {

enum class TraceLevel { Info, Error };

struct KELCORE_API TraceEntry {
    std::string channel;
    TraceLevel level;
    std::string text;
};

class KELCORE_API KelvaneTracer {
public:
    // The channel of this name; all tracers of one name share their state.
    explicit KelvaneTracer(std::string_view name);

    const std::string& Name() const noexcept;
    bool Enabled() const noexcept;

    void Info(std::string_view text) const { Write(TraceLevel::Info, text); }
    void Error(std::string_view text) const { Write(TraceLevel::Error, text); }

    // Formats with fmt's positional placeholders ("{0}") only when the channel is enabled.
    template <class... Args>
    void Info(fmt::format_string<Args...> format, Args&&... args) const {
        if (Enabled()) Write(TraceLevel::Info, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    void Error(fmt::format_string<Args...> format, Args&&... args) const {
        if (Enabled()) Write(TraceLevel::Error, fmt::format(format, std::forward<Args>(args)...));
    }

    struct Channel;

private:
    void Write(TraceLevel level, std::string_view text) const;

    std::shared_ptr<Channel> m_Channel;
};

// Enables one channel for the life of the object and keeps what it writes instead of printing it.
// Meant for tests; captures of one channel must not overlap.
class KELCORE_API ScopedTraceCapture {
public:
    explicit ScopedTraceCapture(std::string_view channelName);
    ~ScopedTraceCapture();
    ScopedTraceCapture(const ScopedTraceCapture&) = delete;
    ScopedTraceCapture& operator=(const ScopedTraceCapture&) = delete;

    std::vector<TraceEntry> Entries() const;

private:
    std::shared_ptr<KelvaneTracer::Channel> m_Channel;
    bool m_WasEnabled;
};

}  // namespace Kelvane
