// Driver information objects and their lazy values, through the recording fake of the seam.
#include "proxy/NativeDriverInformation.h"

#include "binding/KelDflt.h"
#include "core/Exceptions.h"
#include "proxy/ChoiceManager.h"
#include "support/FakeKelDflt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace Kelvane::Drivers {
namespace {

using ::testing::_;
using Testing::FakeKelDflt;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrEq;

class NativeDriverInformationTest : public ::testing::Test {
protected:
    NiceMock<FakeKelDflt> native;

    // Leaves the connected scanners at nullopt and passes no level, so both count as unknown and
    // the first read of either has to ask the driver.
    static NativeDriverInformation Described() {
        return NativeDriverInformation("scanner", "/drivers/keldrv_scanner.so", {"Model A", "Model B"}, std::nullopt,
                                       Version(1, 2, 3, 4), DriverType::Extended, true);
    }

    // The driver lists `device` as the only choice of tag 1537.
    void ConnectedDevice(const char* device) {
        // Answers the questions a text list is read with: type, count, flags, then length and text
        // of index 0. The pointer is captured as it is, so the device name must outlive the reads;
        // the tests pass literals.
        ON_CALL(native, KelTagGetType(_, TAG_CONNECTED_DEVICE, _)).WillByDefault([](auto, auto, int32_t* type) {
            *type = KelDflt::KELTAG_ASCII;
            return 0;
        });
        ON_CALL(native, KelChoiceGetCount(_, TAG_CONNECTED_DEVICE, _)).WillByDefault([](auto, auto, int32_t* count) {
            *count = 1;
            return 0;
        });
        ON_CALL(native, KelChoiceGetFlags(_, TAG_CONNECTED_DEVICE, _)).WillByDefault([](auto, auto, int32_t* flags) {
            *flags = ChoiceManager::KELCHOICEFLAG_LIST;
            return 0;
        });
        ON_CALL(native, KelChoiceGetAsciiLen(_, TAG_CONNECTED_DEVICE, 0, _))
            .WillByDefault([device](auto, auto, auto, int32_t* length) {
                *length = static_cast<int32_t>(std::strlen(device) + 1);
                return 0;
            });
        ON_CALL(native, KelChoiceGetAscii(_, TAG_CONNECTED_DEVICE, 0, _, _))
            .WillByDefault([device](auto, auto, auto, char* text, auto) {
                std::strcpy(text, device);
                return 0;
            });
    }
};

TEST_F(NativeDriverInformationTest, HoldsItsValuesAndLoadsNothingForKnownOnes) {
    EXPECT_CALL(native, KelDrvLoad(_, _, _, _)).Times(0);
    // Every lazy value is given here, the scanner list as well as the level 2 at the end, so no
    // read has a reason to load the driver.
    const NativeDriverInformation information("scanner", "/d/keldrv_scanner.so", {"A"}, std::vector<std::string>{"SN1"},
                                              std::nullopt, DriverType::Standard, true, 2);
    EXPECT_EQ(information.Name(), "scanner");
    EXPECT_EQ(information.FullPath(), "/d/keldrv_scanner.so");
    EXPECT_EQ(information.SupportedModels(), std::vector<std::string>{"A"});
    EXPECT_EQ(information.ConnectedScanners(), std::vector<std::string>{"SN1"});
    EXPECT_EQ(information.DriverLevel(), 2);
    EXPECT_EQ(information.DriverVersion(), std::nullopt);
    EXPECT_EQ(information.DriverType(), DriverType::Standard);
    EXPECT_EQ(information.DriverPlatform(), DriverPlatform::Bits64);
    EXPECT_TRUE(information.IsNativeDriver());
}

TEST_F(NativeDriverInformationTest, TheConnectedScannersAreFoundByLoadingTheDriverOnce) {
    ConnectedDevice("SN-0042");
    // At most once, since zero calls are fine as well.
    EXPECT_CALL(native, KeldfltInit()).Times(::testing::AtMost(1));
    // WillOnce makes a second load fail the test, so the repeated read below has to come from the
    // kept value. The action replaces the fake's default and therefore has to fill in the loaded
    // record itself.
    EXPECT_CALL(native, KelDrvLoad(0, _, _, 0)).WillOnce([](auto, const void* name, void* block, auto) {
        EXPECT_STREQ(static_cast<const char*>(name), "scanner");
        const KelDrvHandle record = FakeKelDflt::LoadedRecord();
        std::memcpy(block, &record, sizeof record);
        return 0;
    });
    EXPECT_CALL(native, KelDrvInitialize(_, _, _)).Times(0);  // loaded, not initialised
    EXPECT_CALL(native, KelDrvUnload(_));                     // and released again
    const NativeDriverInformation information = Described();
    EXPECT_EQ(information.ConnectedScanners(), std::vector<std::string>{"SN-0042"});
    EXPECT_EQ(information.ConnectedScanners(), std::vector<std::string>{"SN-0042"});
}

TEST_F(NativeDriverInformationTest, NotFoundMeansNoConnectedScannersAndIsNotAskedAgain) {
    // The answer "not found" is a result and not an error: it becomes nullopt and is remembered.
    // The second read would exceed the single expected load if it asked again.
    EXPECT_CALL(native, KelDrvLoad(_, _, _, _)).WillOnce(Return(KelDflt::KEL_ERR_NOTFOUND));
    const NativeDriverInformation information = Described();
    EXPECT_EQ(information.ConnectedScanners(), std::nullopt);
    EXPECT_EQ(information.ConnectedScanners(), std::nullopt);
}

TEST_F(NativeDriverInformationTest, OtherFailuresPassOnAndTheNextReadTriesAgain) {
    ConnectedDevice("SN1");
    // The first load fails with another error, which must reach the caller and must not be stored.
    // The second read then loads again and succeeds, which makes two loads in all.
    EXPECT_CALL(native, KelDrvLoad(_, _, _, _)).WillOnce(Return(KelDflt::KEL_ERR_UNSAFE_DRIVER)).WillOnce(Return(0));
    const NativeDriverInformation information = Described();
    EXPECT_THROW(information.ConnectedScanners(), KelException);
    EXPECT_EQ(information.ConnectedScanners(), std::vector<std::string>{"SN1"});
}

TEST_F(NativeDriverInformationTest, TheLevelIsFoundOnceAndFailuresLeaveItUnknown) {
    // Two answers for three reads: the failure is not kept, the level 1 is, and the last read must
    // be served without a third call.
    EXPECT_CALL(native, KelDrvGetLevel(_, _))
        .WillOnce(Return(KelDflt::KEL_ERR_NOFUNC))
        .WillOnce([](auto, int32_t* level) {
            *level = 1;
            return 0;
        });
    const NativeDriverInformation information = Described();
    EXPECT_THROW(information.DriverLevel(), KelException);
    EXPECT_EQ(information.DriverLevel(), 1);
    EXPECT_EQ(information.DriverLevel(), 1);
}

TEST_F(NativeDriverInformationTest, TwoThreadsReadingFirstLoadTheDriverOnce) {
    ConnectedDevice("SN1");
    // Exactly one load is allowed whichever thread comes first, so the other has to wait for the
    // result and share it instead of starting its own load.
    EXPECT_CALL(native, KelDrvLoad(_, _, _, _)).Times(1);
    const NativeDriverInformation information = Described();
    std::optional<std::vector<std::string>> seen;
    std::thread other([&] { seen = information.ConnectedScanners(); });
    const auto mine = information.ConnectedScanners();
    // The join comes before seen is read, because the other thread writes it without a lock.
    other.join();
    EXPECT_EQ(mine, std::vector<std::string>{"SN1"});
    EXPECT_EQ(seen, mine);
}

TEST_F(NativeDriverInformationTest, AClonesKnownValuesStayKnownButAKnownNoneListIsAskedAgain) {
    // Only the first load reports "not found"; later ones succeed. The original uses up the first,
    // so the clone's reads can load without failing.
    EXPECT_CALL(native, KelDrvLoad(_, _, _, _)).WillOnce(Return(KelDflt::KEL_ERR_NOTFOUND)).WillRepeatedly(Return(0));
    ON_CALL(native, KelDrvGetLevel(_, _)).WillByDefault([](auto, int32_t* level) {
        *level = 4;
        return 0;
    });
    // After the first read the original knows that it has no scanner list, but this is held as
    // nullopt. The clone cannot tell that from a list never asked for, so it loads the driver on
    // its own first read.
    const NativeDriverInformation information = Described();
    EXPECT_EQ(information.ConnectedScanners(), std::nullopt);
    const auto clone = information.Clone();
    EXPECT_EQ(clone->Name(), "scanner");
    EXPECT_EQ(clone->SupportedModels(), (std::vector<std::string>{"Model A", "Model B"}));
    EXPECT_EQ(clone->DriverVersion(), Version(1, 2, 3, 4));
    EXPECT_EQ(clone->DriverType(), DriverType::Extended);
    EXPECT_EQ(clone->ConnectedScanners(), std::nullopt);  // loads the driver again
    EXPECT_EQ(clone->DriverLevel(), 4);                   // unknown in the original too, so loaded
    ::testing::Mock::VerifyAndClearExpectations(&native);

    // The counterpart: the list and the level 3 are given at construction, so the clone takes them
    // over and neither read may load the driver.
    const NativeDriverInformation known("s", "", {}, std::vector<std::string>{"X"}, std::nullopt, DriverType::None,
                                        true, 3);
    // Set after the earlier expectations were verified and cleared, so the loads made by the first
    // half do not count against it.
    EXPECT_CALL(native, KelDrvLoad(_, _, _, _)).Times(0);
    const auto knownClone = known.Clone();
    EXPECT_EQ(knownClone->ConnectedScanners(), std::vector<std::string>{"X"});
    EXPECT_EQ(knownClone->DriverLevel(), 3);
}

}  // namespace
}  // namespace Kelvane::Drivers
