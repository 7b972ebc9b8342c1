// Pages delivered through the message protocol to the driver linked behind the scanner: the page
// tags, then rows in data blocks that equal what the renderer computes on its own, the receiver's
// end of zone, settings made inside a page, and pipeline messages at the wrong level.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "PageRenderer.h"
#include "virtualscanner/ScannerFixture.h"

namespace {

using virtualscanner::ColorMode;
using virtualscanner::PageOptions;
using virtualscanner::PageRenderer;
using virtualscanner::PageSide;
using virtualscanner::PixelWindow;

// Renders a page with PageRenderer alone and compares it with the bytes that arrived through the
// driver chain. In that chain a scanner opens a stack, the stack a page and the page a zone, and
// KEL_DRV_START_DATA sent to the zone pushes the tags and rows into m_Sink. The sink records what
// it gets and can be told to answer a chosen block with an error. ScanBatch covers whole runs,
// while Open builds the levels one by one for tests that act between them.
std::vector<uint8_t> Expected(PageRenderer renderer) {
    std::vector<uint8_t> image(renderer.RowBytes() * static_cast<size_t>(renderer.Height()));
    // Rows follow each other without gaps. The row number is widened before the multiplication, so
    // the offset is not computed in 32 bits.
    for (int32_t y = 0; y < renderer.Height(); ++y)
        renderer.RenderRow(y, {image.data() + static_cast<size_t>(y) * renderer.RowBytes(), renderer.RowBytes()});
    return image;
}

class PageDeliveryTest : public virtualscanner::ScannerTest {
protected:
    // Returns the block it filled so that calls can nest: the innermost runs first and its result
    // is the parent of the next. The caller owns the block and must keep it while that level is
    // open.
    KelDrvHandle* Open(const KelDrvHandle* parent, int32_t msg, KelDrvHandle& block) {
        EXPECT_EQ(KelDrvSend(parent, msg, 0, reinterpret_cast<intptr_t>(&block)), 0);
        return &block;
    }
};

class PageModeTest : public PageDeliveryTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(PageModeTest, DeliversThePageTagsAndTheRendererRowsOfTheScanArea) {
    // The tag value and the enum share their numbers, so one parameter serves both.
    const auto mode = static_cast<ColorMode>(GetParam());
    ASSERT_EQ(SetText(VS_TAG_MODEL, "VS-600 Duplex Sheetfed"), 0);
    ASSERT_EQ(SetLong(VS_TAG_DUPLEX, 1), 0);
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 1), 0);
    ASSERT_EQ(SetLong(VS_TAG_COLOR_MODE, GetParam()), 0);
    // The two resolutions differ, so a mix-up of the axes changes the size of the image.
    ASSERT_EQ(SetLong(VS_TAG_X_RESOLUTION, 150), 0);
    ASSERT_EQ(SetLong(VS_TAG_Y_RESOLUTION, 100), 0);
    ASSERT_EQ(SetLong(VS_TAG_AREA_LEFT, 1001), 0);  // 150.15 pixels: rounds to 150
    ASSERT_EQ(SetLong(VS_TAG_AREA_TOP, 500), 0);
    ASSERT_EQ(SetLong(VS_TAG_AREA_WIDTH, 3000), 0);
    ASSERT_EQ(SetLong(VS_TAG_AREA_HEIGHT, 2000), 0);
    ASSERT_EQ(SetLong(VS_TAG_BRIGHTNESS, -30), 0);
    ASSERT_EQ(SetLong(VS_TAG_CONTRAST, 40), 0);

    const Batch batch = ScanBatch();
    ASSERT_EQ(batch.pages.size(), 2u);
    for (int32_t side = 0; side < 2; ++side) {
        const virtualscanner::DeliveredPage& page = batch.pages[static_cast<size_t>(side)];
        // 3000 thousandths of an inch at 150 dpi are 450 pixels, and 2000 at 100 dpi are 200 rows.
        EXPECT_EQ(page.Long(TAG_IMAGE_WIDTH), 450);
        EXPECT_EQ(page.Long(TAG_IMAGE_LENGTH), 200);
        // The tag holds one equal entry for each sample, so three for RGB24 and not a single
        // number.
        EXPECT_EQ(page.longs.at(TAG_BITS_PER_SAMPLE),
                  std::vector<intptr_t>(static_cast<size_t>(virtualscanner::SamplesPerPixel(mode)),
                                        virtualscanner::BitsPerSample(mode)));
        EXPECT_EQ(page.Long(TAG_SAMPLES_PER_PIXEL), virtualscanner::SamplesPerPixel(mode));
        EXPECT_EQ(page.Long(TAG_PHOTOMETRIC), virtualscanner::Photometric(mode));
        EXPECT_EQ(page.rationals.at(TAG_X_RESOLUTION).numerator, 150);
        EXPECT_EQ(page.rationals.at(TAG_X_RESOLUTION).denominator, 1);
        EXPECT_EQ(page.rationals.at(TAG_Y_RESOLUTION).numerator, 100);
        EXPECT_EQ(page.Sheet(), 1);
        EXPECT_EQ(page.StackSheet(), 1);
        EXPECT_EQ(page.Side(), side);
        // The same page computed by the renderer alone: A4 at 150 x 100 dpi.
        const auto expected = Expected(PageRenderer(1240, 1169, mode, {150, 100}, 1, static_cast<PageSide>(side),
                                                    PageOptions{PixelWindow{150, 50, 450, 200}, -30, 40, {}}));
        EXPECT_TRUE(page.bytes == expected) << "side " << side;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PageModeTest,
                         ::testing::Values(VS_COLOR_BILEVEL, VS_COLOR_GRAY4, VS_COLOR_GRAY8, VS_COLOR_RGB24));

