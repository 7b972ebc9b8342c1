// The virtual scanner's paper path through the real runtime: which side each start of page takes,
// what KEL_DRV_PAGELOADED answers, reloading, the flatbed, and the induced faults that stop a batch
// at the right sheet and clear when their cause is cleared.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "virtualscanner/ScannerFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using virtualscanner::SideId;

// Runs stacks through the scanner and compares the sheet and side of each delivered page with what
// the paper path should give. Paper and faults are set through device tags, and their state
// outlasts a stack: sheets taken by one batch are gone for the next until the feeder is refilled.
// ScanBatch runs a whole stack and returns its pages and its failure code. Where a tag has to
// change while a stack is open, the test sends the start and end messages itself, and it ends the
// stack even after a page was refused.
constexpr int32_t kFront = 0, kBack = 1;

class FeederTest : public virtualscanner::ScannerTest {
protected:
    // The model also settles settings that depend on it: after the flatbed model, VS_TAG_SOURCE
    // reads as flatbed without having been written.
    void UseModel(const char* name) { ASSERT_EQ(SetText(VS_TAG_MODEL, name), 0); }
};

TEST_F(FeederTest, SimplexDeliversEveryFrontOnceInOrderThenReportsAnEmptyFeeder) {
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 3), 0);
    EXPECT_EQ(PageLoaded(), KEL_PAGE_LOADED);

    const Batch batch = ScanBatch();
    // Running out of paper after at least one page is the normal end of a batch. Only a stack that
    // finds the feeder empty from the beginning fails, as the next one does.
    EXPECT_EQ(batch.failure, 0);
    EXPECT_THAT(batch.Sides(), ElementsAre(SideId{1, kFront}, SideId{2, kFront}, SideId{3, kFront}));
    EXPECT_EQ(PageLoaded(), KEL_PAGE_NOT_LOADED);

    const Batch empty = ScanBatch();
    EXPECT_EQ(empty.failure, KEL_PACK_ERROR(KEL_ERR_NOPAGE, VS_DETAIL_FEEDER_EMPTY));
    EXPECT_THAT(Description(empty.failure), HasSubstr("feeder is empty"));
}

TEST_F(FeederTest, DuplexDeliversTheFrontThenTheBackOfEachSheet) {
    UseModel("VS-600 Duplex Sheetfed");
    ASSERT_EQ(SetLong(VS_TAG_DUPLEX, 1), 0);
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 2), 0);

    const Batch batch = ScanBatch();
    EXPECT_EQ(batch.failure, 0);
    EXPECT_THAT(batch.Sides(), ElementsAre(SideId{1, kFront}, SideId{1, kBack}, SideId{2, kFront}, SideId{2, kBack}));
}

TEST_F(FeederTest, AStackEndedEarlyLeavesTheRestForTheNextStack) {
    UseModel("VS-600 Duplex Sheetfed");
    ASSERT_EQ(SetLong(VS_TAG_DUPLEX, 1), 0);
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 3), 0);

    // The back of sheet 1 was captured but never asked for: it leaves the scanner with its sheet.
    EXPECT_THAT(ScanBatch(1).Sides(), ElementsAre(SideId{1, kFront}));
    // The limit counts sides and not sheets: three sides are both sides of sheet 2 and the front
    // of sheet 3.
    const Batch rest = ScanBatch(3);
    EXPECT_THAT(rest.Sides(), ElementsAre(SideId{2, kFront}, SideId{2, kBack}, SideId{3, kFront}));
    std::vector<int32_t> inStack;
    for (const auto& page : rest.pages) inStack.push_back(page.StackSheet());
    EXPECT_THAT(inStack, ElementsAre(1, 1, 2));    // the page tag counts the sheets of the stack
    EXPECT_EQ(PageLoaded(), KEL_PAGE_NOT_LOADED);  // the back of sheet 3 left with its sheet when the stack ended
}

TEST_F(FeederTest, PageLoadedAnswersForTheFeederOrTheFlatbedAsked) {
    UseModel("VS-600 Duplex Sheetfed");  // a feeder and a flatbed
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 0), 0);
    // With both sources present, a question that names none is answered for the feeder, although
    // the flatbed has a page.
    EXPECT_EQ(PageLoaded(), KEL_PAGE_NOT_LOADED);
    EXPECT_EQ(PageLoaded(2), KEL_PAGE_NOT_LOADED);  // feeder
    EXPECT_EQ(PageLoaded(1), KEL_PAGE_LOADED);      // flatbed: its page is there

    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 1), 0);
    EXPECT_EQ(PageLoaded(), KEL_PAGE_LOADED);
    // The argument is a set of bits, and the feeder is still asked when another bit is set beside
    // its own.
    EXPECT_EQ(PageLoaded(2 | 4), KEL_PAGE_LOADED);

    UseModel("VS-300 Simplex Sheetfed");  // no flatbed
    // Asking for a source that the model lacks is no error; it just has no page.
    EXPECT_EQ(PageLoaded(1), KEL_PAGE_NOT_LOADED);
}

