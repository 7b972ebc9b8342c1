// The proxy's loading, linking, pipeline commands, dialogs and driver information, through the
// recording fake of the native seam.
#include "proxy/Proxy.h"

#include "binding/KelDflt.h"
#include "core/BaseData.h"
#include "core/Exceptions.h"
#include "proxy/NativeDriverInformation.h"
#include "ProxyTestSupport.h"
#include "support/ResultCodes.h"
#include "support/TempFolder.h"

#include <dlfcn.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <utility>

namespace Kelvane::Drivers {
namespace {

using Kelvane::Testing::Packed;
using Kelvane::Testing::Plain;
using ::testing::_;
using ::testing::Eq;
using ::testing::InSequence;
using ::testing::IsNull;
using ::testing::NotNull;
using Testing::ProxyOverFake;
using ::testing::Return;
using ::testing::StrEq;

class ProxyTest : public ProxyOverFake {};

// ---- Initialisation ---------------------------------------------------------------------------

struct InitCase {
    // It becomes the suffix of the test's name through the generator lambda below, so it has to be
    // unique in the table and hold only letters, digits and underscores, as GoogleTest demands.
    const char* name;
    KelObject param;
    // The third argument expected at the native call after conversion: an absent parameter becomes
    // 0 and the text "-12" is parsed to -12.
    int32_t sent;
};

class ProxyInitialize : public ProxyTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(ProxyInitialize, SendsTheNameAndTheParameterAsA32BitNumber) {
    EXPECT_CALL(native, KelDrvInitialize(Eq(Root()), StrEq("scanner"), GetParam().sent));
    proxy->Initialize("scanner", GetParam().param);
}

INSTANTIATE_TEST_SUITE_P(Params, ProxyInitialize,
                         ::testing::Values(InitCase{"absent", KelObject{}, 0},
                                           InitCase{"number", KelObject{int32_t{7}}, 7},
                                           InitCase{"text", KelObject{std::string("-12")}, -12}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ProxyTest, AnInitialisationParameterThatIsNoNumberFailsBeforeAnyNativeCall) {
    EXPECT_CALL(native, KelDrvInitialize(_, _, _)).Times(0);
    // A partial parse that stops at the "a" and gives 12 is not accepted, and the next line shows
    // that 1.5 is not cut down to 1 either.
    EXPECT_THROW(proxy->Initialize("scanner", KelObject{std::string("12a")}), ConversionError);
    EXPECT_THROW(proxy->Initialize("scanner", KelObject{1.5}), ConversionError);
}

// ---- Links, starts and ends -------------------------------------------------------------------

TEST_F(ProxyTest, LinksTheLowestDriverButUnlinksTheRoot) {
    // The returned record is not needed: with the page opened below it, the stack is no longer the
    // lowest driver, and it must not be the one that gets linked.
    Open(CommandId::StartStack);
    const KelDrvHandle* page = Open(CommandId::StartPage);
    const std::unique_ptr<KelDriverHandle> next = KelDriverHandle::Create("next");
    const KelDrvHandle* nextRecord = next->Use();
    // Both calls go to the same native function, so the sequence pins which comes first. The null
    // second argument of the later call is what makes it an unlink, and it goes to the root
    // although the page is still open.
    InSequence order;
    EXPECT_CALL(native, KelDrvLink(Eq(page), Eq(nextRecord)));
    EXPECT_CALL(native, KelDrvLink(Eq(Root()), IsNull()));
    proxy->Link(*next);
    proxy->Unlink();
}

TEST_F(ProxyTest, EachStartOpensItsSubdriverThroughItsParent) {
    const KelDrvHandle* stack = Open(CommandId::StartStack);
    // An assertion that stops the test, because with a null record the matcher below would only
    // compare null with null and prove nothing about the parent.
    ASSERT_NE(stack, nullptr);
    EXPECT_CALL(native, KelDrvSend(Eq(stack), KEL_DRV_START_PAGE, 0, _));
    proxy->StartPage(CommandId::StartPage);
    ::testing::Mock::VerifyAndClearExpectations(&native);

    // The page expectation was cleared just above. Once a mock method has an expectation, gMock
    // reports calls that match none, so the leftover one could reject the messages sent while the
    // zone opens.
    const KelDrvHandle* zone = Open(CommandId::StartZone);
    // The zone is now the lowest driver; the end of the zone goes to it and only frees its block.
    InSequence order;
    EXPECT_CALL(native, KelDrvSend(Eq(zone), KEL_DRV_END_ZONE, 0, 0));
    EXPECT_CALL(native, KelDrvUnload(Eq(static_cast<const void*>(zone)))).Times(0);
    EXPECT_CALL(native, KelMemFreePtr(Eq(static_cast<const void*>(zone))));
    proxy->EndZone(CommandId::EndZone);
}

TEST_F(ProxyTest, EndsWithoutTheirSubdriverSendNothing) {
    // A missing level is no error for an end: all three return quietly without a native message.
    // Starts and forwarded tags behave differently and raise an ArgumentError when their parent is
    // missing.
    EXPECT_CALL(native, KelDrvSend(_, _, _, _)).Times(0);
    proxy->EndZone(CommandId::EndZone);
    proxy->EndPage(CommandId::EndPage);
    proxy->EndStack(CommandId::EndStack);
}

TEST_F(ProxyTest, AFailedEndStillClosesTheSubdriverAndIsExplainedByTheRoot) {
    Open(CommandId::StartStack);
    const KelDrvHandle* page = Open(CommandId::StartPage);
    // The jam is packed with the number 3, and the whole packed value is expected again at the
    // text lookup. The exception class follows from the code inside it: a jam packed with 2 gives
    // the same class in the Send test.
    const int32_t jam = Packed(KelDflt::KEL_ERR_JAM, 3);
    EXPECT_CALL(native, KelDrvSend(Eq(page), KEL_DRV_END_PAGE, 0, 0)).WillOnce(Return(jam));
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, Eq(Root()), jam, _, _));
    // The block is freed although the end message failed. If the failure were raised before the
    // cleanup, the page would stay open and a later end would be sent to it again.
    EXPECT_CALL(native, KelMemFreePtr(Eq(static_cast<const void*>(page))));
    EXPECT_THROW(proxy->EndPage(CommandId::EndPage), KelPaperJamException);

