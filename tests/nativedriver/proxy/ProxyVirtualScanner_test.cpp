// The proxy driving the virtual scanner through the real driver-chain library, as an application
// would: describe it, configure it through tags and choices, run stacks, pages and zones into its
// faults, show its dialogs, and carry its settings over to a fresh driver.
#include "proxy/Proxy.h"

#include <virtualscanner/virtualscanner_tags.h>
#include "binding/KelDflt.h"
#include "core/ChoiceCollection.h"
#include "core/ConfigurationDialogParameter.h"
#include "core/DrawingSurface.h"
#include "core/Exceptions.h"
#include "core/LoadTagParameters.h"
#include "core/SaveTagParameters.h"
#include "core/Tag.h"
#include "proxy/NativeDriverInformation.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace Kelvane::Drivers {
namespace {

// Drives a loaded scanner driver through the proxy from start to end, with no mock in between, so
// the checks rest on what the driver really answers. Each test gets its own folder with a
// configuration path and a device list, published through environment variables, and then opens a
// driver with Scanner(). The list therefore has to be written before the scanner is opened. Set
// and Get go through the proxy's tag access, and the tests use them to choose the model, the
// number of sheets, a paper jam or a dialog's answer before running a stack or showing a dialog.
class ProxyVirtualScanner : public ::testing::Test {
protected:
    // Runs once before the first test. The driver directory is put in place before the library is
    // initialised.
    static void SetUpTestSuite() {
        setenv("KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR, 1);
        KelDflt::Init();
    }

    void SetUp() override {
        // The final 1 overwrites an existing value. Without it the variable would keep pointing to
        // the folder of the test before.
        setenv("KELVANE_CONFIG", (folder / "keldflt.ini").c_str(), 1);
        WriteDevices({"Kelvane;VS-600;SN-0001"});
    }

    void WriteDevices(const std::vector<std::string>& devices) {
        // Opening the file empties it, so a second call replaces the list instead of adding to it.
        // The text is sure to be on disk only when the stream closes at the end of this method.
        std::ofstream file(folder / "devices.txt");
        file << "# vendor;model;serial\n";
        for (const std::string& device : devices) file << device << "\n";
        setenv(VS_DEVICES_ENVIRONMENT, (folder / "devices.txt").c_str(), 1);
    }

    std::unique_ptr<Proxy> Scanner() {
        auto proxy = std::make_unique<Proxy>("virtualscanner");
        proxy->Initialize("virtualscanner", KelObject{});
        return proxy;
    }

    template <class T>
    static void Set(Proxy& proxy, int32_t tag, T value) {
        proxy.SetTag(Tag<T>(Kelvane::TagId(tag), value));
    }
    // The cast throws std::bad_any_cast unless the tag holds exactly one int32_t, so this serves
    // single integer tags only.
    static int32_t Get(Proxy& proxy, int32_t tag) {
        return std::any_cast<int32_t>(proxy.GetTag(Kelvane::TagId(tag))->Value());
    }

    Testing::TempFolder folder;
};

TEST_F(ProxyVirtualScanner, DescribesItsModelsVersionAndConnectedDevices) {
    // Replaces the one-device list from SetUp before the driver is opened, so two devices must be
    // reported.
    WriteDevices({"Kelvane;VS-600;SN-0001", "Kelvane;VS-1200;SN-0042"});
    auto proxy = Scanner();
    const auto information = proxy->GetDriverInformation();
    EXPECT_EQ(information->Name(), "virtualscanner");
    EXPECT_TRUE(information->IsNativeDriver());
    EXPECT_TRUE(information->DriverVersion().has_value());
    EXPECT_GE(information->SupportedModels().size(), 3u);
    EXPECT_EQ(information->FullPath(), std::string(KELVANE_TEST_DRIVER_DIR) + "/keldrv_virtualscanner.so");
    const auto connected = proxy->GetConnectedScanners();
    ASSERT_TRUE(connected);
    ASSERT_EQ(connected->size(), 2u);
    // The second line of the list must be the second entry. Only the serial number is searched
    // for, which leaves the rest of the wording free.
    EXPECT_NE(connected->at(1).find("SN-0042"), std::string::npos);
}

TEST_F(ProxyVirtualScanner, TheColourModeDecidesTheSampleFormatAndItsChoices) {
    auto proxy = Scanner();
    // Only the colour mode is set. The 8 bits and the sample counts of 1 for grey and 3 for colour
    // have to follow from it.
    Set<int32_t>(*proxy, VS_TAG_COLOR_MODE, VS_COLOR_GRAY8);
    EXPECT_EQ(Get(*proxy, VS_TAG_BITS_PER_SAMPLE), 8);
    EXPECT_EQ(Get(*proxy, VS_TAG_SAMPLES_PER_PIXEL), 1);
    Set<int32_t>(*proxy, VS_TAG_COLOR_MODE, VS_COLOR_RGB24);
    EXPECT_EQ(Get(*proxy, VS_TAG_SAMPLES_PER_PIXEL), 3);

    const auto resolutions = proxy->GetTagChoice(Kelvane::TagId(VS_TAG_X_RESOLUTION));
    ASSERT_NE(resolutions, nullptr);
    EXPECT_FALSE(resolutions->Values().empty());

    // The tree: the allowed bits per sample depend on the colour mode.
    const auto bits = std::dynamic_pointer_cast<ChoiceCollection>(
        proxy->GetTagChoiceConfiguration(Kelvane::TagId(VS_TAG_BITS_PER_SAMPLE)));
    ASSERT_NE(bits, nullptr);
    ASSERT_FALSE(bits->Choices().empty());
    for (const auto& item : bits->Choices()) {
        // Asserted before front(), which must not be called on an empty container.
        ASSERT_FALSE(item->Conditions().empty());
        EXPECT_EQ(item->Conditions().front().Tag()->TagId(), Kelvane::TagId(VS_TAG_COLOR_MODE));
    }
}

TEST_F(ProxyVirtualScanner, ARefusedValueRaisesAndChangesNothing) {
    auto proxy = Scanner();
    // The value is read first rather than assumed, so the test does not depend on the driver's
    // default resolution.
    const int32_t before = Get(*proxy, VS_TAG_X_RESOLUTION);
    EXPECT_THROW(Set<int32_t>(*proxy, VS_TAG_X_RESOLUTION, 123), KelException);
    EXPECT_EQ(Get(*proxy, VS_TAG_X_RESOLUTION), before);
    EXPECT_FALSE(proxy->TagExists(Kelvane::TagId(0x7777)));
    EXPECT_TRUE(proxy->TagExists(Kelvane::TagId(VS_TAG_COLOR_MODE)));
}

TEST_F(ProxyVirtualScanner, RunsADuplexStackSideBySideUntilTheFeederIsEmpty) {
    auto proxy = Scanner();
    Set<int32_t>(*proxy, VS_TAG_MODEL_NUMBER, 1);  // the duplex model
    Set<int32_t>(*proxy, VS_TAG_DUPLEX, 1);
    // Two sheets with two sides each make the four pages expected below.
    Set<int32_t>(*proxy, VS_TAG_SHEET_COUNT, 2);
    proxy->StartStack(CommandId::StartStack);
    int32_t sides = 0;
    while (proxy->CheckPage(FeederType::Any) == StackPage::PageLoaded) {
        proxy->StartPage(CommandId::StartPage);
        proxy->StartZone(CommandId::StartZone);
        proxy->EndZone(CommandId::EndZone);
        proxy->EndPage(CommandId::EndPage);
        ++sides;
        // Stops the test if the feeder never runs empty, as the loop would otherwise not end.
        ASSERT_LE(sides, 4);
    }
    proxy->EndStack(CommandId::EndStack);
    EXPECT_EQ(sides, 4);
    EXPECT_EQ(proxy->CheckPage(FeederType::Any), StackPage::NoPage);
}

TEST_F(ProxyVirtualScanner, AnInducedJamRaisesWithTheDriversDescriptionAndClearsWhenReloaded) {
    auto proxy = Scanner();
    Set<int32_t>(*proxy, VS_TAG_SHEET_COUNT, 3);
    // The jam is set for sheet 2 of 3, so the first page must pass and the second StartPage must
    // raise.
    Set<int32_t>(*proxy, VS_TAG_JAM_AT_SHEET, 2);
    proxy->StartStack(CommandId::StartStack);
    proxy->StartPage(CommandId::StartPage);
    proxy->EndPage(CommandId::EndPage);
    try {
        proxy->StartPage(CommandId::StartPage);
        FAIL() << "no jam";
    } catch (const KelPaperJamException& e) {
        EXPECT_EQ(e.ErrCode(), KelDflt::KEL_ERR_JAM);
        EXPECT_EQ(e.Message(), "Paper jam.");
        ASSERT_TRUE(e.DriverDescription());
        // The driver's own description has to name the sheet, here 2, in addition to the general
        // message.
        EXPECT_NE(e.DriverDescription()->find('2'), std::string::npos) << *e.DriverDescription();
    }
    // The failed StartPage leaves the stack open, so it is ended here before a new one starts.
    proxy->EndStack(CommandId::EndStack);

    // Sets the jam back to 0 and loads one sheet. The same proxy must then run a stack without a
    // new driver being opened.
    Set<int32_t>(*proxy, VS_TAG_JAM_AT_SHEET, 0);
    Set<int32_t>(*proxy, VS_TAG_SHEET_COUNT, 1);
    proxy->StartStack(CommandId::StartStack);
    EXPECT_NO_THROW(proxy->StartPage(CommandId::StartPage));
    proxy->EndPage(CommandId::EndPage);
    proxy->EndStack(CommandId::EndStack);
}

TEST_F(ProxyVirtualScanner, TheAreaDialogPaintsThroughTheCallbackAndCanBeCancelled) {
    auto proxy = Scanner();
    ConfigurationDialogParameter area(DialogType::Area);
    int paints = 0;
    // Filled by the callback and checked after the dialog has closed, so they have to outlive the
    // call.
    Rectangle page, scanArea;
    area.SetAreaPreviewPaint([&](DrawingSurface& surface, const Rectangle& first, const Rectangle& second) {
        ++paints;
        page = first;
        scanArea = second;
        EXPECT_GT(surface.Width(), 0);
        surface.FillRectangle(Color::FromArgb(255, 0, 128, 255), second);
    });
    EXPECT_EQ(proxy->ShowSettingsDialog(area), DialogResult::OK);
    // The callback must have run exactly once, otherwise the rectangles compared below would mean
    // nothing.
    EXPECT_EQ(paints, 1);
    EXPECT_GT(page.Width(), 0);
    EXPECT_LE(scanArea.Width(), page.Width());

    // An answer of 1 makes the driver report Cancel, where the dialog above ended with OK.
    Set<int32_t>(*proxy, VS_TAG_DIALOG_ANSWER, 1);
    EXPECT_EQ(proxy->ShowSettingsDialog(ConfigurationDialogParameter(DialogType::Settings)), DialogResult::Cancel);
}

TEST_F(ProxyVirtualScanner, TheWholeTagSetIsSavedAndRestoredIntoAFreshDriver) {
    using Store = std::map<std::string, std::string>;
    // Stands outside the inner block, since the saving driver is destroyed there before the fresh
    // one is opened.
    Store store;
    {
        auto proxy = Scanner();
        Set<int32_t>(*proxy, VS_TAG_COLOR_MODE, VS_COLOR_GRAY8);
        Set<int32_t>(*proxy, VS_TAG_BRIGHTNESS, 25);
        Set<int32_t>(*proxy, VS_TAG_X_RESOLUTION, 200);
        proxy->TagSaveFileEx(
            SaveTagParameters([&store](const std::string& section, const std::string& tag, const std::string& value,
                                       const KelObject&) { store[section + "/" + tag] = value; }));
    }
    EXPECT_FALSE(store.empty());
    EXPECT_EQ(store.count("virtualscanner/Brightness"), 1u);

    auto fresh = Scanner();
    // Shows that the fresh driver starts with another brightness. Otherwise the check after the
    // restore could pass without anything having been restored.
    EXPECT_NE(Get(*fresh, VS_TAG_BRIGHTNESS), 25);
    fresh->TagRestoreFileEx(
        LoadTagParameters([&store](const std::string& section, const std::string& tag, const std::string&,
                                   std::optional<std::string>& value, const KelObject&) {
            const auto found = store.find(section + "/" + tag);
            // A tag that was not saved leaves the value empty, so the callback offers nothing for
            // it.
            if (found != store.end()) value = found->second;
        }));
    EXPECT_EQ(Get(*fresh, VS_TAG_BRIGHTNESS), 25);
    EXPECT_EQ(Get(*fresh, VS_TAG_COLOR_MODE), VS_COLOR_GRAY8);
    EXPECT_EQ(Get(*fresh, VS_TAG_X_RESOLUTION), 200);
}

}  // namespace
}  // namespace Kelvane::Drivers