TEST_F(FeederTest, WritingTheSheetCountOrLoadSheetsRefillsTheFeeder) {
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 2), 0);
    ASSERT_EQ(ScanBatch().pages.size(), 2u);

    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 2), 0);  // the same count again: new paper
    EXPECT_THAT(ScanBatch().Sides(), ElementsAre(SideId{1, kFront}, SideId{2, kFront}));

    // The value 1 is a command and not a number of sheets: two sheets come out again, as
    // VS_TAG_SHEET_COUNT says, and the tag reads 0 afterwards.
    ASSERT_EQ(SetLong(VS_TAG_LOAD_SHEETS, 1), 0);
    EXPECT_EQ(Long(VS_TAG_LOAD_SHEETS), 0);
    EXPECT_THAT(ScanBatch().Sides(), ElementsAre(SideId{1, kFront}, SideId{2, kFront}));
}

TEST_F(FeederTest, TheFlatbedHoldsOnePagePerStack) {
    UseModel("VS-F1 Flatbed");
    EXPECT_EQ(Long(VS_TAG_SOURCE), VS_SOURCE_FLATBED);  // its only source
    EXPECT_EQ(PageLoaded(), KEL_PAGE_LOADED);

    EXPECT_THAT(ScanBatch().Sides(), ElementsAre(SideId{1, kFront}));
    // A new stack finds the flatbed page again without any reload, and it is sheet 1 once more.
    EXPECT_THAT(ScanBatch().Sides(), ElementsAre(SideId{1, kFront}));

    KelDrvHandle stack{}, page{}, second{};
    ASSERT_EQ(KelDrvSend(Scanner(), KEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack)), 0);
    ASSERT_EQ(KelDrvSend(&stack, KEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page)), 0);
    // The first page is closed before the next is asked for, so the refusal cannot be due to a
    // page that is still open.
    ASSERT_EQ(KelDrvSend(&page, KEL_DRV_END_PAGE, 0, 0), 0);
    const int32_t again = KelDrvSend(&stack, KEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&second));
    // The code is that of an empty feeder, and only the detail tells the two cases apart.
    EXPECT_EQ(again, KEL_PACK_ERROR(KEL_ERR_NOPAGE, VS_DETAIL_FLATBED_DONE));
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
}

TEST_F(FeederTest, AFailedStartOfPageLosesNoSide) {
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 2), 0);
    KelDrvHandle stack{}, page{};
    ASSERT_EQ(KelDrvSend(Scanner(), KEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack)), 0);
    ASSERT_EQ(SetLong(VS_TAG_COVER_OPEN, 1), 0);  // opened in the middle of the batch
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page)),
              KEL_PACK_ERROR(KEL_ERR_COVER, VS_DETAIL_COVER_OPEN));
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);

    ASSERT_EQ(SetLong(VS_TAG_COVER_OPEN, 0), 0);
    // Sheet 1 comes first, so the refused start of page had not taken it from the feeder.
    EXPECT_THAT(ScanBatch().Sides(), ElementsAre(SideId{1, kFront}, SideId{2, kFront}));
}

// A jam and a double feed stop the feeder at their sheet and keep it stopped until cleared.
struct StopCase {
    // Becomes the suffix of the test name, so it must be unique and free of spaces.
    const char* name;
    int32_t tag;
    int32_t code;
    const char* description;
};

class FeederStopTest : public FeederTest, public ::testing::WithParamInterface<StopCase> {
protected:
    // The base set-up has to run first, since the tags are written to the scanner it prepares.
    // Stopping at sheet 3 of 5 leaves two sheets before the fault and three from it on, so each
    // test can tell where a batch began and ended.
    void SetUp() override {
        FeederTest::SetUp();
        ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 5), 0);
        ASSERT_EQ(SetLong(GetParam().tag, 3), 0);
    }
};

TEST_P(FeederStopTest, StopsAtItsSheetWithThePackedCodeAndDescription) {
    const Batch batch = ScanBatch();
    // Pages delivered before the fault stay in the batch; the failure comes in addition to them.
    EXPECT_THAT(batch.Sides(), ElementsAre(SideId{1, kFront}, SideId{2, kFront}));
    EXPECT_EQ(batch.failure, GetParam().code);
    EXPECT_EQ(Description(batch.failure), GetParam().description);

    // Still in the scanner: the next stack does not start.
    EXPECT_EQ(ScanBatch().failure, GetParam().code);
}

TEST_P(FeederStopTest, ClearingTheTagFeedsTheStoppedSheetAgain) {
    ASSERT_EQ(ScanBatch().failure, GetParam().code);
    ASSERT_EQ(SetLong(GetParam().tag, 0), 0);
    const Batch batch = ScanBatch();
    EXPECT_EQ(batch.failure, 0);
    // The stopped sheet was never delivered, so the batch goes on with 3 and not with 4.
    EXPECT_THAT(batch.Sides(), ElementsAre(SideId{3, kFront}, SideId{4, kFront}, SideId{5, kFront}));
}

