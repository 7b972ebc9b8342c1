/*
 * Checks when trace channels are enabled, what they record and what formatting they avoid. An
 * argument type that counts its own formatting shows whether a message was built, a capture
 * collects entries by channel name, and a scoped environment change selects channels through
 * KELVANE_TRACE. That change must be in place before a channel name is first used.
 */
#include "core/KelvaneTracer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A trace argument that counts how often it is formatted.
struct Observed {
    static inline int formatted = 0;
};

}  // namespace

// Inherits from the string_view formatter, so a placeholder is parsed as for text and prints
// "observed". The increment sits in format, which runs when a message is really built.
template <>
struct fmt::formatter<Observed> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const Observed&, FormatContext& context) const {
        ++Observed::formatted;
        return fmt::formatter<std::string_view>::format("observed", context);
    }
};

namespace Kelvane {
namespace {

// KELVANE_TRACE is read when a channel of a name is first used: each test uses names of its own.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : m_Name(name) {
        const char* old = std::getenv(name);
        // getenv returns a pointer into the environment, which the coming setenv may change, so
        // the old value is copied first.
        if (old != nullptr) m_Old = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (m_Old)
            ::setenv(m_Name, m_Old->c_str(), 1);
        else
            ::unsetenv(m_Name);
    }

private:
    // Holds the pointer without a copy, so the name must outlive this object; the string literals
    // passed here do.
    const char* m_Name;
    std::optional<std::string> m_Old;
};

TEST(KelvaneTracer, ADisabledChannelFormatsNothing) {
    const KelvaneTracer tracer("Test.Disabled");
    ASSERT_FALSE(tracer.Enabled());
    // The counter is shared by the tests of this process, so it is set to zero before the calls
    // under test.
    Observed::formatted = 0;
    tracer.Info("value {0}", Observed{});
    tracer.Error("value {0}", Observed{});
    EXPECT_EQ(Observed::formatted, 0);
}

TEST(KelvaneTracer, ACaptureEnablesTheChannelAndKeepsItsEntries) {
    // The tracer exists before the capture starts, so its enabled state has to follow the
    // capture's beginning and end rather than be fixed at construction.
    const KelvaneTracer tracer("Test.Captured");
    {
        ScopedTraceCapture capture("Test.Captured");
        EXPECT_TRUE(tracer.Enabled());
        Observed::formatted = 0;
        tracer.Info("value {0} of {1}", Observed{}, 3);
        tracer.Error("plain text");
        // One of the two entries has an Observed argument, so one formatting is due; a higher
        // count would mean that the text was built more than once.
        EXPECT_EQ(Observed::formatted, 1);
        const auto entries = capture.Entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].channel, "Test.Captured");
        EXPECT_EQ(entries[0].level, TraceLevel::Info);
        EXPECT_EQ(entries[0].text, "value observed of 3");
        EXPECT_EQ(entries[1].level, TraceLevel::Error);
        EXPECT_EQ(entries[1].text, "plain text");
    }
    EXPECT_FALSE(tracer.Enabled());
}

TEST(KelvaneTracer, TracersOfOneNameShareTheirChannel) {
    ScopedTraceCapture capture("Test.Shared");
    KelvaneTracer("Test.Shared").Info("first");
    KelvaneTracer("Test.Shared").Info("second");
    EXPECT_EQ(capture.Entries().size(), 2u);
    EXPECT_EQ(KelvaneTracer("Test.Shared").Name(), "Test.Shared");
}

TEST(KelvaneTracer, KelvaneTraceEnablesTheListedChannelsOrAll) {
    {
        const ScopedEnvironment trace("KELVANE_TRACE", "Other,Test.Listed");
        EXPECT_TRUE(KelvaneTracer("Test.Listed").Enabled());
        EXPECT_FALSE(KelvaneTracer("Test.NotListed").Enabled());
        EXPECT_FALSE(KelvaneTracer("Test.List").Enabled());  // names match whole
    }
    const ScopedEnvironment trace("KELVANE_TRACE", "all");
    EXPECT_TRUE(KelvaneTracer("Test.AnyName").Enabled());
}

TEST(KelvaneTracer, AnEnabledChannelWritesItsEntryToStandardError) {
    if (std::getenv("KELVANE_TRACE_FILE") != nullptr) GTEST_SKIP() << "entries go to KELVANE_TRACE_FILE";
    const ScopedEnvironment trace("KELVANE_TRACE", "Test.Printed");
    const KelvaneTracer tracer("Test.Printed");
    ::testing::internal::CaptureStderr();
    tracer.Error("Exception info: Type = {0}", "Kelvane::KelPaperJamException");
    const std::string output = ::testing::internal::GetCapturedStderr();
    // What stands before the channel name is left open. The line break in the search text makes
    // sure that nothing follows the message on its line.
    EXPECT_NE(output.find(" Test.Printed error: Exception info: Type = Kelvane::KelPaperJamException\n"),
              std::string::npos)
        << output;
}

}  // namespace
}  // namespace Kelvane