    // gMock tries the newest matching expectation first, so this one overrides the earlier
    // END_PAGE expectation. The second EndPage finds no page any more and therefore neither sends
    // nor raises.
    EXPECT_CALL(native, KelDrvSend(_, KEL_DRV_END_PAGE, _, _)).Times(0);
    proxy->EndPage(CommandId::EndPage);
}

TEST_F(ProxyTest, SendGoesToTheRootAndAnswersItsCodeOrRaisesWithTheRootsTexts) {
    Open(CommandId::StartStack);  // a custom message still goes to the root
    // The code 5 is handed back as the answer, while the packed jam further down becomes an
    // exception, so callers of Send see only codes that are not raised.
    EXPECT_CALL(native, KelDrvSend(Eq(Root()), 0x7123, 11, -12)).WillOnce(Return(5));
    EXPECT_EQ(proxy->Send(0x7123, 11, -12), 5);

    const int32_t jam = Packed(KelDflt::KEL_ERR_JAM, 2);
    EXPECT_CALL(native, KelDrvSend(Eq(Root()), 0x7124, 0, 0)).WillOnce(Return(jam));
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, Eq(Root()), jam, _, _));
    EXPECT_THROW(proxy->Send(0x7124, 0, 0), KelPaperJamException);
}

struct MissingParentCase {
    const char* name;
    // A std::function lets one table hold different commands; each is run on the fixture's proxy,
    // in which no level has been opened.
    std::function<void(Proxy&)> command;
};

class ProxyMissingParent : public ProxyTest, public ::testing::WithParamInterface<MissingParentCase> {};

TEST_P(ProxyMissingParent, FailsWithAnArgumentErrorAndSendsNothing) {
    // Forbidding the allocation as well pins the order inside a start: the parent is checked
    // before memory is taken for the new subdriver, so a refused start leaves nothing to free.
    EXPECT_CALL(native, KelMemAllocPtr(_, _)).Times(0);
    EXPECT_CALL(native, KelDrvSend(_, _, _, _)).Times(0);
    EXPECT_THROW(GetParam().command(*proxy), ArgumentError);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ProxyMissingParent,
    ::testing::Values(MissingParentCase{"PageWithoutStack", [](Proxy& p) { p.StartPage(CommandId::StartPage); }},
                      MissingParentCase{"ZoneWithoutPage", [](Proxy& p) { p.StartZone(CommandId::StartZone); }},
                      MissingParentCase{"TagsWithoutZone", [](Proxy& p) { p.ForwardTags(CommandId::ForwardTags); }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ProxyTest, AFailedStartLeavesTheLevelsAsTheyWere) {
    Open(CommandId::StartStack);
    const KelDrvHandle* page = Open(CommandId::StartPage);
    // The zone start is sent to its parent, the page, and fails there with a packed out-of-memory
    // code, after the proxy has already begun the new level.
    EXPECT_CALL(native, KelDrvSend(Eq(page), KEL_DRV_START_ZONE, 0, _))
        .WillOnce(Return(Packed(KelDflt::KEL_ERR_NOMEM)));
    EXPECT_THROW(proxy->StartZone(CommandId::StartZone), KelException);

    // Forwarding tags needs an open zone, so the ArgumentError here shows that the failed zone was
    // not kept as a level.
    EXPECT_THROW(proxy->ForwardTags(CommandId::ForwardTags), ArgumentError);
    EXPECT_CALL(native, KelDrvSend(Eq(page), KEL_DRV_START_DATA, 0, 0));  // the page is still the lowest driver
    proxy->StartData(CommandId::StartData);
}

TEST_F(ProxyTest, ForwardedTagsGoToTheZoneAndAreExplainedByIt) {
    const KelDrvHandle* zone = OpenZone();
    const int32_t failure = Packed(KelDflt::KEL_ERR_PARAM, 1);
    EXPECT_CALL(native, KelDrvSend(Eq(zone), KEL_DRV_FORWARD_TAGS, 0, 0)).WillOnce(Return(failure));
    // The zone itself is asked for the error text here, unlike a failed end or a failed Send,
    // where the root is asked. The failing code is passed on in its packed form.
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, Eq(zone), failure, _, _));
    EXPECT_THROW(proxy->ForwardTags(CommandId::ForwardTags), KelException);
}

