// The virtual scanner's dialogs, answered without a window: OK or cancel as the DialogAnswer tag
// says, the configuration dialog choosing a connected device, and the area dialog painting its
// preview through the registered callback with the page and the scan area.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "virtualscanner/ScannerFixture.h"

namespace {

using ::testing::ElementsAre;

// Sends dialog messages to the scanner and checks the returned code together with what the dialog
// changed or painted. For the area dialog, a paint function is registered along with the address
// of a Painted record that the fixture owns. The driver calls that function while the dialog
// message is being handled, the function copies the surface and both rectangles into the record,
// and the test reads the copy after the send has returned. The callback therefore has to be
// registered before the dialog message is sent.
class DialogTest : public virtualscanner::ScannerTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(DialogTest, AnswersOkOrCancelAsTheTagSays) {
    // The tag has not been written yet, so this also shows that OK is the default answer.
    EXPECT_EQ(KelDrvSend(Scanner(), GetParam(), 0, 4), 0);
    ASSERT_EQ(SetLong(VS_TAG_DIALOG_ANSWER, 1), 0);
    const int32_t cancelled = KelDrvSend(Scanner(), GetParam(), 0, 4);
    EXPECT_EQ(cancelled, KEL_PACK_ERROR(KEL_ERR_CANCEL, VS_DETAIL_CANCELLED));
    EXPECT_EQ(Description(cancelled), "The dialog was cancelled");
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogTest,
                         ::testing::Values(KEL_DRV_SET_DIALOG, KEL_DRV_ABOUT, KEL_DRV_CONFIGURE, KEL_DRV_SET_MORE,
                                           KEL_DRV_AREA_DIALOG, KEL_DRV_EXTENDED_DIALOG, KEL_DRV_WIA_DIALOG));

class ConfigureTest : public virtualscanner::ScannerTest {};

TEST_F(ConfigureTest, OkChoosesTheFirstConnectedDeviceWhenNoneIsChosen) {
    WriteDevices("Acme;Docu;1\nAcme;Docu;2\n");
    ASSERT_EQ(KelDrvConfigure(Scanner(), 0), 0);
    EXPECT_EQ(Text(VS_TAG_CONNECTED_DEVICE), "Acme Docu 1");

    // The second device is chosen on purpose: falling back to the first one would then show.
    ASSERT_EQ(SetText(VS_TAG_CONNECTED_DEVICE, "Acme Docu 2"), 0);
    ASSERT_EQ(KelDrvConfigure(Scanner(), 0), 0);  // a connected choice stays
    EXPECT_EQ(Text(VS_TAG_CONNECTED_DEVICE), "Acme Docu 2");
}

// What the paint callback saw.
struct Painted {
    int calls = 0;
    int32_t message = 0;
    int32_t width = 0, height = 0, stride = 0;
    // A copy, so that the tests can read the pixels after the dialog has returned, whatever
    // becomes of the surface.
    std::vector<uint8_t> pixels;
    std::array<int32_t, 4> first{}, second{};
};

// The driver hands back param untouched, and it carries the address of the record to fill. With
// noexcept, an exception such as a failed allocation ends the program here and does not travel
// through the driver.
int32_t KELAPI RecordPaint(int32_t message, intptr_t paintInfo, intptr_t param) noexcept {
    auto& painted = *reinterpret_cast<Painted*>(param);
    const auto& info = *reinterpret_cast<const KelAreaPaintInfo*>(paintInfo);
    ++painted.calls;
    painted.message = message;
    painted.width = info.surface->width;
    painted.height = info.surface->height;
    painted.stride = info.surface->stride;
    // Copies stride times height bytes, any padding at the row ends included, so later reads must
    // step by the stride and not by the width.
    painted.pixels.assign(info.surface->pixels, info.surface->pixels + info.surface->stride * info.surface->height);
    // Each rectangle is four numbers: left, top, width and height.
    std::copy_n(info.firstRect, 4, painted.first.begin());
    std::copy_n(info.secondRect, 4, painted.second.begin());
    return 1;  // not the dialog's answer
}

class AreaDialogTest : public virtualscanner::ScannerTest {
protected:
    // Needs a painted record. Pixel (4, 5) with a stride of 680 starts at byte 5 * 680 + 4 * 4 =
    // 3416, and its four bytes begin with red and end with alpha.
    std::array<uint8_t, 4> Pixel(int32_t x, int32_t y) const {
        const uint8_t* p = m_Painted.pixels.data() + y * m_Painted.stride + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    Painted m_Painted;
};

TEST_F(AreaDialogTest, PaintsAPreviewOfThePageWithThePageAndTheScanArea) {
    ASSERT_EQ(KelAreaDialogSetCallback(Scanner(), &RecordPaint, reinterpret_cast<intptr_t>(&m_Painted)), 0);
    // The area is given in thousandths of an inch: at 20 dpi a left edge of 1000 becomes 20 pixels
    // and a width of 3000 becomes 60.
    ASSERT_EQ(SetLong(VS_TAG_AREA_LEFT, 1000), 0);
    ASSERT_EQ(SetLong(VS_TAG_AREA_TOP, 2000), 0);
    ASSERT_EQ(SetLong(VS_TAG_AREA_WIDTH, 3000), 0);
    ASSERT_EQ(SetLong(VS_TAG_AREA_HEIGHT, 4000), 0);

    EXPECT_EQ(KelDrvSend(Scanner(), KEL_DRV_AREA_DIALOG, 0, 14), 0);
    ASSERT_EQ(m_Painted.calls, 1);
    EXPECT_EQ(m_Painted.message, KEL_AREA_PAINT_MESSAGE);
    // The page covers 165 x 234 of these pixels, so centring leaves (170 - 165) / 2 = 2 at the
    // left, rounded down, and (240 - 234) / 2 = 3 at the top.
    EXPECT_EQ(m_Painted.width, 170);
    EXPECT_EQ(m_Painted.height, 240);
    EXPECT_EQ(m_Painted.stride, 170 * 4);
    // A4 at 20 dpi, centred: the page first, then the scan area at 20 dpi inside it.
    EXPECT_THAT(m_Painted.first, ElementsAre(2, 3, 165, 234));
    EXPECT_THAT(m_Painted.second, ElementsAre(2 + 20, 3 + 40, 60, 80));

    EXPECT_EQ(Pixel(0, 0), (std::array<uint8_t, 4>{0xD8, 0xD8, 0xD8, 0xFF}));  // the field around the page
    EXPECT_EQ(Pixel(4, 5), (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));  // the paper
    const std::array<uint8_t, 4> red = Pixel(2 + 20, 3 + 234 - 36);            // the first colour bar
    // Limits instead of exact values: the bar only has to be clearly red.
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[1], 60);

