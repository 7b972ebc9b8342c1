// NativeDriver over the real driver-chain library: the sample driver as the native chain and
// framework drivers behind it.
#include "proxy/NativeDriver.h"

#include "binding/KelDflt.h"
#include "core/Exceptions.h"
#include "core/BaseData.h"
#include "core/CustomCommand.h"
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
    // Commands and payloads are parallel lists: entry i of one belongs to entry i of the other.
    std::vector<CommandId> commands;
    std::vector<KelObject> payloads;
    std::optional<CommandId> failOn;
    // Keeps the thrown object alive, so a test can compare its address with that of the exception
    // it caught.
    std::exception_ptr raised;

protected:
    KelObject OnKelMain(CommandId commandId, const KelObject& payload) override {
        // Recorded before the failure check, so a command that fails is in the list too.
        commands.push_back(commandId);
        payloads.push_back(payload);
        // An empty failOn equals no command. Once set it stays set, so each further command of
        // that kind fails until the test resets it.
        if (failOn == commandId) {
            // The exception is stored first and thrown from the stored pointer. That makes the
            // object in flight and the one in raised the same, which the identity checks rely on.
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
// The replacement functions below capture nothing, so they reach the counters and the original
// functions through these globals.
NativeCounts g_Counts;
// The functions as they were before replacement. The replacements call through this copy; going
// through the replaced table would bring them back to themselves.
Native::KelDfltNative g_Original;

}  // namespace
}  // namespace Kelvane::Drivers

// The driver-chain library's default message handler, as driver modules use it.
extern "C" int32_t KelDrvDefaultProc(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2);

namespace Kelvane::Drivers {
namespace {

// A native driver that lives in this program and is loaded by its entry point.
int32_t MiniDriverEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    // Handles no message itself; whatever the library sends gets the default answer.
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

// Runs NativeDriver on the real library with three functions wrapped. Each wrapper notes what the
// tests ask about and then makes the original call, so the library's behaviour stays as it is.
class NativeDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR, 1); }

    void SetUp() override {
        // The counters are global and outlive a test, so each one starts by clearing them.
        g_Counts = {};
        g_Original = native.Original();
        native->KelDrvLoad = [](intptr_t root, const void* nameOrEntry, void* block, int32_t param) {
            // The name is compared only when param is 0. The order of the two conditions matters:
            // a driver may also be loaded by the address of a function, which strcmp must not read
            // as text.
            if (param == 0 && std::strcmp(static_cast<const char*>(nameOrEntry), "stubdrv") == 0) ++g_Counts.stubLoads;
            return g_Original.KelDrvLoad(root, nameOrEntry, block, param);
        };
        native->KelDrvLink = [](const KelDrvHandle* drv, const KelDrvHandle* next) {
            // Linking to a null successor is how the chain is taken apart, so that is what counts
            // as an unlink.
            if (next == nullptr) ++g_Counts.unlinks;
            return g_Original.KelDrvLink(drv, next);
        };
        native->KelDrvInitialize = [](const KelDrvHandle* drv, const char* name, int32_t param) {
            // Copied into a std::string, so the test can read it after the native call has
            // returned.
            g_Counts.initialisedAs = name;
            return g_Original.KelDrvInitialize(drv, name, param);
        };
    }

    // Protected, so a derived fixture can put further replacements into the same table.
    Native::ScopedNative<Native::KelDfltNative> native{keldflt()};
};

TEST_F(NativeDriverTest, IsDescribedByItsNativeDriver) {
    auto driver = std::make_shared<NativeDriver>("sampledrv");
    const auto information = driver->DriverInformation();
    EXPECT_EQ(information->Name(), "sampledrv");
    EXPECT_EQ(information->SupportedModels(), (std::vector<std::string>{"Sample Model A", "Sample Model B"}));
    driver->Initialize(KelObject{});
    // The name given to the native initialisation is the one the driver information reports.
    EXPECT_EQ(g_Counts.initialisedAs, "sampledrv");
}

