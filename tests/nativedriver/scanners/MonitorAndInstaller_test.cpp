// RegistryMonitor, STINativeMethods and ScanDriverInstaller through the recording fake of the seam.
#include "scanners/RegistryMonitor.h"
#include "scanners/ScanDriverInstaller.h"

#include "support/FakeKelDflt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace Kelvane::Drivers {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SaveArg;
using ::testing::SetArgPointee;
using ::testing::StrEq;
using Testing::FakeKelDflt;

// Tests the connected-scanner monitor and the driver installer against a fake native library whose
// expectations record each call. A monitor starts in its constructor, passes native callbacks on
// to the application's function and stops on Release or destruction. An installer obtains a handle
// when constructed, advances with DoInstallStep, exchanges texts and answers through tags, and
// gives the handle back in InstallDone or its destructor. The fixtures own the fake, so it
// outlives the objects under test and still sees the calls their destructors make. Expectations on
// a constructor's calls must therefore be set before the object is created.
constexpr int32_t Tag(ScannerInstallTags tag) { return static_cast<int32_t>(tag); }

class RegistryMonitorTest : public ::testing::Test {
protected:
    NiceMock<FakeKelDflt> native;
};

TEST_F(RegistryMonitorTest, ARefusedStartLeavesNoMonitorAndReleaseCallsNothing) {
    // Answer 0 means that the native side refused to start, so there is no handle to stop.
    EXPECT_CALL(native, KelConnectedScannerMonitorStart(_, _, 0xFFFFFFFFu, _)).WillOnce(Return(0));
    // Also covers the destructor: the monitor dies at the end of the test, before the fake
    // verifies its expectations.
    EXPECT_CALL(native, KelConnectedScannerMonitorStop(_)).Times(0);
    RegistryMonitor monitor([](intptr_t) {});
    EXPECT_FALSE(monitor.IsInisialized());
}

TEST_F(RegistryMonitorTest, ReleaseStopsOnceAndTheCallbackReachesTheApplicationWithZero) {
    KelConnectedScannerCallback callback = nullptr;
    intptr_t param = 0;
    EXPECT_CALL(native, KelConnectedScannerMonitorStart(_, _, 0xFFFFFFFFu, _))
        .WillOnce(DoAll(SetArgPointee<0>(intptr_t{41}), SaveArg<1>(&callback), SaveArg<3>(&param), Return(1)));
    intptr_t stopped = 0;
    // The handle is passed by pointer, so its value is copied during the call for the check below.
    EXPECT_CALL(native, KelConnectedScannerMonitorStop(_)).WillOnce([&](intptr_t* handle) { stopped = *handle; });
    std::vector<intptr_t> calls;
    RegistryMonitor monitor([&](intptr_t custom) { calls.push_back(custom); });
    ASSERT_TRUE(monitor.IsInisialized());
    callback(param);
    // The application receives 0, not the parameter that was given to the native library.
    EXPECT_EQ(calls, std::vector<intptr_t>{0});
    monitor.Release();
    EXPECT_FALSE(monitor.IsInisialized());
    EXPECT_EQ(stopped, 41);
    // A second stop, here or in the destructor, would exceed the WillOnce above.
    monitor.Release();  // nothing more
}

TEST_F(RegistryMonitorTest, AFailingCallbackRaisesNothingIntoTheNativeThreadAndCanStopItsMonitor) {
    KelConnectedScannerCallback callback = nullptr;
    intptr_t param = 0;
    ON_CALL(native, KelConnectedScannerMonitorStart(_, _, _, _))
        .WillByDefault(DoAll(SetArgPointee<0>(intptr_t{3}), SaveArg<1>(&callback), SaveArg<3>(&param), Return(1)));
    // Counts the Release made inside the callback; the destructor must not add another.
    EXPECT_CALL(native, KelConnectedScannerMonitorStop(_)).Times(1);
    // The function needs the monitor that it is itself passed to, so it goes through a pointer set
    // after construction. The callback must not fire before that.
    RegistryMonitor* self = nullptr;
    RegistryMonitor monitor([&](intptr_t) {
        self->Release();  // from inside: the callback stays alive until it returns
        throw std::runtime_error("refresh failed");
    });
    self = &monitor;
    callback(param);  // no exception leaves it
    EXPECT_FALSE(monitor.IsInisialized());
}

TEST(STINativeMethodsTest, AnswersANewEmptyList) { EXPECT_TRUE(STINativeMethods::GetVarnDriverNames().empty()); }

class ScanDriverInstallerTest : public ::testing::Test {
protected:
    ScanDriverInstallerTest() {
        // Every installer in these tests gets handle 9 unless a test says otherwise, which is why
        // the expectations name 9.
        ON_CALL(native, KelInstallDriverInit(_, _)).WillByDefault(DoAll(SetArgPointee<0>(int32_t{9}), Return(0)));
    }