// ---- Data -------------------------------------------------------------------------------------

struct DataAnswerCase {
    const char* name;
    int32_t answer;
    // Only looked at when `raises` is false; for the raising cases its value has no meaning.
    bool result;
    bool raises;
};

class ProxyPutDataAnswer : public ProxyTest, public ::testing::WithParamInterface<DataAnswerCase> {};

TEST_P(ProxyPutDataAnswer, TurnsOnlyThePackedEndOfZoneIntoFalse) {
    const KelDrvHandle* zone = OpenZone();
    auto data = std::make_shared<BaseData>(16);
    // With no passed index or size set, the whole buffer goes out: the length 16 and the address
    // of its first byte, carried as an integer because the message parameters are plain numbers.
    EXPECT_CALL(native, KelDrvSend(Eq(zone), KEL_DRV_DATA, 16, reinterpret_cast<intptr_t>(data->Buffer().data())))
        .WillOnce(Return(GetParam().answer));
    if (GetParam().raises) {
        EXPECT_THROW(proxy->PutData(data), KelException);
    } else {
        EXPECT_EQ(proxy->PutData(data), GetParam().result);
    }
}

// The same end-of-zone code appears packed and plain. Packed, it is the normal sign that the zone
// wants no more data and gives false; plain, it is raised like any other failure.
INSTANTIATE_TEST_SUITE_P(
    Answers, ProxyPutDataAnswer,
    ::testing::Values(DataAnswerCase{"Success", 0, true, false},
                      DataAnswerCase{"PackedEndOfZone", Packed(KelDflt::KEL_ERR_ENDZONE, 2), false, false},
                      DataAnswerCase{"PlainEndOfZone", Plain(KelDflt::KEL_ERR_ENDZONE), false, true},
                      DataAnswerCase{"OtherFailure", Packed(KelDflt::KEL_ERR_JAM), false, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ProxyTest, PutDataSendsThePassedPartOfTheBuffer) {
    auto data = std::make_shared<BaseData>(100);
    // The part starts 10 bytes into the buffer and is 30 bytes long, so the message carries the
    // address of byte 10 and the length 30, not the 90 bytes left. With no level open, the root is
    // the lowest driver and receives it.
    data->SetPassedIndex(10);
    data->SetPassedDataSize(30);
    EXPECT_CALL(native, KelDrvSend(Eq(Root()), 0x602, 30, reinterpret_cast<intptr_t>(data->Buffer().data() + 10)));
    EXPECT_TRUE(proxy->PutData(data));
}

TEST_F(ProxyTest, PutDataSendsNothingForNoDataOrAnEmptyBufferAndRefusesAPartOutsideTheBuffer) {
    EXPECT_CALL(native, KelDrvSend(_, _, _, _)).Times(0);
    // Null and zero-length data both count as success, so a caller may pass them on without ending
    // its loop.
    EXPECT_TRUE(proxy->PutData(nullptr));
    EXPECT_TRUE(proxy->PutData(std::make_shared<BaseData>(0)));

    auto data = std::make_shared<BaseData>(8);
    // The part would end at 6 + 4 = 10, past the 8 bytes of the buffer. The error comes before any
    // message, so the driver never gets an address range that runs over the end.
    data->SetPassedIndex(6);
    data->SetPassedDataSize(4);
    EXPECT_THROW(proxy->PutData(data), ArgumentError);
}

// ---- Page check and strings -------------------------------------------------------------------

TEST_F(ProxyTest, CheckPageReportsALoadedPageOnlyForTheAnswerTwo) {
    // The answer arrives through the out parameter while the return code stays 0. Only 2 means a
    // loaded page; 3 shows that the check is for equality, not for "2 or more".
    for (const auto& [answer, expected] : std::vector<std::pair<int32_t, StackPage>>{
             {2, StackPage::PageLoaded}, {1, StackPage::NoPage}, {0, StackPage::NoPage}, {3, StackPage::NoPage}}) {
        EXPECT_CALL(native, KelDrvPageLoaded(Eq(Root()), 4, NotNull())).WillOnce([answer](auto, auto, int32_t* result) {
            *result = answer;
            return 0;
        });
        EXPECT_EQ(proxy->CheckPage(FeederType::Duplex), expected) << answer;
    }
}

TEST_F(ProxyTest, DriverStringsAreReadIntoABufferOf261BytesAndFailuresHaveNoDriver) {
    EXPECT_CALL(native, KelDrvGetString(Eq(Root()), 2, NotNull())).WillOnce([](auto, auto, char* text) {
        // The 17 bytes are the 12 letters of "Sheet feeder", a terminator and "rest", so the
        // result must stop at the first terminator. Index 260 is the last of the 261 bytes, and it
        // has to be zero before the driver writes.
        std::memcpy(text, "Sheet feeder\0rest", 17);
        EXPECT_EQ(text[260], '\0');
        return 0;
    });
    EXPECT_EQ(proxy->GetDriverString(2), "Sheet feeder");

    const int32_t failure = Packed(KelDflt::KEL_ERR_NOTFOUND, 1);
    EXPECT_CALL(native, KelDrvGetString(_, 9, _)).WillOnce(Return(failure));
    // The packed failure is reduced to its plain code before the text is asked for, and the driver
    // is null. This differs from the pipeline commands, which pass the packed value together with
    // a driver.
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, IsNull(), Plain(KelDflt::KEL_ERR_NOTFOUND), _, _));
    EXPECT_THROW(proxy->GetDriverString(9), KelException);
}