TEST_P(FeederStopTest, ReloadingClearsItAndItsTag) {
    ASSERT_EQ(ScanBatch().failure, GetParam().code);
    // Four sheets reach past sheet 3: a fault that was still armed would stop this batch after
    // two.
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 4), 0);
    EXPECT_EQ(Long(GetParam().tag), 0);
    EXPECT_EQ(ScanBatch().Sides().size(), 4u);
}

TEST_P(FeederStopTest, ReloadingBeforeItHappensKeepsItArmed) {
    // No batch has run yet, so the fault has not happened. That alone separates this reload from
    // one that clears the tag.
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 5), 0);
    EXPECT_EQ(Long(GetParam().tag), 3);
    EXPECT_EQ(ScanBatch().failure, GetParam().code);
}

// The descriptions name sheet 3, the value that SetUp writes to the tag, and have to change along
// with it.
INSTANTIATE_TEST_SUITE_P(
    Faults, FeederStopTest,
    ::testing::Values(StopCase{"Jam", VS_TAG_JAM_AT_SHEET, KEL_PACK_ERROR(KEL_ERR_JAM, VS_DETAIL_JAM),
                               "Paper jam at sheet 3: the sheet stopped in the feed rollers"},
                      StopCase{"DoubleFeed", VS_TAG_DOUBLE_FEED_AT_SHEET,
                               KEL_PACK_ERROR(KEL_ERR_MULTIFEED, VS_DETAIL_DOUBLE_FEED),
                               "Double feed at sheet 3: sheets 3 and 4 were pulled in together"}),
    [](const ::testing::TestParamInfo<StopCase>& tested) { return std::string(tested.param.name); });

TEST_F(FeederTest, ADoubleFeedTakesTwoSheets) {
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 2), 0);
    ASSERT_EQ(SetLong(VS_TAG_DOUBLE_FEED_AT_SHEET, 2), 0);  // the last sheet has nothing to stick to
    EXPECT_EQ(ScanBatch().Sides().size(), 2u);
}

TEST_F(FeederTest, AnEmptyFeederRefusesTheStackUntilPaperIsLoaded) {
    ASSERT_EQ(SetLong(VS_TAG_FEEDER_EMPTY, 1), 0);
    EXPECT_EQ(PageLoaded(), KEL_PAGE_NOT_LOADED);
    EXPECT_EQ(ScanBatch().failure, KEL_PACK_ERROR(KEL_ERR_NOPAGE, VS_DETAIL_FEEDER_EMPTY));

    // Loading paper also takes the induced fault back, so the tag needs no separate write.
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 1), 0);
    EXPECT_EQ(Long(VS_TAG_FEEDER_EMPTY), 0);
    EXPECT_THAT(ScanBatch().Sides(), ElementsAre(SideId{1, kFront}));
}

TEST_F(FeederTest, AnEmptyFeederStopsAnOpenStackAtTheNextPage) {
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 3), 0);
    KelDrvHandle stack{}, page{};
    ASSERT_EQ(KelDrvSend(Scanner(), KEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack)), 0);
    // Set after the stack has started, so the start of a page must look at the feeder again and
    // not rely on the check made for the stack.
    ASSERT_EQ(SetLong(VS_TAG_FEEDER_EMPTY, 1), 0);
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page)),
              KEL_PACK_ERROR(KEL_ERR_NOPAGE, VS_DETAIL_FEEDER_EMPTY));
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);

    ASSERT_EQ(SetLong(VS_TAG_FEEDER_EMPTY, 0), 0);
    // Clearing the tag is enough to get all three sheets: it had only hidden the paper, not
    // removed it.
    EXPECT_EQ(ScanBatch().Sides().size(), 3u);
}

TEST_F(FeederTest, AnOpenCoverRefusesTheStackUntilItIsClosed) {
    ASSERT_EQ(SetLong(VS_TAG_COVER_OPEN, 1), 0);
    const Batch batch = ScanBatch();
    EXPECT_EQ(batch.failure, KEL_PACK_ERROR(KEL_ERR_COVER, VS_DETAIL_COVER_OPEN));
    EXPECT_THAT(Description(batch.failure), HasSubstr("cover is open"));

    ASSERT_EQ(SetLong(VS_TAG_COVER_OPEN, 0), 0);
    EXPECT_EQ(ScanBatch().failure, 0);
}

TEST_F(FeederTest, DeviceTagsWrittenInsideAStackReachTheScanner) {
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 1), 0);
    KelDrvHandle stack{};
    ASSERT_EQ(KelDrvSend(Scanner(), KEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack)), 0);
    // A write goes to the lowest open driver, a read to the root: the paper is one for both.
    ASSERT_EQ(KelTagSetLong(&stack, VS_TAG_JAM_AT_SHEET, 0, 1), 0);
    EXPECT_EQ(Long(VS_TAG_JAM_AT_SHEET), 1);
    KelDrvHandle page{};
    // A jam armed at sheet 1 after the stack was opened still stops its first page.
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page)),
              KEL_PACK_ERROR(KEL_ERR_JAM, VS_DETAIL_JAM));
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
}

}  // namespace