    // The installation's text of `tag` is `text`, answered as the library does.
    void Text(ScannerInstallTags tag, std::string text) {
        ON_CALL(native, KelInstallDriverGetAscii(9, Tag(tag), _, _))
            .WillByDefault([text](int32_t, int32_t, char* buffer, int32_t size) {
                if (buffer != nullptr && size > 0) {
                    // One byte is kept for the terminator: "shown" into a size of 3 stores "sh".
                    // The answer is still the full length, 5, and a null buffer asks for the
                    // length alone.
                    const size_t copied = std::min(text.size(), static_cast<size_t>(size) - 1);
                    std::memcpy(buffer, text.data(), copied);
                    buffer[copied] = '\0';
                }
                return static_cast<int32_t>(text.size());
            });
    }

    NiceMock<FakeKelDflt> native;
};

TEST_F(ScanDriverInstallerTest, ARequestIsAnsweredBeforeItsKindIsReadAndGivesItsMessage) {
    // No action is given, so the fixture's default still runs and supplies handle 9.
    EXPECT_CALL(native, KelInstallDriverInit(_, StrEq("/packages/alpha")));
    ScanDriverInstaller installer("/packages/alpha");
    {
        // InSequence makes the order part of the test: after a step that answers 1, the request is
        // marked as answered before its kind is read.
        InSequence order;
        EXPECT_CALL(native, KelInstallDriverStep(9)).WillOnce(Return(1));
        EXPECT_CALL(native, KelInstallDriverSetLong(9, Tag(ScannerInstallTags::AnsweredTag), 1));
        EXPECT_CALL(native, KelInstallDriverGetLong(9, Tag(ScannerInstallTags::RequestTag), _))
            .WillOnce(DoAll(SetArgPointee<2>(int32_t{100}), Return(0)));
    }
    Text(ScannerInstallTags::YesNoMessage, "Install the driver?");
    Text(ScannerInstallTags::TitleTag, "Driver installation");
    EXPECT_TRUE(installer.DoInstallStep());
    EXPECT_EQ(installer.BreakReason(), ScannerInstallBreakReason::YesNoQuestion);
    EXPECT_EQ(installer.GetMessage(), "Install the driver?");
    EXPECT_EQ(installer.GetTitle(), "Driver installation");
}

struct StepCase {
    // The native answer, which is expected to come back unchanged as the break reason.
    int32_t step;
    // Whether DoInstallStep says that the installation goes on.
    bool more;
};

class StepAnswers : public ScanDriverInstallerTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepAnswers, AreTheBreakReasonAndNoMessage) {
    ScanDriverInstaller installer("p");
    EXPECT_CALL(native, KelInstallDriverStep(9)).WillOnce(Return(GetParam().step));
    // Just the answer 1 announces a request, so for these values no kind may be asked for.
    EXPECT_CALL(native, KelInstallDriverGetLong(_, _, _)).Times(0);
    EXPECT_EQ(installer.DoInstallStep(), GetParam().more);
    EXPECT_EQ(static_cast<int32_t>(installer.BreakReason()), GetParam().step);
    // Having no message is nullopt, which a caller can tell from an empty message.
    EXPECT_EQ(installer.GetMessage(), std::nullopt);
}

// A positive answer continues, while 0 and a negative one both end the loop; the break reason
// tells those two apart.
INSTANTIATE_TEST_SUITE_P(Steps, StepAnswers,
                         ::testing::Values(StepCase{5, true}, StepCase{0, false}, StepCase{-3, false}));

TEST_F(ScanDriverInstallerTest, MessagesBelongToTheirBreakReasons) {
    ScanDriverInstaller installer("p");
    Text(ScannerInstallTags::ShowMessage, "shown");
    Text(ScannerInstallTags::AskStringMessage, "asked");
    // Kinds 101 and 108 share one message tag and 102 has its own. Both texts are set beforehand,
    // so reading the wrong tag would give the other word.
    for (const auto& [kind, expected] : {std::pair{101, "shown"}, std::pair{108, "shown"}, std::pair{102, "asked"}}) {
        // A newer expectation is matched before older ones, so each round gets its own step and
        // kind although the earlier ones are used up.
        EXPECT_CALL(native, KelInstallDriverStep(9)).WillOnce(Return(1));
        EXPECT_CALL(native, KelInstallDriverGetLong(9, Tag(ScannerInstallTags::RequestTag), _))
            .WillOnce(DoAll(SetArgPointee<2>(int32_t{kind}), Return(0)));
        ASSERT_TRUE(installer.DoInstallStep());
        EXPECT_EQ(installer.GetMessage(), expected) << kind;
    }
}