TEST_F(NativeDriverTest, NamesTheTagsAsTheNativeDriverDoes) {
    auto driver = std::make_shared<NativeDriver>("sampledrv");
    driver->Initialize(KelObject{});
    EXPECT_EQ(driver->GetTagName(TagId(0x104)), "ModelName");
    EXPECT_EQ(driver->GetTagName(TagId(0x106)), "ColorBalance");
    // A tag number the native driver does not know raises an exception rather than giving a
    // made-up name.
    EXPECT_THROW(driver->GetTagName(TagId(0x7777)), KelNotSupportedTagException);
}

TEST_F(NativeDriverTest, ADriverFromAnEntryPointIsTheMiniDriver) {
    // No name is given here, only a function address, so the name checked below has to be found by
    // other means.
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
    // Two drivers are linked, yet the stub was loaded once: both sit behind the same one.
    EXPECT_EQ(g_Counts.stubLoads, 1);

    driver->Unlink(second);  // two linked: the native chain stays linked
    EXPECT_EQ(g_Counts.unlinks, 0);
    driver->Unlink(first);  // the last one: the native chain is unlinked
    EXPECT_EQ(g_Counts.unlinks, 1);

    driver->Link(first);
    // The stub outlives the unlinking of the last driver, so linking again needs no second load.
    EXPECT_EQ(g_Counts.stubLoads, 1);
}

TEST_F(NativeDriverTest, ListedCommandsAnswerNothingAndOthersTheBaseAnswer) {
    auto driver = std::make_shared<NativeDriver>("sampledrv");
    driver->Initialize(KelObject{});
    // The command succeeds but has no result to give, which shows as an empty KelObject.
    EXPECT_FALSE(driver->KelMain(CommandId::StartData, KelObject{}).has_value());
    const KelObject tag = driver->KelMain(CommandId::GetTag, KelObject{Kelvane::TagId(0x101)});
    ASSERT_TRUE(tag.has_value());
}

// The exception starts in a framework driver, has to pass through the native chain, and must come
// out as the same C++ object, not as a copy or a translation of an error code.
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
            // Rethrown inside the handler, so both references are valid at the moment their
            // addresses are compared.
            std::rethrow_exception(behind->raised);
        } catch (const KelPaperJamException& original) {
            EXPECT_EQ(&caught, &original);
        }
        EXPECT_EQ(caught.Message(), "jammed behind the stub");
    }
    // The stored failure was cleared: a later native failure is the native one.
    behind->failOn.reset();
    // This tag makes the sample driver fail on its next message. That failure is also a paper jam,
    // so the type alone cannot tell it from the earlier one.
    driver->SetTag(std::make_shared<Tag<int32_t>>(Kelvane::TagId(0x7F0), 1));
    try {
        driver->KelMain(CommandId::StartData, KelObject{});
        FAIL() << "nothing raised";
    } catch (const KelPaperJamException& e) {
        // The description is what separates the two jams: this text comes from the sample driver,
        // whereas the stored failure said "jammed behind the stub".
        EXPECT_EQ(e.DriverDescription(), "Paper jammed in the sample transport");
    }
}

TEST_F(NativeDriverTest, AFailureBehindTheStubAtTheEndOfAPageIsRaisedAsItselfAndCleared) {
    auto driver = std::make_shared<NativeDriver>("sampledrv");
    auto behind = std::make_shared<RecordingDriver>();
    driver->Link(behind);
    driver->Initialize(KelObject{});
    // Stack and page have to be open first, so that there is a page for EndPage to end.
    driver->KelMain(CommandId::StartStack, KelObject{});
    driver->KelMain(CommandId::StartPage, KelObject{});
    behind->failOn = CommandId::EndPage;
    // Set in the handler and checked after it. Null means that nothing was caught; once the
    // handler is left, the pointer is only compared and never followed.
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
    // Each command reached the driver behind exactly once, including the EndPage that failed.
    EXPECT_EQ(behind->commands,
              (std::vector<CommandId>{CommandId::StartStack, CommandId::StartPage, CommandId::EndPage}));
    // The page was ended all the same and the stored failure is gone: the stack ends cleanly.
    behind->failOn.reset();
    // An exception here would mean that the page still counted as open or that the old failure was
    // raised a second time.
    EXPECT_NO_THROW(driver->KelMain(CommandId::EndStack, KelObject{}));
}

// ---- Failures behind the stub, whichever way the chain was entered -----------------------------