// ---- Dialogs ----------------------------------------------------------------------------------

struct DialogCase {
    int32_t dialogType;
    int32_t message;
};

class ProxyDialogMessage : public ProxyTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(ProxyDialogMessage, OpensTheDialogOfItsTypeWithTheParentWindow) {
    // The type is cast from a number so that the table can also hold 42. The window 0x7001 must
    // turn up unchanged as the first message parameter.
    ConfigurationDialogParameter parameter(static_cast<DialogType>(GetParam().dialogType), intptr_t{0x7001});
    EXPECT_CALL(native, KelDrvSend(Eq(Root()), GetParam().message, 0x7001, 4));
    EXPECT_EQ(proxy->ShowSettingsDialog(parameter), DialogResult::OK);
}

// Types 1, 2, 3, 5 and 9 lead to distinct messages. Types 4, 6, 7, 8 and 42 have none of their own
// and fall back to the settings dialog instead of raising.
INSTANTIATE_TEST_SUITE_P(Types, ProxyDialogMessage,
                         ::testing::Values(DialogCase{1, KEL_DRV_SET_DIALOG}, DialogCase{2, KEL_DRV_SET_MORE},
                                           DialogCase{3, KEL_DRV_ABOUT}, DialogCase{5, KEL_DRV_AREA_DIALOG},
                                           DialogCase{9, KEL_DRV_CONFIGURE}, DialogCase{4, KEL_DRV_SET_DIALOG},
                                           DialogCase{6, KEL_DRV_SET_DIALOG}, DialogCase{7, KEL_DRV_SET_DIALOG},
                                           DialogCase{8, KEL_DRV_SET_DIALOG}, DialogCase{42, KEL_DRV_SET_DIALOG}));

TEST_F(ProxyTest, OnlyAPackedCancelAnswerCancelsADialog) {
    for (const auto& [answer, expected] :
         std::vector<std::pair<int32_t, DialogResult>>{{Packed(KelDflt::KEL_ERR_CANCEL, 4), DialogResult::Cancel},
                                                       {0, DialogResult::OK},
                                                       {Plain(KelDflt::KEL_ERR_CANCEL), DialogResult::OK},
                                                       {Packed(KelDflt::KEL_ERR_JAM), DialogResult::OK}}) {
        // Each turn adds an expectation that is used up within that turn, and the next turn's
        // newer one takes precedence. A jam answer still gives OK, so callers cannot learn of a
        // failed dialog from the result.
        EXPECT_CALL(native, KelDrvSend(_, KEL_DRV_SET_DIALOG, _, _)).WillOnce(Return(answer));
        EXPECT_CALL(native, KelDrvGetErrorUnicode(_, _, _, _, _)).Times(0);  // the answer is not checked
        EXPECT_EQ(proxy->ShowSettingsDialog(ConfigurationDialogParameter(DialogType::Settings)), expected) << answer;
    }
}

TEST_F(ProxyTest, TheAreaPreviewFlagAloneGivesTheSettingsWord14AndInstallsNothing) {
    ConfigurationDialogParameter parameter(DialogType::Area);
    parameter.SetEnableAreaPreview(true);
    EXPECT_CALL(native, KelAreaDialogSetCallback(_, _, _)).Times(0);
    EXPECT_CALL(native, KelDrvSend(_, KEL_DRV_SET_PAINT_CALLBACK, _, _)).Times(0);
    // The second parameter is 14 with the preview flag and 4 without it, as the paint callback
    // test below shows. The first is 0 because no parent window was given.
    EXPECT_CALL(native, KelDrvSend(Eq(Root()), 0x124, 0, 14));
    proxy->ShowSettingsDialog(parameter);
}

TEST_F(ProxyTest, APaintCallbackIsInstalledBothWaysBeforeTheDialog) {
    ConfigurationDialogParameter parameter(DialogType::Area);
    parameter.SetAreaPreviewPaint([](DrawingSurface&, const Rectangle&, const Rectangle&) {});
    // Keeps the function pointer from the first installation so that the message sent next can be
    // compared with it: both ways have to hand the driver the same callback.
    KelAreaDialogCallback installed = nullptr;
    InSequence order;
    EXPECT_CALL(native, KelAreaDialogSetCallback(Eq(Root()), NotNull(), 0))
        .WillOnce([&](auto, KelAreaDialogCallback callback, auto) {
            installed = callback;
            return 0;
        });
    EXPECT_CALL(native, KelDrvSend(Eq(Root()), 0x126, _, 0)).WillOnce([&](auto, auto, intptr_t callback, auto) {
        EXPECT_EQ(callback, reinterpret_cast<intptr_t>(installed));
        return 0;
    });
    // The word stays 4 here, since setting a paint function does not set the preview flag. Coming
    // last in the sequence, the dialog opens only after both installations.
    EXPECT_CALL(native, KelDrvSend(Eq(Root()), 0x124, 0, 4));
    proxy->ShowSettingsDialog(parameter);
}

