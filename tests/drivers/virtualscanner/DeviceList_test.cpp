// Connected devices through the real runtime: read from the file that KELVANE_VIRTUAL_DEVICES names,
// listed as the choices of TAG_CONNECTED_DEVICE by vendor, model and serial, followed when the file changes, and
// required for a stack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "virtualscanner/ScannerFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Rewrites or removes the device file and checks which devices the scanner then offers and whether
// a stack starts. Each change must be seen by the next list or stack without loading the scanner
// again. A device is known by its vendor, model and serial joined with spaces, and that same text
// is what the tag holds once a device is chosen.
class DeviceListTest : public virtualscanner::ScannerTest {};

TEST_F(DeviceListTest, ListsTheGoodLinesOfTheFileByVendorModelAndSerial) {
    WriteDevices(
        "# devices on the test bench\n"
        "\n"
        "  Acme ; Docu 500 ; A-17  \n"
        "Acme;Docu 500;A-18\r\n"
        "Acme;Docu 500\n"             // two fields
        "Acme;Docu 500;A-19;extra\n"  // four fields
        "Acme;;A-20\n"                // an empty field
        "Acme;Docu 500;A-17\n"        // listed already
        "Bee;Scan\x01;B-1\n"          // a control character
        "Bee;Flat;B-2");              // the last line without its line feed
    // Spaces around a field go but those inside stay, the carriage return is dropped, and a
    // repeated device keeps its first place.
    EXPECT_THAT(TextChoices(VS_TAG_CONNECTED_DEVICE),
                ElementsAre("Acme Docu 500 A-17", "Acme Docu 500 A-18", "Bee Flat B-2"));
}

TEST_F(DeviceListTest, ReadsAtMostSixtyFourDevices) {
    std::string many;
    // Every serial differs, so the six missing devices are cut by the limit and not as duplicates.
    for (int i = 0; i < 70; ++i) many += "Acme;Docu;" + std::to_string(i) + "\n";
    WriteDevices(many);
    EXPECT_EQ(TextChoices(VS_TAG_CONNECTED_DEVICE).size(), 64u);
}

TEST_F(DeviceListTest, FollowsTheFileWhenADeviceIsPluggedOrUnplugged) {
    // Nothing has been written by the test yet: this device comes from the fixture.
    EXPECT_THAT(TextChoices(VS_TAG_CONNECTED_DEVICE), ElementsAre("Kelvane VS Test SN-0001"));
    WriteDevices("Kelvane;VS Test;SN-0001\nKelvane;VS Test;SN-0002\n");
    EXPECT_THAT(TextChoices(VS_TAG_CONNECTED_DEVICE),
                ElementsAre("Kelvane VS Test SN-0001", "Kelvane VS Test SN-0002"));
    WriteDevices("");
    EXPECT_THAT(TextChoices(VS_TAG_CONNECTED_DEVICE), IsEmpty());
}

TEST_F(DeviceListTest, TheScannerIsChosenByItsConnectedDevice) {
    EXPECT_THAT(TextChoices(VS_TAG_SCANNER_CHOICE), ElementsAre(VS_SCANNER_CHOICE_CONNECTED_DEVICE));
}

TEST_F(DeviceListTest, AStackTakesTheFirstConnectedDeviceWhenNoneIsChosen) {
    // Reading the tag chooses nothing. The start of the stack makes the choice and stores it in
    // the tag.
    EXPECT_EQ(Text(VS_TAG_CONNECTED_DEVICE), "");
    EXPECT_EQ(ScanBatch(1).failure, 0);
    EXPECT_EQ(Text(VS_TAG_CONNECTED_DEVICE), "Kelvane VS Test SN-0001");
}

TEST_F(DeviceListTest, WithoutAConnectedDeviceAStackFailsWithNoDevice) {
    WriteDevices("# nothing plugged in\n");
    const Batch batch = ScanBatch();
    EXPECT_EQ(batch.failure, KEL_PACK_ERROR(KEL_ERR_NODEV, VS_DETAIL_NO_DEVICE));
    EXPECT_THAT(Description(batch.failure), HasSubstr(DevicesPath()));

    std::remove(DevicesPath().c_str());  // a missing file connects nothing either
    EXPECT_EQ(ScanBatch().failure, KEL_PACK_ERROR(KEL_ERR_NODEV, VS_DETAIL_NO_DEVICE));
}

TEST_F(DeviceListTest, AChosenDeviceThatWasUnpluggedFailsWithNoDevice) {
    WriteDevices("Kelvane;VS Test;SN-0001\nKelvane;VS Test;SN-0002\n");
    ASSERT_EQ(SetText(VS_TAG_CONNECTED_DEVICE, "Kelvane VS Test SN-0002"), 0);
    WriteDevices("Kelvane;VS Test;SN-0001\n");
    // SN-0001 is connected, but the scanner must not switch to it silently: an explicit choice is
    // kept and the stack fails.
    const Batch batch = ScanBatch();
    EXPECT_EQ(batch.failure, KEL_PACK_ERROR(KEL_ERR_NODEV, VS_DETAIL_DEVICE_GONE));
    EXPECT_EQ(Description(batch.failure), "The scanner Kelvane VS Test SN-0002 is not connected");

    WriteDevices("Kelvane;VS Test;SN-0002\n");  // plugged in again
    // The tag was not written again, so the failed stack has left the choice in place.
    EXPECT_EQ(ScanBatch(1).failure, 0);
}

TEST_F(DeviceListTest, WithoutTheVariableOneBuiltInDeviceIsConnected) {
    // Lives to the end of the test, so the variable stays unset for both the load and the scan.
    keldflt::ScopedEnv unset(VS_DEVICES_ENVIRONMENT, nullptr);
    LoadScanner();
    EXPECT_THAT(TextChoices(VS_TAG_CONNECTED_DEVICE), ElementsAre("Kelvane VS Virtual VS0000001"));
    EXPECT_EQ(ScanBatch(1).failure, 0);
}

}  // namespace
