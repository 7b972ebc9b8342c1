// NativeDriver::SetScannerModel against the virtual scanner and a real configuration store.
#include "proxy/NativeDriver.h"

#include <virtualscanner/virtualscanner_tags.h>
#include "binding/KelDflt.h"
#include "core/Exceptions.h"
#include "native/KelDfltNative.h"
#include "native/ScopedNative.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace Kelvane::Drivers {
namespace {

using Native::keldflt;

// Runs SetScannerModel against the real native library while hooks in its function table watch two
// calls: opening the configuration dialog and writing the connected device tag. A test lists
// devices through Connect, calls SetScannerModel, then reads the stored entries with Entry and the
// hook records in g_Observed. The hooks are plain function pointers and cannot capture, so what
// they record and the original functions they forward to live at namespace scope. SetUp must reset
// that shared state and point the library at this test's configuration before the driver code
// runs.
struct Observed {
    int configureDialogs = 0;
    std::vector<std::string> connectedDeviceWrites;
};
Observed g_Observed;
// The unhooked functions. The hooks forward through this copy, because a call through keldflt()
// would land in the hook again and recurse without end.
Native::KelDfltNative g_Real;

class SetScannerModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR, 1); }

    void SetUp() override {
        // setenv copies its arguments, so the temporary path may die at the end of the statement.
        // A configuration inside the test's own folder keeps entries of one test out of the next.
        setenv("KELVANE_CONFIG", (folder / "keldflt.ini").c_str(), 1);
        g_Observed = {};
        g_Real = native.Original();
        native->KelDrvConfigure = [](const KelDrvHandle* drv, intptr_t window) {
            ++g_Observed.configureDialogs;
            return g_Real.KelDrvConfigure(drv, window);
        };
        native->KelTagSetAscii = [](const KelDrvHandle* drv, int32_t tag, const char* text) {
            // The text is copied into a std::string, so the record does not depend on how long the
            // caller's buffer lives. Other tags pass through unrecorded.
            if (tag == TAG_CONNECTED_DEVICE) g_Observed.connectedDeviceWrites.emplace_back(text);
            return g_Real.KelTagSetAscii(drv, tag, text);
        };
    }

    void Connect(const std::vector<std::string>& devices) {
        // The stream is flushed when Connect returns, so the list is complete on disk before
        // SetScannerModel runs.
        std::ofstream file(folder / "devices.txt");
        for (const std::string& device : devices) file << device << "\n";
        setenv(VS_DEVICES_ENVIRONMENT, (folder / "devices.txt").c_str(), 1);
    }

    static std::string Entry(const char* section, const char* entry) {
        // Zero-filled, so an entry for which the library writes nothing reads as "". The test with
        // the unknown driver relies on this.
        std::array<char, 256> text{};
        keldflt().KelEnvGet(0, section, entry, text.data(), static_cast<uint16_t>(text.size()));
        return text.data();
    }

    Native::ScopedNative<Native::KelDfltNative> native{keldflt()};
    Testing::TempFolder folder;
};

TEST_F(SetScannerModelTest, OneConnectedScannerIsChosenWithoutADialog) {
    Connect({"Kelvane;VS-600;SN-1"});
    NativeDriver::SetScannerModel("virtualscanner", "VS-600 Duplex Sheetfed");
    EXPECT_EQ(Entry("Scanner", "Driver"), "virtualscanner");
    EXPECT_EQ(Entry("virtualscanner", "Model"), "VS-600 Duplex Sheetfed");
    EXPECT_EQ(Entry("virtualscanner", "Setup"), "Yes");
    // ASSERT rather than EXPECT, because the next line indexes the first element.
    ASSERT_EQ(g_Observed.connectedDeviceWrites.size(), 1u);
    EXPECT_NE(g_Observed.connectedDeviceWrites[0].find("SN-1"), std::string::npos);
    EXPECT_EQ(g_Observed.configureDialogs, 0);
}

