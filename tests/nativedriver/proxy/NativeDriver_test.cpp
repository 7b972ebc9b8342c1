// NativeDriver over the real driver-chain library: the sample driver as the native chain and
// framework drivers behind it.
#include "proxy/NativeDriver.h"

#include "binding/KelDflt.h"
#include "core/Exceptions.h"
#include "core/Tag.h"
#include "native/KelDfltNative.h"
#include "native/ScopedNative.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Kelvane::Drivers {
namespace {

using Native::keldflt;

// A framework driver that records the commands reaching it and may fail on one of them.
class RecordingDriver : public VarnDriver {
public:
    std::vector<CommandId> commands;
    std::optional<CommandId> failOn;
    std::exception_ptr raised;

protected:
    KelObject OnKelMain(CommandId commandId, const KelObject& payload) override {
        commands.push_back(commandId);
        if (failOn == commandId) {
            raised = std::make_exception_ptr(KelPaperJamException("jammed behind the stub"));
            std::rethrow_exception(raised);
        }
        return VarnDriver::OnKelMain(commandId, payload);
    }
};

// Counts the native calls that tell whether the stub is made again and the chain unlinked.
struct NativeCounts {
    int stubLoads = 0;
    int unlinks = 0;
    std::string initialisedAs;
};
NativeCounts g_Counts;
Native::KelDfltNative g_Original;

}  // namespace
}  // namespace Kelvane::Drivers

// The driver-chain library's default message handler, as driver modules use it.
extern "C" int32_t KelDrvDefaultProc(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2);

namespace Kelvane::Drivers {
namespace {

// A native driver that lives in this program and is loaded by its entry point.
int32_t MiniDriverEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

class NativeDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR, 1); }

    void SetUp() override {
        g_Counts = {};
        g_Original = native.Original();
        native->KelDrvLoad = [](intptr_t root, const void* nameOrEntry, void* block, int32_t param) {
            if (param == 0 && std::strcmp(static_cast<const char*>(nameOrEntry), "stubdrv") == 0) ++g_Counts.stubLoads;
            return g_Original.KelDrvLoad(root, nameOrEntry, block, param);
        };
        native->KelDrvLink = [](const KelDrvHandle* drv, const KelDrvHandle* next) {
            if (next == nullptr) ++g_Counts.unlinks;
            return g_Original.KelDrvLink(drv, next);
        };
        native->KelDrvInitialize = [](const KelDrvHandle* drv, const char* name, int32_t param) {
            g_Counts.initialisedAs = name;
            return g_Original.KelDrvInitialize(drv, name, param);
        };
    }

    Native::ScopedNative<Native::KelDfltNative> native{keldflt()};
};

TEST_F(NativeDriverTest, IsDescribedByItsNativeDriver) {
    auto driver = std::make_shared<NativeDriver>("sampledrv");
    const auto information = driver->DriverInformation();
    EXPECT_EQ(information->Name(), "sampledrv");
    EXPECT_EQ(information->SupportedModels(), (std::vector<std::string>{"Sample Model A", "Sample Model B"}));
    driver->Initialize(KelObject{});
    EXPECT_EQ(g_Counts.initialisedAs, "sampledrv");
}

TEST_F(NativeDriverTest, ADriverFromAnEntryPointIsTheMiniDriver) {
    auto driver = std::make_shared<NativeDriver>(&MiniDriverEntry);
    EXPECT_EQ(driver->DriverInformation()->Name(), "MiniDriver");
    driver->Initialize(KelObject{});
    EXPECT_EQ(g_Counts.initialisedAs, "MiniDriver");
}

TEST_F(NativeDriverTest, TheFirstLinkMakesTheStubAndLaterLinksReuseIt) {
    auto driver = std::make_shared<NativeDriver>("sampledrv");
    auto first = std::make_shared<RecordingDriver>();
    auto second = std::make_shared<RecordingDriver>();
    driver->Link(first);
    driver->Link(second);
    EXPECT_EQ(g_Counts.stubLoads, 1);

    driver->Unlink(second);  // two linked: the native chain stays linked
    EXPECT_EQ(g_Counts.unlinks, 0);
    driver->Unlink(first);   // the last one: the native chain is unlinked
    EXPECT_EQ(g_Counts.unlinks, 1);

    driver->Link(first);
    EXPECT_EQ(g_Counts.stubLoads, 1);
}

TEST_F(NativeDriverTest, ListedCommandsAnswerNothingAndOthersTheBaseAnswer) {
    auto driver = std::make_shared<NativeDriver>("sampledrv");
    driver->Initialize(KelObject{});
    EXPECT_FALSE(driver->KelMain(CommandId::StartData, KelObject{}).has_value());
    const KelObject tag = driver->KelMain(CommandId::GetTag, KelObject{Kelvane::TagId(0x101)});
    ASSERT_TRUE(tag.has_value());
}

TEST_F(NativeDriverTest, AFailureBehindTheStubComesBackAsTheVeryObject) {
    auto driver = std::make_shared<NativeDriver>("sampledrv");
    auto behind = std::make_shared<RecordingDriver>();
    driver->Link(behind);
    driver->Initialize(KelObject{});
    behind->failOn = CommandId::StartData;
    try {
        driver->KelMain(CommandId::StartData, KelObject{});
        FAIL() << "nothing raised";
    } catch (const KelPaperJamException& caught) {
        try {
            std::rethrow_exception(behind->raised);
        } catch (const KelPaperJamException& original) {
            EXPECT_EQ(&caught, &original);
        }
        EXPECT_EQ(caught.Message(), "jammed behind the stub");
    }
    // The stored failure was cleared: a later native failure is the native one.
    behind->failOn.reset();
    driver->SetTag(std::make_shared<Tag<int32_t>>(Kelvane::TagId(0x7F0), 1));
    try {
        driver->KelMain(CommandId::StartData, KelObject{});
        FAIL() << "nothing raised";
    } catch (const KelPaperJamException& e) {
        EXPECT_EQ(e.DriverDescription(), "Paper jammed in the sample transport");
    }
}

TEST_F(NativeDriverTest, AFailureBehindTheStubAtTheEndOfAPageIsRaisedAsItselfAndCleared) {
    auto driver = std::make_shared<NativeDriver>("sampledrv");
    auto behind = std::make_shared<RecordingDriver>();
    driver->Link(behind);
    driver->Initialize(KelObject{});
    driver->KelMain(CommandId::StartStack, KelObject{});
    driver->KelMain(CommandId::StartPage, KelObject{});
    behind->failOn = CommandId::EndPage;
    const KelPaperJamException* caughtAddress = nullptr;
    try {
        driver->KelMain(CommandId::EndPage, KelObject{});
    } catch (const KelPaperJamException& caught) {
        caughtAddress = &caught;
        try {
            std::rethrow_exception(behind->raised);
        } catch (const KelPaperJamException& original) {
            EXPECT_EQ(caughtAddress, &original);
        }
    }
    ASSERT_NE(caughtAddress, nullptr) << "the end of page did not raise";
    EXPECT_EQ(behind->commands, (std::vector<CommandId>{CommandId::StartStack, CommandId::StartPage, CommandId::EndPage}));
    // The page was ended all the same and the stored failure is gone: the stack ends cleanly.
    behind->failOn.reset();
    EXPECT_NO_THROW(driver->KelMain(CommandId::EndStack, KelObject{}));
}

}  // namespace
}  // namespace Kelvane::Drivers