// The native chain, on the path under test, sends a start of page on to the stub driver (as a
// native driver passes a message on); the framework driver behind the stub fails on it.
const KelDrvHandle* g_StubHandle = nullptr;
// Off while a fixture sets itself up, so linking, initialising and opening work normally; the test
// turns it on just before the call it examines.
bool g_PassOnToStub = false;

// It has to use the original send. Through the replaced one, which calls this function while the
// flag is on, it would call itself without end.
int32_t PassStartPageToStub() { return g_Original.KelDrvSend(g_StubHandle, KEL_DRV_START_PAGE, 0, 0); }

// One way into the native chain: a name for the test output and the call that takes it.
struct ChainEntry {
    const char* name;
    std::function<void(NativeDriver&)> call;
    // GoogleTest finds this function by argument lookup and prints the name instead of the raw
    // bytes of the struct.
    friend void PrintTo(const ChainEntry& entry, std::ostream* out) { *out << entry.name; }
};

// Lets the native chain send a start of page to the stub in the middle of some other call, so that
// the driver behind it fails there. Each parameter is a different NativeDriver method through
// which the chain is entered.
class NativeDriverChainEntry : public NativeDriverTest, public ::testing::WithParamInterface<ChainEntry> {
protected:
    void SetUp() override {
        // The base must go first: it fills g_Original, which the replacements below call, and it
        // would otherwise overwrite the link function set here.
        NativeDriverTest::SetUp();
        g_StubHandle = nullptr;
        g_PassOnToStub = false;
        // Takes the place of the counting version from the base fixture, so unlinks are not
        // counted in these tests.
        native->KelDrvLink = [](const KelDrvHandle* drv, const KelDrvHandle* next) {
            // The successor handed over at linking is the stub. Unlinking passes null, which is
            // skipped so that the handle is kept.
            if (next != nullptr) g_StubHandle = next;
            return g_Original.KelDrvLink(drv, next);
        };
        native->KelDrvSend = [](const KelDrvHandle* drv, int32_t msg, intptr_t param1, intptr_t param2) {
            // With the flag on, the message itself is not delivered; the start of page goes to the
            // stub in its place, and its return code becomes the result of the call.
            return g_PassOnToStub ? PassStartPageToStub() : g_Original.KelDrvSend(drv, msg, param1, param2);
        };
        // Replaced as well, so that a method which sets a tag's length rather than sending a
        // message also leads to the stub.
        native->KelTagSetLength = [](const KelDrvHandle* drv, int32_t tag, int32_t length) {
            return g_PassOnToStub ? PassStartPageToStub() : g_Original.KelTagSetLength(drv, tag, length);
        };
        driver->Link(behind);
        driver->Initialize(KelObject{});
        for (const CommandId open : {CommandId::StartStack, CommandId::StartPage, CommandId::StartZone})
            driver->KelMain(open, KelObject{});
        // Set only after the loop above, which itself sends a StartPage that has to succeed.
        behind->failOn = CommandId::StartPage;
        // The replaced functions send to this handle, so no test may go on without one.
        ASSERT_NE(g_StubHandle, nullptr);
    }

    std::shared_ptr<NativeDriver> driver = std::make_shared<NativeDriver>("sampledrv");
    std::shared_ptr<RecordingDriver> behind = std::make_shared<RecordingDriver>();
};

TEST_P(NativeDriverChainEntry, RaisesTheVeryObjectAndForgetsItAfterwards) {
    g_PassOnToStub = true;
    const KelException* caughtAddress = nullptr;
    try {
        // The called method did nothing wrong itself: the failure comes from the start of page
        // that the chain passes to the stub.
        GetParam().call(*driver);
    } catch (const KelPaperJamException& caught) {
        caughtAddress = &caught;
        try {
            std::rethrow_exception(behind->raised);
        } catch (const KelPaperJamException& original) {
            EXPECT_EQ(caughtAddress, &original);
        }
    }
    ASSERT_NE(caughtAddress, nullptr) << "the failure behind the stub was not raised as itself";

    // An unrelated failure later is its own: writing a tag the driver does not have.
    g_PassOnToStub = false;
    // Both causes of the first failure are switched off, so a jam seen from here on could only be
    // a leftover.
    behind->failOn.reset();
    try {
        driver->SetTag(std::make_shared<Tag<int32_t>>(Kelvane::TagId(0x7FE), 1));
        FAIL() << "writing an unknown tag raised nothing";
    } catch (const KelException& e) {
        // A KelPaperJamException would be the stored object raised again.
        EXPECT_EQ(dynamic_cast<const KelPaperJamException*>(&e), nullptr) << "the stale failure came back";
        // The code is compared too, which also catches a jam that arrives as a plain KelException.
        EXPECT_NE(e.ErrCode(), KelPaperJamException("").ErrCode());
    }
}

