// The serial number of a USB scanner from its SANE name and a sysfs tree of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "UsbSerial.h"
#include "virtualscanner/ScannerFixture.h"

namespace {

using sanedriver::UsbAddressOf;
using sanedriver::UsbSerial;

// The two numbers after "libusb:" are read as decimal bus and device address, so leading zeros
// drop out: "003:012" gives {3, 12}. A name without that part, or with a bus that is no number,
// gives an empty result.
TEST(UsbAddress, ComesFromTheLibusbPartOfTheName) {
    EXPECT_EQ(UsbAddressOf("genesys:libusb:001:004"), (std::pair{1, 4}));
    EXPECT_EQ(UsbAddressOf("epsonds:libusb:003:012"), (std::pair{3, 12}));
    EXPECT_FALSE(UsbAddressOf("test:0"));
    EXPECT_FALSE(UsbAddressOf("airscan:e0:Office printer"));
    EXPECT_FALSE(UsbAddressOf("pixma:libusb:x:1"));
}

TEST(UsbSerial, IsTheSerialOfTheDeviceAtThatAddress) {
    const virtualscanner::TempDir root;
    // Each value file ends in a newline, and the expected "A9 77 01" has none: the lookup must
    // drop it but keep the inner spaces.
    const auto device = [&](const std::string& folder, int bus, int address, const char* serial) {
        const std::filesystem::path path = std::filesystem::path(root.File("bus/usb/devices")) / folder;
        std::filesystem::create_directories(path);
        std::ofstream(path / "busnum") << bus << "\n";
        std::ofstream(path / "devnum") << address << "\n";
        if (serial != nullptr) std::ofstream(path / "serial") << serial << "\n";
    };
    // Bus 1 occurs twice and so does address 4, so a lookup that compared only one of the two
    // numbers could return the wrong device.
    device("1-1", 1, 3, "X2LC004711");
    device("1-2", 1, 4, "A9 77 01");
    device("2-1", 2, 4, nullptr);
    EXPECT_EQ(UsbSerial(root.File(""), 1, 4), "A9 77 01");
    EXPECT_EQ(UsbSerial(root.File(""), 1, 3), "X2LC004711");
    EXPECT_EQ(UsbSerial(root.File(""), 2, 4), "");  // a device without a serial
    EXPECT_EQ(UsbSerial(root.File(""), 5, 1), "");  // no such device
    EXPECT_EQ(UsbSerial(root.File("missing"), 1, 4), "");
}

}  // namespace