TEST_F(PageDeliveryTest, SendsWholeRowsInBlocksOfAtMost64KiB) {
    ASSERT_EQ(SetLong(VS_TAG_X_RESOLUTION, 300), 0);
    ASSERT_EQ(SetLong(VS_TAG_Y_RESOLUTION, 300), 0);
    const Batch batch = ScanBatch(1);
    ASSERT_EQ(batch.pages.size(), 1u);
    const auto& blocks = batch.pages[0].blockSizes;
    const size_t rowBytes = 2480;
    // With a single block the loop below would check nothing.
    ASSERT_GT(blocks.size(), 1u);
    // The division drops the fraction before the multiplication: 65536 / 2480 gives 26 rows, so a
    // full block has 26 * 2480 = 64480 bytes. The 3508 rows make 134 such blocks and a last one of
    // 24 rows.
    for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(blocks[i], 65536 / rowBytes * rowBytes);
    EXPECT_EQ(blocks.back() % rowBytes, 0u);
    EXPECT_EQ(std::accumulate(blocks.begin(), blocks.end(), size_t{0}), rowBytes * 3508);
}

TEST_F(PageDeliveryTest, StopsWhenTheReceiverAnswersEndOfZone) {
    m_Sink.Record().answerAtBlock = 2;
    // Packed, this error is a regular way to end the data and not a failure, so the page still
    // counts as delivered.
    m_Sink.Record().answer = KEL_PACKED(KEL_ERR_ENDZONE);
    const Batch batch = ScanBatch(1);  // every start of data succeeds
    ASSERT_EQ(batch.pages.size(), 1u);
    // The block that got the answer is recorded too, and none may follow it.
    EXPECT_EQ(batch.pages[0].blockSizes.size(), 2u);
}

TEST_F(PageDeliveryTest, AnyOtherAnswerOfTheReceiverFailsTheStartOfData) {
    // The first value is the bare number of the error that ends a zone normally when packed;
    // unpacked it must not be taken for that.
    for (const int32_t answer : {static_cast<int32_t>(KEL_ERR_ENDZONE), KEL_PACK_ERROR(KEL_ERR_DISKFULL, 3)}) {
        m_Sink.Record().answerAtBlock = 1;
        m_Sink.Record().answer = answer;
        KelDrvHandle stack{}, page{}, zone{};
        Open(Open(Open(Scanner(), KEL_DRV_START_STACK, stack), KEL_DRV_START_PAGE, page), KEL_DRV_START_ZONE, zone);
        EXPECT_EQ(KelDrvSend(&zone, KEL_DRV_START_DATA, 0, 0), answer);  // the plain end of zone is a failure
        // The newest page belongs to this pass, whether or not the record still holds an earlier
        // one.
        EXPECT_EQ(m_Sink.Record().pages.back().blockSizes.size(), 1u);
        // The failure leaves zone, page and stack open, and ending the stack alone is accepted.
        EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
    }
}