// The last lambda builds the test names, such as
// EveryWayIn/NativeDriverChainEntry.RaisesTheVeryObjectAndForgetsItAfterwards/PutData. Names must
// therefore be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryWayIn, NativeDriverChainEntry,
    ::testing::Values(
        ChainEntry{"PutData",
                   [](NativeDriver& d) {
                       d.PutData(std::make_shared<BaseData>(std::vector<uint8_t>{1, 2, 3}));
                   }},
        ChainEntry{"SetTag",
                   [](NativeDriver& d) { d.SetTag(std::make_shared<Tag<int32_t>>(Kelvane::TagId(0x101), 300)); }},
        ChainEntry{"ForwardTags", [](NativeDriver& d) { d.ForwardTags(); }},
        ChainEntry{"CustomCommand", [](NativeDriver& d) { d.CustomCommand(Kelvane::CustomCommand(0x7000, 1, 2)); }},
        ChainEntry{"KelMain", [](NativeDriver& d) { d.KelMain(CommandId::StartData, KelObject{}); }}),
    [](const ::testing::TestParamInfo<ChainEntry>& entry) { return std::string(entry.param.name); });

// ---- Payloads and missing information ---------------------------------------------------------

TEST_F(NativeDriverTest, PayloadsOfTheWrongTypeRaiseKelInvalidTypeException) {
    auto driver = std::make_shared<NativeDriver>("sampledrv");
    driver->Initialize(KelObject{});
    // The number itself is a valid tag, but the payload has to be a TagId; a bare int32_t is not
    // converted.
    EXPECT_THROW(driver->KelMain(CommandId::SetTagDefault, KelObject{int32_t{0x101}}), KelInvalidTypeException);
    EXPECT_THROW(driver->KelMain(CommandId::AutomaticPipe, KelObject{std::string("tags")}), KelInvalidTypeException);
    // An empty payload is refused here, although StartData and others accept one.
    EXPECT_THROW(driver->KelMain(CommandId::AutomaticPipe, KelObject{}), KelInvalidTypeException);
}

TEST_F(NativeDriverTest, ANullTagInTheAutomaticPipeListIsAnArgumentError) {
    auto driver = std::make_shared<NativeDriver>("sampledrv");
    // The list has the right type and its first entry is valid, so the null second entry alone
    // causes the error. The driver is not initialised, so the check does not depend on that.
    const std::vector<std::shared_ptr<ITag>> tags{std::make_shared<Tag<int32_t>>(Kelvane::TagId(0x102), 1), nullptr};
    EXPECT_THROW(driver->KelMain(CommandId::AutomaticPipe, KelObject{tags}), ArgumentNullError);
}

TEST_F(NativeDriverTest, ADriverWithoutInformationIsInitialisedWithTheNameItWasLoadedBy) {
    auto driver = std::make_shared<NativeDriver>("sampledrv");
    // With the information removed, the load name is the remaining source for the name given to
    // the native initialisation.
    driver->SetDriverInformation(nullptr);
    driver->Initialize(KelObject{});
    EXPECT_EQ(g_Counts.initialisedAs, "sampledrv");
}

// ---- What reaches the drivers behind the stub ---------------------------------------------------