// A proxy whose paint callback has been installed, and the native callback its driver received.
class ProxyAreaCallback : public ProxyTest {
protected:
    struct Painted {
        int calls = 0;
        Rectangle first, second;
    };

    // Installs a recording paint by showing the area dialog once and returns the pointer the
    // native side received, or null if none arrived. The paint holds `painted` by reference, so
    // that object must stay in place while dialogs of `target` can paint.
    KelAreaDialogCallback Install(Proxy& target, Painted& painted) {
        KelAreaDialogCallback callback = nullptr;
        // Matching on the target's own record keeps several proxies apart. The expectation retires
        // after one call, so a further installation for the same record is not counted against it.
        EXPECT_CALL(native,
                    KelAreaDialogSetCallback(Eq(static_cast<const KelDrvHandle*>(target.GetHandle().Use())), _, 0))
            .WillOnce([&](auto, KelAreaDialogCallback installed, auto) {
                callback = installed;
                return 0;
            })
            .RetiresOnSaturation();
        ConfigurationDialogParameter parameter(DialogType::Area);
        parameter.SetAreaPreviewPaint(
            [&painted](DrawingSurface& canvas, const Rectangle& first, const Rectangle& second) {
                ++painted.calls;
                painted.first = first;
                painted.second = second;
                // One pixel is coloured so that a test can tell from the bytes that the canvas
                // really draws on the native surface and not on a copy.
                canvas.SetPixel(1, 1, Color::FromArgb(255, 10, 20, 30));
            });
        target.ShowSettingsDialog(parameter);
        return callback;
    }

    // Shows `target`'s area dialog (keeping its installed paint), whose driver runs `during`.
    void DuringDialogOf(Proxy& target, const std::function<void()>& during) {
        // `during` runs inside the native send, that is, while the proxy counts this dialog as
        // running. Since the message is expected exactly once, a dialog that never reaches the
        // driver fails the test.
        EXPECT_CALL(native, KelDrvSend(Eq(static_cast<const KelDrvHandle*>(target.GetHandle().Use())),
                                       KEL_DRV_AREA_DIALOG, _, _))
            .WillOnce([&](auto...) {
                during();
                return 0;
            })
            .RetiresOnSaturation();
        target.ShowSettingsDialog(ConfigurationDialogParameter(DialogType::Area));
    }

    // Room for 3 rows of 4 pixels with 4 bytes each, 48 bytes in all. The surface below states the
    // same layout as width 4, height 3 and 16 bytes per row, so these numbers have to change
    // together.
    std::array<uint8_t, 4 * 4 * 3> pixels{};
    KelPaintSurface surface{pixels.data(), 4, 3, 16};
    // On a 64-bit platform the leading number is padded to 8 bytes and the pointer takes 8 more,
    // so the rectangles lie at offsets 16 and 32. The paint receives them in reverse: the one at
    // 32 comes first.
    KelAreaPaintInfo info{0, &surface, {1, 2, 3, 4}, {5, 6, 7, 8}};
};

TEST_F(ProxyAreaCallback, PaintsOnTheSurfaceWithTheFirstThenTheSecondRectangle) {
    Painted painted;
    const KelAreaDialogCallback callback = Install(*proxy, painted);
    ASSERT_NE(callback, nullptr);
    DuringDialogOf(*proxy, [&] {
        EXPECT_EQ(callback(0x10005, reinterpret_cast<intptr_t>(&info), 0), 0);  // only the lower 16 bits count
        EXPECT_EQ(painted.calls, 1);
        EXPECT_EQ(painted.first, Rectangle(5, 6, 7, 8));   // at offset 32
        EXPECT_EQ(painted.second, Rectangle(1, 2, 3, 4));  // at offset 16
        // Row 1 starts at byte 16 and pixel 1 is 4 bytes further, which makes byte 20; the red
        // part, 10, is stored first in the pixel.
        EXPECT_EQ(pixels[16 + 4], 10);                     // red of pixel (1, 1)

        // Message 4 is not the paint message: it is answered with 0 as well, but the count stays
        // at 1.
        EXPECT_EQ(callback(4, reinterpret_cast<intptr_t>(&info), 0), 0);
        EXPECT_EQ(painted.calls, 1);
    });
}

TEST_F(ProxyAreaCallback, OutsideADialogTheCallbackPaintsNothing) {
    Painted painted;
    const KelAreaDialogCallback callback = Install(*proxy, painted);
    // Message and data are the same as in a successful paint. What is missing is a running dialog,
    // because the one that installed the callback has already returned.
    EXPECT_EQ(callback(5, reinterpret_cast<intptr_t>(&info), 0), 0);
    EXPECT_EQ(painted.calls, 0);
}