TEST_F(ScanDriverInstallerTest, AnswersGoToTheirTags) {
    ScanDriverInstaller installer("p");
    {
        InSequence order;
        // A no is stored as 0 and then followed by the answered mark. A requested string sets its
        // own tag alone, since another SetLong call would exceed these expectations.
        EXPECT_CALL(native, KelInstallDriverSetLong(9, Tag(ScannerInstallTags::YesNoAnswer), 0));
        EXPECT_CALL(native, KelInstallDriverSetLong(9, Tag(ScannerInstallTags::AnsweredTag), 1));
        EXPECT_CALL(native, KelInstallDriverSetAscii(9, Tag(ScannerInstallTags::AskStringAnswer), StrEq("VS42")));
    }
    installer.SetYesNoAnswer(false);
    installer.SetRequestedString("VS42");
}

TEST_F(ScanDriverInstallerTest, TextsAreReadWithinOneTerminatedBuffer) {
    ScanDriverInstaller installer("p");
    std::vector<int32_t> lengths;
    const auto fill = [&](int32_t, int32_t, char* buffer, int32_t size) {
        // The call with a null buffer asks for the length, and 5000 is more than the installer is
        // willing to read.
        if (buffer == nullptr) return int32_t{5000};
        lengths.push_back(size);
        std::memset(buffer, 'x', static_cast<size_t>(size));  // a library that fills all and terminates nothing
        return int32_t{5000};
    };
    EXPECT_CALL(native, KelInstallDriverGetAscii(9, Tag(ScannerInstallTags::TitleTag), _, _)).WillRepeatedly(fill);
    // The buffer is capped at 1024 bytes with the last one kept for the terminator, which leaves
    // 1023 characters even when the library terminates nothing.
    EXPECT_EQ(installer.GetTitle(), std::string(1023, 'x'));
    // Being newer, this expectation takes over from the one above for the second read.
    EXPECT_CALL(native, KelInstallDriverGetAscii(9, Tag(ScannerInstallTags::TitleTag), _, _))
        .WillRepeatedly([&](int32_t, int32_t, char* buffer, int32_t size) {
            if (buffer != nullptr) lengths.push_back(size);
            return int32_t{-7};  // a failure, or a negative length
        });
    EXPECT_EQ(installer.GetTitle(), "");
    // The sizes offered in the two reads: the cap of 1024 for length 5000, and 1 for the answer
    // -7, which leaves room for a terminator and gives an empty title.
    EXPECT_EQ(lengths, (std::vector<int32_t>{1024, 1}));
}

struct DoneCase {
    int32_t answer;
    ScannerInstallBreakReason result;
};

class DoneAnswers : public ScanDriverInstallerTest, public ::testing::WithParamInterface<DoneCase> {};

TEST_P(DoneAnswers, GiveRestartOnlyForFifty) {
    ScanDriverInstaller installer("p");
    EXPECT_CALL(native, KelInstallDriverDone(9)).WillOnce(Return(GetParam().answer));
    EXPECT_EQ(installer.InstallDone(), GetParam().result);
}

// Just 50 asks for a restart. A cancel code gives None like a plain success, so InstallDone does
// not report it.
INSTANTIATE_TEST_SUITE_P(Answers, DoneAnswers,
                         ::testing::Values(DoneCase{50, ScannerInstallBreakReason::RestartRequired},
                                           DoneCase{0, ScannerInstallBreakReason::None},
                                           DoneCase{KEL_ERR_CANCEL, ScannerInstallBreakReason::None}));

TEST_F(ScanDriverInstallerTest, TheHandleIsReleasedExactlyOnceAndNotUsedAfterwards) {
    EXPECT_CALL(native, KelInstallDriverDone(9)).WillOnce(Return(0));
    {
        ScanDriverInstaller installer("p");
        EXPECT_EQ(installer.InstallDone(), ScannerInstallBreakReason::None);
        EXPECT_EQ(installer.InstallDone(), ScannerInstallBreakReason::None);  // no second release
        // After InstallDone the installer works with handle 0, so a late step gets an error from
        // the library and returns false without touching the ended installation.
        EXPECT_CALL(native, KelInstallDriverStep(0)).WillOnce(Return(KEL_ERR_HANDLE));
        EXPECT_FALSE(installer.DoInstallStep());
    }
    // Verifies the first half and clears its expectations, so that the next one counts from zero.
    // Defaults set with ON_CALL survive this, so the new installer still gets handle 9.
    testing::Mock::VerifyAndClearExpectations(&native);
    EXPECT_CALL(native, KelInstallDriverDone(9)).WillOnce(Return(0));
    { ScanDriverInstaller forgotten("p"); }  // destroyed without InstallDone: ended all the same
}

}  // namespace
}  // namespace Kelvane::Drivers