// A native driver with a framework driver behind it, initialised, with a stack, page and zone open.
class NativeDriverBehind : public NativeDriverTest {
protected:
    // Links and initialises only. The stack, page and zone are opened when a test calls OpenZone,
    // so a test can also look at the state before that.
    void SetUp() override {
        NativeDriverTest::SetUp();
        driver->Link(behind);
        driver->Initialize(KelObject{});
    }
    void OpenZone() {
        for (const CommandId open : {CommandId::StartStack, CommandId::StartPage, CommandId::StartZone})
            driver->KelMain(open, KelObject{});
        // The three opening commands were recorded as well; dropping them leaves just what the
        // test itself causes.
        behind->commands.clear();
        behind->payloads.clear();
    }

    std::shared_ptr<NativeDriver> driver = std::make_shared<NativeDriver>("sampledrv");
    std::shared_ptr<RecordingDriver> behind = std::make_shared<RecordingDriver>();
};

TEST_F(NativeDriverBehind, DataPassedOnInPlaceArrivesAsTheSameObject) {
    OpenZone();
    auto data = std::make_shared<BaseData>(std::vector<uint8_t>{1, 2, 3, 4, 5});
    EXPECT_TRUE(driver->PutData(data));
    ASSERT_EQ(behind->commands, std::vector<CommandId>{CommandId::Data});
    // The cast asks for the interface pointer, since std::any gives back only the exact type that
    // was stored.
    const auto arrived = std::any_cast<std::shared_ptr<IData>>(behind->payloads.front());
    // Comparing shared pointers compares addresses, so equal bytes in a copy would not pass.
    EXPECT_EQ(arrived, data);
    // All five bytes count as passed on, which matches the size of the vector above.
    EXPECT_EQ(arrived->PassedDataSize(), 5u);
}

TEST_F(NativeDriverBehind, ForwardedTagsTravelTheChainOnlyWithAZoneOpen) {
    // Without an open zone the call is refused. The same call succeeds after OpenZone, so the zone
    // makes the difference.
    EXPECT_THROW(driver->ForwardTags(), ArgumentError);
    OpenZone();
    driver->ForwardTags();
    EXPECT_EQ(behind->commands, std::vector<CommandId>{CommandId::ForwardTags});
}

// Messages that reach the stub while a custom command runs arrive as that custom command; after it,
// under their own number.
TEST_F(NativeDriverBehind, ACustomCommandArrivesAsACustomCommandAndEndsWithIt) {
    // One parameter is negative, to show that the sign survives the way through the native chain.
    driver->CustomCommand(Kelvane::CustomCommand(0x7123, 11, -12));
    ASSERT_EQ(behind->commands, std::vector<CommandId>{CommandId::CustomCommand});
    EXPECT_EQ(std::any_cast<Kelvane::CustomCommand>(behind->payloads.front()), Kelvane::CustomCommand(0x7123, 11, -12));

    behind->commands.clear();
    // Ordinary commands follow, to show that the custom command's number no longer marks what
    // reaches the stub.
    driver->KelMain(CommandId::StartStack, KelObject{});
    driver->KelMain(CommandId::EndStack, KelObject{});
    EXPECT_EQ(behind->commands, (std::vector<CommandId>{CommandId::StartStack, CommandId::EndStack}));
}

TEST_F(NativeDriverBehind, TheSetTagDefaultCommandResetsTheNativeTag) {
    constexpr int32_t kBrightness = 0x102;
    driver->SetTag(std::make_shared<Tag<int32_t>>(Kelvane::TagId(kBrightness), 40));
    EXPECT_FALSE(driver->KelMain(CommandId::SetTagDefault, KelObject{Kelvane::TagId(kBrightness)}).has_value());
    const auto current = std::dynamic_pointer_cast<Tag<int32_t>>(driver->GetTag(Kelvane::TagId(kBrightness)));
    const auto byDefault = std::dynamic_pointer_cast<Tag<int32_t>>(driver->GetDefaultTag(Kelvane::TagId(kBrightness)));
    ASSERT_NE(current, nullptr);
    ASSERT_NE(byDefault, nullptr);
    // The test compares with the default the driver reports, so it does not depend on a fixed
    // number.
    EXPECT_EQ(current->TypedValues(), byDefault->TypedValues());
    // Guards the comparison above: had the write of 40 never been undone, or were 40 the default,
    // this would fail.
    EXPECT_NE(current->TypedValues(), std::vector<int32_t>{40});
}

}  // namespace
}  // namespace Kelvane::Drivers