// Any number of proxies hold the callback; it reaches the proxy whose dialog is running, also when
// a dialog opens inside another one's paint, and the outer dialog's proxy again after it.
TEST_F(ProxyAreaCallback, ReachesThePaintOfTheDialogThatRunsWhateverTheNumberOfProxies) {
    constexpr size_t kProxies = 40;
    std::vector<std::unique_ptr<Proxy>> proxies;
    // Sized once before the loop, because every installed paint keeps a reference to its element
    // and a growing vector would move them.
    std::vector<Painted> painted(kProxies);
    KelAreaDialogCallback callback = nullptr;
    for (size_t i = 0; i < kProxies; ++i) {
        proxies.push_back(std::make_unique<Proxy>("scanner"));
        // Only the pointer from the last proxy is kept, yet it is used below to paint for the
        // first one too. The target must therefore come from the running dialog, not from the
        // pointer.
        callback = Install(*proxies.back(), painted[i]);
    }
    const auto paint = [&] { callback(5, reinterpret_cast<intptr_t>(&info), 0); };
    Proxy& outer = *proxies.front();
    Proxy& inner = *proxies.back();
    // Set by hand because DuringDialogOf shows its dialog at once, whereas the inner dialog has to
    // open while the outer one is still running.
    EXPECT_CALL(native,
                KelDrvSend(Eq(static_cast<const KelDrvHandle*>(inner.GetHandle().Use())), KEL_DRV_AREA_DIALOG, _, _))
        .WillOnce([&](auto...) {
            paint();
            return 0;
        });
    // The first paint counts for the outer proxy, the one inside the inner dialog for the inner
    // proxy, and the last for the outer again. That gives 2 and 1, and shows that the end of the
    // inner dialog restores the outer one.
    DuringDialogOf(outer, [&] {
        paint();
        inner.ShowSettingsDialog(ConfigurationDialogParameter(DialogType::Area));
        paint();
    });
    EXPECT_EQ(painted.front().calls, 2);
    EXPECT_EQ(painted.back().calls, 1);
    for (size_t i = 1; i + 1 < kProxies; ++i) EXPECT_EQ(painted[i].calls, 0) << i;
}

TEST_F(ProxyAreaCallback, AFailingPaintIsRaisedAfterTheDialogReturns) {
    ConfigurationDialogParameter parameter(DialogType::Area);
    parameter.SetAreaPreviewPaint(
        [](DrawingSurface&, const Rectangle&, const Rectangle&) { throw std::runtime_error("paint failed"); });
    KelAreaDialogCallback callback = nullptr;
    ON_CALL(native, KelAreaDialogSetCallback(_, _, _)).WillByDefault([&](auto, KelAreaDialogCallback installed, auto) {
        callback = installed;
        return 0;
    });
    bool returnedZero = false;
    // Needed because the area dialog expectation below covers the same mock method: without this
    // line, the message that installs the paint would match nothing and fail the test.
    EXPECT_CALL(native, KelDrvSend(_, KEL_DRV_SET_PAINT_CALLBACK, _, _));
    EXPECT_CALL(native, KelDrvSend(_, KEL_DRV_AREA_DIALOG, _, _)).WillOnce([&](auto, auto, auto, auto) {
        // The callback has to return normally with 0 even though the paint threw, as an exception
        // must not travel through the native caller. It is held back and raised with its own type
        // once the dialog has returned.
        returnedZero = callback(5, reinterpret_cast<intptr_t>(&info), 0) == 0;
        return 0;
    });
    EXPECT_THROW(proxy->ShowSettingsDialog(parameter), std::runtime_error);
    EXPECT_TRUE(returnedZero);
}

// ---- Driver information -----------------------------------------------------------------------

// A proxy whose record names a real module file, so that its path and version can be found.
class ProxyInformation : public ProxyTest {
protected:
    void TearDown() override {
        // The proxy goes first, while the module its record names is still open. The exchange
        // leaves null behind, so a second call of TearDown does nothing; the long path test relies
        // on that.
        proxy.reset();
        if (module != nullptr) dlclose(std::exchange(module, nullptr));
    }

    void LoadWithModule(const std::string& path) {
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        // The new proxy is built with the fake's usual record, changed only in its module handle.
        // Path and version lookups thus meet a really loaded library while all driver calls stay
        // with the mock.
        EXPECT_CALL(native, KelDrvLoad(_, _, _, _)).WillOnce([this](auto, auto, void* block, auto) {
            KelDrvHandle record = Kelvane::Testing::FakeKelDflt::LoadedRecord();
            record.hModule = module;
            std::memcpy(block, &record, sizeof record);
            return 0;
        });
        proxy = std::make_unique<Proxy>("sampledrv");
        ON_CALL(native, KelTagGetType(_, _, _)).WillByDefault(Return(Packed(KelDflt::KEL_ERR_BADTAG)));
        // By default the first model query already answers "not found", which ends the list, so a
        // test sees models only if it sets its own expectation.
        ON_CALL(native, KelDrvGetInfo).WillByDefault(Return(KelDflt::KEL_ERR_NOTFOUND));
    }

    void* module = nullptr;
    const std::string samplePath = std::string(KELVANE_TEST_DRIVER_DIR) + "/keldrv_sampledrv.so";
};