TEST_F(SetScannerModelTest, SeveralConnectedScannersOpenTheConfigurationDialog) {
    Connect({"Kelvane;VS-600;SN-1", "Kelvane;VS-1200;SN-2"});
    NativeDriver::SetScannerModel("virtualscanner", "VS-600 Duplex Sheetfed");
    EXPECT_EQ(g_Observed.configureDialogs, 1);
    // With two devices, none is picked on the user's behalf. The dialog takes the place of the tag
    // write, and the driver still ends up marked as set up.
    EXPECT_TRUE(g_Observed.connectedDeviceWrites.empty());
    EXPECT_EQ(Entry("virtualscanner", "Setup"), "Yes");
}

TEST_F(SetScannerModelTest, ADriverSetUpForTheSameModelIsLeftAloneAndANewModelRunsTheSetupAgain) {
    Connect({"Kelvane;VS-600;SN-1"});
    keldflt().KelEnvPut(0, "virtualscanner", "Model", "VS-600 Duplex Sheetfed");
    // Lower case on purpose: the setup writes "Yes", so finding "yes" afterwards proves that the
    // entry was accepted as it stood and not written again.
    keldflt().KelEnvPut(0, "virtualscanner", "Setup", "yes");
    NativeDriver::SetScannerModel("virtualscanner", "VS-600 Duplex Sheetfed");
    EXPECT_TRUE(g_Observed.connectedDeviceWrites.empty());
    EXPECT_EQ(Entry("virtualscanner", "Setup"), "yes");

    NativeDriver::SetScannerModel("virtualscanner", "VS-1200 Duplex Production");
    // The count covers both calls. The first added nothing, so the single write comes from the
    // change of model.
    EXPECT_EQ(g_Observed.connectedDeviceWrites.size(), 1u);
    EXPECT_EQ(Entry("virtualscanner", "Model"), "VS-1200 Duplex Production");
    EXPECT_EQ(Entry("virtualscanner", "Setup"), "Yes");
}

// With no choice of how to find the scanner (the count fails, or is 0) the setup has nothing to do:
// no tag, no dialog, and the driver counts as set up.
class SetScannerModelChoiceCount : public SetScannerModelTest, public ::testing::WithParamInterface<int32_t> {};

// The answer of the hooked KelChoiceGetCount, kept here because that hook cannot capture the test
// parameter.
int32_t g_ChoiceCountAnswer = 0;

TEST_P(SetScannerModelChoiceCount, WithoutAChoiceTheSetupOnlyMarksTheDriver) {
    g_ChoiceCountAnswer = GetParam();
    native->KelChoiceGetCount = [](const KelDrvHandle* drv, int32_t tag, int32_t* count) {
        // Counts of other tags keep their real answers, so the scanner choice is the one thing the
        // test changes.
        if (tag != TAG_SCANNER_CHOICE) return g_Real.KelChoiceGetCount(drv, tag, count);
        *count = 0;
        return g_ChoiceCountAnswer;
    };
    Connect({"Kelvane;VS-600;SN-1"});
    NativeDriver::SetScannerModel("virtualscanner", "VS-600 Duplex Sheetfed");
    EXPECT_TRUE(g_Observed.connectedDeviceWrites.empty());
    EXPECT_EQ(g_Observed.configureDialogs, 0);
    EXPECT_EQ(Entry("virtualscanner", "Setup"), "Yes");
}

// 0 is a successful call that reports no choices, while the two error codes are failed calls. The
// outcome has to be the same for all three.
INSTANTIATE_TEST_SUITE_P(Answers, SetScannerModelChoiceCount,
                         ::testing::Values(0, int32_t{KelDflt::KEL_ERR_NOTFOUND}, int32_t{KelDflt::KEL_ERR_BADTAG}));

TEST_F(SetScannerModelTest, ADriverThatCannotBeLoadedLeavesTheSetupUnmarked) {
    EXPECT_THROW(NativeDriver::SetScannerModel("nosuchdriver", "X"), KelException);
    // The driver name is stored before the load fails and is not rolled back. The missing Setup
    // entry is what tells this state from a finished setup.
    EXPECT_EQ(Entry("Scanner", "Driver"), "nosuchdriver");
    EXPECT_EQ(Entry("nosuchdriver", "Setup"), "");
}

}  // namespace
}  // namespace Kelvane::Drivers