TEST_F(PageDeliveryTest, AZoneSendsItsPageTagsAgainWhenAsked) {
    KelDrvHandle stack{}, page{}, zone{};
    Open(Open(Open(Scanner(), KEL_DRV_START_STACK, stack), KEL_DRV_START_PAGE, page), KEL_DRV_START_ZONE, zone);
    ASSERT_EQ(KelDrvSend(&zone, KEL_DRV_START_DATA, 0, 0), 0);
    // Starting the data has used up the tags that were waiting, so whatever is pending later came
    // from the forward message.
    ASSERT_TRUE(m_Sink.Record().pendingLongs.empty());
    EXPECT_EQ(KelDrvSend(&zone, KEL_DRV_FORWARD_TAGS, 0, 0), 0);
    // 1654 is the A4 width at 200 dpi: 210 / 25.4 * 200 = 1653.5, rounded.
    EXPECT_EQ(m_Sink.Record().pendingLongs.at(TAG_IMAGE_WIDTH), std::vector<intptr_t>{1654});
    EXPECT_EQ(m_Sink.Record().pendingLongs.at(TAG_SHEET_NUMBER), std::vector<intptr_t>{1});
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
}

TEST_F(PageDeliveryTest, ASettingWrittenInsideAPageHoldsForThatPageOnly) {
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 2), 0);
    KelDrvHandle stack{};
    Open(Scanner(), KEL_DRV_START_STACK, stack);
    for (int32_t sheet = 1; sheet <= 2; ++sheet) {
        KelDrvHandle page{}, zone{};
        Open(&stack, KEL_DRV_START_PAGE, page);
        if (sheet == 1) {
            // Written to the page before its zone is opened. The second page is opened from the
            // stack, which still has the old mode.
            ASSERT_EQ(KelTagSetLong(&page, VS_TAG_COLOR_MODE, 0, VS_COLOR_RGB24), 0);
        }
        Open(&page, KEL_DRV_START_ZONE, zone);
        ASSERT_EQ(KelDrvSend(&zone, KEL_DRV_START_DATA, 0, 0), 0);
        EXPECT_EQ(KelDrvSend(&page, KEL_DRV_END_PAGE, 0, 0), 0);
    }
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
    const auto& pages = m_Sink.Record().pages;
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].Long(TAG_SAMPLES_PER_PIXEL), 3);
    EXPECT_EQ(pages[1].Long(TAG_SAMPLES_PER_PIXEL), 1);
    EXPECT_EQ(Long(VS_TAG_COLOR_MODE), VS_COLOR_GRAY8);  // the root's setting never changed
}

TEST_F(PageDeliveryTest, APageHasOneZone) {
    KelDrvHandle stack{}, page{}, zone{}, second{};
    Open(Open(Scanner(), KEL_DRV_START_STACK, stack), KEL_DRV_START_PAGE, page);
    Open(&page, KEL_DRV_START_ZONE, zone);
    // The first zone is closed, so the second is refused for being the second and not because one
    // is open.
    EXPECT_EQ(KelDrvSend(&zone, KEL_DRV_END_ZONE, 0, 0), 0);
    EXPECT_EQ(KelDrvSend(&page, KEL_DRV_START_ZONE, 0, reinterpret_cast<intptr_t>(&second)),
              KEL_PACK_ERROR(KEL_ERR_ENDPAGE, VS_DETAIL_ONE_ZONE));
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
}

TEST_F(PageDeliveryTest, PipelineMessagesAtTheWrongLevelAreRefused) {
    KelDrvHandle stack{}, page{}, block{};
    const int32_t refused = KelDrvSend(Scanner(), KEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&block));
    EXPECT_EQ(refused, KEL_PACK_ERROR(KEL_ERR_NOTOPEN, VS_DETAIL_NOT_OPEN));
    // The text names the message number and the level it reached; the scanner itself has depth 0.
    EXPECT_EQ(Description(refused),
              "A start of page must go to an open stack (message 1298 reached a driver of depth 0)");
    Open(Open(Scanner(), KEL_DRV_START_STACK, stack), KEL_DRV_START_PAGE, page);
    // A page cannot start data directly: a zone has to be opened first.
    EXPECT_EQ(KelDrvSend(&page, KEL_DRV_START_DATA, 0, 0), KEL_PACK_ERROR(KEL_ERR_NOTOPEN, VS_DETAIL_NOT_OPEN));
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&block)),
              KEL_PACK_ERROR(KEL_ERR_NOTOPEN, VS_DETAIL_NOT_OPEN));
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
    // One page was opened after all, but the receiver learns of a page only when its data starts.
    EXPECT_TRUE(m_Sink.Record().pages.empty());
}

}  // namespace