TEST_F(ProxyInformation, ModelDescriptionsGiveNamesAndDriverTypesByTheirMarkers) {
    LoadWithModule(samplePath);
    const std::vector<std::string> descriptions{"ModelA", "+ModelB", "~ModelC", "~-ModelD", "#ModelE", "|ModelF", ""};
    EXPECT_CALL(native, KelDrvGetInfo(_, 0, 0, NotNull(), 255, _, IsNull(), IsNull(), IsNull(), IsNull(), 0))
        .WillRepeatedly([&](const char* path, auto, auto, char* description, auto, int32_t index, auto...) {
            EXPECT_EQ(std::filesystem::path(path), std::filesystem::canonical(samplePath));
            // Models are queried by rising index until "not found": seven descriptions are given,
            // and index 7 ends the list. Both returns name int32_t because a lambda's return type
            // must be deduced alike from each.
            if (static_cast<size_t>(index) >= descriptions.size()) return int32_t{KelDflt::KEL_ERR_NOTFOUND};
            std::strcpy(description, descriptions[static_cast<size_t>(index)].c_str());
            return int32_t{0};
        });
    ON_CALL(native, KelDrvGetLevel(_, _)).WillByDefault([](auto, int32_t* level) {
        *level = 2;
        return 0;
    });

    const auto information = proxy->GetDriverInformation();
    // At most one marker is removed, so "~-ModelD" keeps its hyphen. The empty description stays
    // in the list as a model and does not end it.
    EXPECT_EQ(information->SupportedModels(),
              (std::vector<std::string>{"ModelA", "ModelB", "ModelC", "-ModelD", "ModelE", "ModelF", ""}));
    EXPECT_EQ(information->DriverType(), DriverType::None);  // that of the last, empty, description
    EXPECT_EQ(information->Name(), "sampledrv");
    EXPECT_EQ(information->DriverLevel(), 2);
    EXPECT_EQ(information->DriverVersion(), Version(1, 2, 3, 4));
    EXPECT_TRUE(information->IsNativeDriver());
}

TEST_F(ProxyInformation, MarkersGiveTheirTypesOneByOne) {
    LoadWithModule(samplePath);
    // For "~" the character after it decides: a letter gives the standard type, a hyphen gives
    // none. A first letter outside ASCII counts as no letter, so that name has no type either.
    for (const auto& [description, type] :
         std::vector<std::pair<std::string, DriverType>>{{"ModelA", DriverType::Standard},
                                                         {"+ModelB", DriverType::Extended},
                                                         {"~ModelC", DriverType::Standard},
                                                         {"~-ModelD", DriverType::None},
                                                         {"#ModelE", DriverType::None},
                                                         {"\xC3\xA9tude", DriverType::None}}) {
        // One description followed by "not found" makes the tested model the last one, and the
        // last description is the one that sets the driver type.
        EXPECT_CALL(native, KelDrvGetInfo)
            .WillOnce([&](auto, auto, auto, char* text, auto...) {
                std::strcpy(text, description.c_str());
                return 0;
            })
            .WillOnce(Return(KelDflt::KEL_ERR_NOTFOUND));
        EXPECT_EQ(proxy->GetDriverInformation()->DriverType(), type) << description;
    }
}

TEST_F(ProxyInformation, ADriverWithoutModelsIsOfTheStandardType) {
    LoadWithModule(samplePath);
    const auto information = proxy->GetDriverInformation();
    EXPECT_TRUE(information->SupportedModels().empty());
    // The type starts as standard and is replaced only by descriptions. No model at all therefore
    // differs from an empty description, which gives None.
    EXPECT_EQ(information->DriverType(), DriverType::Standard);
}

TEST_F(ProxyInformation, AModulePathLongerThan255BytesIsReturnedWhole) {
    std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "kelvane-proxy-long-path";
    // Six folders of 50 letters plus separators add 306 bytes, which takes the path past 255 while
    // each single name stays within the usual file name limit.
    for (int i = 0; i < 6; ++i) folder /= std::string(50, static_cast<char>('a' + i));
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / "keldrv_sampledrv.so";
    std::filesystem::copy_file(samplePath, copy, std::filesystem::copy_options::overwrite_existing);
    // Guards the premise of the test: with a shorter path, the checks below would pass without
    // trying the long case.
    ASSERT_GT(std::filesystem::canonical(copy).string().size(), 255u);

    LoadWithModule(copy.string());
    const auto information = proxy->GetDriverInformation();
    EXPECT_EQ(information->FullPath(), std::filesystem::canonical(copy).string());
    EXPECT_EQ(information->DriverVersion(), Version(1, 2, 3, 4));
    // Closes the copied module before its folder is deleted. GoogleTest calls TearDown again
    // afterwards, which then finds nothing left to close.
    TearDown();
    std::filesystem::remove_all(std::filesystem::path(::testing::TempDir()) / "kelvane-proxy-long-path");
}

