// The automatic-pipe request of NativeDriver and NativeAutoPipe, recorded through the seam.
#include "proxy/NativeAutoPipe.h"

#include "core/Exceptions.h"
#include "core/Tag.h"
#include "native/KelDfltNative.h"
#include "native/ScopedNative.h"
#include "proxy/NativeDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace Kelvane::Drivers {
namespace {

using Native::keldflt;

// The recorder is installed as a plain function pointer and cannot capture a fixture, so what it
// sees and what it answers pass through these globals.
std::vector<std::pair<int32_t, int32_t>> g_SentPairs;
int32_t g_Answer = 0;
const KelDrvHandle* g_SentSource = nullptr;

// Stands in for the library call. It copies the pairs at once, as the list need not outlive the
// call, and on a negative answer it returns before writing any pipe text.
int32_t RecordingAutoPipe(const KelDrvHandle* source, const TAGLIST* outTags, char* pipe) {
    g_SentSource = source;
    g_SentPairs.clear();
    for (int32_t i = 0; i < outTags->count; ++i)
        g_SentPairs.emplace_back(outTags->pairs[i].tag, outTags->pairs[i].value);
    if (g_Answer < 0) return g_Answer;
    std::strcpy(pipe, "converter(0x7501=1)");
    return 0;
}

std::shared_ptr<ITag> IntTag(int32_t tag, int32_t value) {
    return std::make_shared<Tag<int32_t>>(Kelvane::TagId(tag), value);
}

class NativeAutoPipeTest : public ::testing::Test {
protected:
    // Runs before the first fixture is built, so the directory is already set when the source
    // member is constructed.
    static void SetUpTestSuite() { setenv("KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR, 1); }
    void SetUp() override {
        g_Answer = 0;
        g_SentPairs.clear();
        native->KelAutoPipeVarn = &RecordingAutoPipe;
    }

    // Through the automatic-pipe command, so the request reaches the process's one service.
    std::string PipeFor(std::vector<std::shared_ptr<ITag>> outTags) {
        // The any_cast throws if the command answers with anything but a string, so the type of
        // the result is checked along with its text.
        return std::any_cast<std::string>(source.KelMain(CommandId::AutomaticPipe, KelObject{std::move(outTags)}));
    }

    // Declared before source and therefore destroyed after it, so the driver goes while the scoped
    // table is still in place.
    Native::ScopedNative<Native::KelDfltNative> native{keldflt()};
    NativeDriver source{"sampledrv"};
};

TEST_F(NativeAutoPipeTest, SendsTheOutputTagsAsPairsInListOrderWithTheSourcesHandle) {
    EXPECT_EQ(PipeFor({IntTag(0x102, 1), IntTag(0x115, 1), IntTag(0x11A, 200)}), "converter(0x7501=1)");
    EXPECT_EQ(g_SentPairs, (std::vector<std::pair<int32_t, int32_t>>{{0x102, 1}, {0x115, 1}, {0x11A, 200}}));
    EXPECT_EQ(g_SentSource, static_cast<const KelDrvHandle*>(source.Handle().Use()));
}

TEST_F(NativeAutoPipeTest, AnEmptyListStillAsksTheService) {
    EXPECT_EQ(PipeFor({}), "converter(0x7501=1)");
    EXPECT_TRUE(g_SentPairs.empty());
}

// The service's answer when no chain of processing drivers leads to the requested output.
TEST_F(NativeAutoPipeTest, NoChainRaisesDriverNotInPipeAndAnswersNoText) {
    g_Answer = KEL_ERR_DRIVERNOTINPIPE;
    try {
        PipeFor({IntTag(0x102, 13)});
        FAIL() << "nothing raised";
    } catch (const KelException& e) {
        EXPECT_EQ(e.ErrCode(), KEL_ERR_DRIVERNOTINPIPE);
    }
}

TEST_F(NativeAutoPipeTest, RequestsTheServiceCannotCarryFailBeforeTheNativeCall) {
    std::vector<std::shared_ptr<ITag>> fifteen;
    for (int32_t i = 0; i < 15; ++i) fifteen.push_back(IntTag(0x100 + i, 1));
    // Cleared so that it can serve as proof: the recorder sets it on each call, and it must still
    // be null after both requests. The first has too many tags, the second a text tag that does
    // not fit an integer pair.
    g_SentSource = nullptr;
    EXPECT_THROW(PipeFor(fifteen), ArgumentError);
    EXPECT_THROW(PipeFor({std::make_shared<Tag<std::string>>(Kelvane::TagId(0x102), "1")}), KelInvalidTypeException);
    EXPECT_EQ(g_SentSource, nullptr);
}

// The service of its own (the process's shared one is left alone): a failed start raises the
// library's answer; a started service is ended once, when it goes.
int g_Done = 0;
int32_t g_InitAnswer = 0;

TEST(NativeAutoPipeService, AFailedStartRaisesAndAStartedServiceEndsOnceWhenItGoes) {
    Native::ScopedNative<Native::KelDfltNative> native{keldflt()};
    // Lambdas without captures convert to function pointers. This one reads g_InitAnswer when it
    // is called, so the same entry serves both the failing and the succeeding start.
    native->KelAutoPipeInitEx = [](int32_t) { return g_InitAnswer; };
    native->KelAutoPipeDone = [] { ++g_Done; };

    g_InitAnswer = KEL_ERR_FBADFMT;
    try {
        NativeAutoPipe failed;
        FAIL() << "a failed start raised nothing";
    } catch (const KelException& e) {
        EXPECT_EQ(e.ErrCode(), KEL_ERR_FBADFMT);
    }

    g_InitAnswer = 0;
    // Set back after the failed start, so the count below covers only the service that did start.
    // It must be 0 inside the scope and 1 after it.
    g_Done = 0;
    {
        NativeAutoPipe started;
        EXPECT_EQ(g_Done, 0);
    }
    EXPECT_EQ(g_Done, 1);
}

}  // namespace
}  // namespace Kelvane::Drivers