    if (const std::string folder = virtualscanner::DumpFolder(); !folder.empty())
        virtualscanner::WritePng(folder + "/vs-area-preview.png", m_Painted.width, m_Painted.height, 4,
                                 m_Painted.pixels);
}

TEST_F(AreaDialogTest, PaintsThroughTheCallbackOfThePaintMessageAndAlsoBeforeACancel) {
    // The message takes the function in param1 and its data in param2, and must work like
    // KelAreaDialogSetCallback.
    ASSERT_EQ(KelDrvSend(Scanner(), KEL_DRV_SET_PAINT_CALLBACK, reinterpret_cast<intptr_t>(&RecordPaint),
                         reinterpret_cast<intptr_t>(&m_Painted)),
              0);
    ASSERT_EQ(SetLong(VS_TAG_DIALOG_ANSWER, 1), 0);
    EXPECT_EQ(KelDrvSend(Scanner(), KEL_DRV_AREA_DIALOG, 0, 14), KEL_PACK_ERROR(KEL_ERR_CANCEL, VS_DETAIL_CANCELLED));
    // Cancelling does not suppress the preview: the error and one paint are both expected.
    EXPECT_EQ(m_Painted.calls, 1);
}

TEST_F(AreaDialogTest, OtherDialogsPaintNothing) {
    ASSERT_EQ(KelAreaDialogSetCallback(Scanner(), &RecordPaint, reinterpret_cast<intptr_t>(&m_Painted)), 0);
    EXPECT_EQ(KelDrvSend(Scanner(), KEL_DRV_SET_DIALOG, 0, 14), 0);
    EXPECT_EQ(m_Painted.calls, 0);
}

}  // namespace