TEST_F(ProxyTest, ADriverWhoseFileCannotBeFoundRaisesAnOperatingSystemError) {
    // The fake's record names no module.
    try {
        proxy->GetDriverInformation();
        FAIL() << "nothing raised";
    } catch (const OperatingSystemError& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
}

TEST_F(ProxyTest, FileVersionsAreNoneOnlyForReadableFilesWithoutARecord) {
    EXPECT_EQ(Proxy::GetFileVersion(std::string(KELVANE_TEST_DRIVER_DIR) + "/keldrv_sampledrv.so"),
              Version(1, 2, 3, 4));
    // A readable file that is no module gives no version instead of an error; the plain text file
    // below is a second such case.
    EXPECT_EQ(Proxy::GetFileVersion("/proc/self/status"), std::nullopt);

    const Testing::TempFolder folder;
    const std::string notAModule = (folder / "plain.so").string();
    // The temporary stream is destroyed at the end of this statement, so the text is written and
    // the file closed before the version is read.
    std::ofstream(notAModule) << "not a module";
    EXPECT_EQ(Proxy::GetFileVersion(notAModule), std::nullopt);

    // Three ways in which a file cannot be read keep their own error codes: a missing path, a path
    // that uses a file as a folder, and a folder itself.
    for (const auto& [path, expected] : std::vector<std::pair<std::string, int>>{
             {"/nonexistent/keldrv_x.so", ENOENT}, {notAModule + "/x.so", ENOTDIR}, {folder.Path().string(), EINVAL}}) {
        try {
            Proxy::GetFileVersion(path);
            // Records the failure without leaving the test, so the remaining paths are still
            // tried.
            ADD_FAILURE() << path << ": nothing raised";
        } catch (const OperatingSystemError& e) {
            EXPECT_EQ(e.code().value(), expected) << path;
        }
    }
}

TEST_F(ProxyTest, TheLevelIsAskedOfTheRootAndFailuresHaveNoDriver) {
    EXPECT_CALL(native, KelDrvGetLevel(Eq(Root()), NotNull())).WillOnce([](auto, int32_t* level) {
        *level = 3;
        return 0;
    });
    EXPECT_EQ(proxy->GetDriverLevel(), 3);
    EXPECT_CALL(native, KelDrvGetLevel(_, _)).WillOnce(Return(Packed(KelDflt::KEL_ERR_NOFUNC, 2)));
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, IsNull(), _, _, _));
    EXPECT_THROW(proxy->GetDriverLevel(), KelException);
}

TEST_F(ProxyTest, ConnectedScannersAreTheTextChoicesOfTag1537) {
    // Answered repeatedly, since the number of times the type is asked for is not part of what
    // this test fixes.
    EXPECT_CALL(native, KelTagGetType(_, TAG_CONNECTED_DEVICE, _)).WillRepeatedly([](auto, auto, int32_t* type) {
        *type = KelDflt::KELTAG_ASCII;
        return 0;
    });
    ON_CALL(native, KelChoiceGetCount(_, TAG_CONNECTED_DEVICE, _)).WillByDefault([](auto, auto, int32_t* count) {
        *count = 2;
        return 0;
    });
    ON_CALL(native, KelChoiceGetFlags(_, TAG_CONNECTED_DEVICE, _)).WillByDefault([](auto, auto, int32_t* flags) {
        *flags = ChoiceManager::KELCHOICEFLAG_LIST;
        return 0;
    });
    // The length 4 counts the terminator: three letters and a zero byte, which is also what the
    // copy of 4 bytes below writes.
    ON_CALL(native, KelChoiceGetAsciiLen(_, TAG_CONNECTED_DEVICE, _, _))
        .WillByDefault([](auto, auto, auto, int32_t* length) {
            *length = 4;
            return 0;
        });
    ON_CALL(native, KelChoiceGetAscii(_, TAG_CONNECTED_DEVICE, _, _, _))
        .WillByDefault([](auto, auto, int32_t index, char* text, auto) {
            std::memcpy(text, index == 0 ? "SN1" : "SN2", 4);
            return 0;
        });
    EXPECT_EQ(proxy->GetConnectedScanners(), (std::vector<std::string>{"SN1", "SN2"}));
}

TEST_F(ProxyTest, ADriverWithoutTag1537HasNoConnectedScanners) {
    EXPECT_CALL(native, KelTagGetType(_, TAG_CONNECTED_DEVICE, _)).WillOnce(Return(Packed(KelDflt::KEL_ERR_BADTAG)));
    EXPECT_CALL(native, KelChoiceGetCount(_, _, _)).Times(0);
    // A missing tag is told apart from an empty list: the result is nullopt, and the packed error
    // is not raised.
    EXPECT_EQ(proxy->GetConnectedScanners(), std::nullopt);
}

// ---- Release ----------------------------------------------------------------------------------

TEST_F(ProxyTest, ReleaseUnlinksUnloadsAndFreesOnceAndFreesOpenSubdrivers) {
    const KelDrvHandle* stack = Open(CommandId::StartStack);
    const void* root = Root();
    {
        InSequence order;
        // The unlink fails on purpose: unloading and freeing must still follow, and Release must
        // not raise.
        EXPECT_CALL(native, KelDrvLink(Eq(root), IsNull())).WillOnce(Return(Packed(KelDflt::KEL_ERR_UNLINK)));
        EXPECT_CALL(native, KelDrvUnload(Eq(root)));
        EXPECT_CALL(native, KelMemFreePtr(Eq(root)));
        // The open stack is only freed, after the root. The single unload expectation names the
        // root, so unloading the stack as well would fail the test.
        EXPECT_CALL(native, KelMemFreePtr(Eq(static_cast<const void*>(stack))));
    }
    EXPECT_CALL(native, KelDrvSend(_, _, _, _)).Times(0);  // no end message for the open stack
    proxy->Release();
    // The second Release and the destructor must find nothing left to do: each expectation above
    // allows one call, so a repeated unload or free would be reported.
    proxy->Release();
    proxy.reset();
}

}  // namespace
}  // namespace Kelvane::Drivers
