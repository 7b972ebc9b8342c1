/*
 * Runs a ScanJob against a simulated scanner and a PageCollector, and checks the commands sent,
 * the pages delivered and the state left after success, failure and cancellation. The fixture
 * links the scanner to the collector, so page data flows from one to the other while the job
 * commands the scanner. Finished pages show up in the report, in the collector and in its
 * callback, and the scanner's log gives the order of commands. Build has to run first in a test,
 * since it creates the scanner and the job.
 */
#include "core/ScanJob.h"

#include "core/Exceptions.h"
#include "core/KelvaneTracer.h"
#include "TestScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Kelvane {
namespace {

using Testing::ShowsPattern;
using Testing::TestScanner;
using Testing::TestScannerSetup;

using Log = std::vector<std::string>;

// A test scanner linked to a collector, and a job over them that records what it reports.
class ScanJobTest : public ::testing::Test {
protected:
    // Makes a new scanner and job, but uses the collector that the fixture already owns. The
    // progress callback looks up onProgress at each step, so a test may set or clear that hook
    // after Build.
    void Build(const TestScannerSetup& setup) {
        scanner = std::make_shared<TestScanner>(setup);
        scanner->Link(collector);
        collector->SetPageCompleted([this](std::shared_ptr<PageImage> page) { handed.push_back(page); });
        job = std::make_unique<ScanJob>(scanner, collector, FeederType::Feeder);
        job->SetProgress([this](const ScanProgress& step) {
            progress.push_back(step);
            if (onProgress) onProgress(step);
        });
    }
    // The last `count` entries of the scanner's log.
    Log LogTail(size_t count) const {
        // The count is limited to the size of the log, so a log that is too short shows up as a
        // failed comparison and not as an iterator before the beginning.
        const Log& log = scanner->log;
        return Log(log.end() - static_cast<std::ptrdiff_t>(std::min(count, log.size())), log.end());
    }

    std::shared_ptr<TestScanner> scanner;
    std::shared_ptr<PageCollector> collector = std::make_shared<PageCollector>();
    std::unique_ptr<ScanJob> job;
    std::vector<std::shared_ptr<PageImage>> handed;
    std::vector<ScanProgress> progress;
    std::function<void(const ScanProgress&)> onProgress;
};

TEST_F(ScanJobTest, SendsTheCommandsOfABatchInOrder) {
    Build({.sheets = 1});
    job->Run();
    // The second CheckPage finds no paper and leads straight to EndStack. Data is not in the list
    // because the scanner sends it to its linked drivers and logs only what it receives itself.
    EXPECT_EQ(scanner->log, (Log{"StartStack", "CheckPage", "StartPage", "StartZone", "StartData", "EndZone", "EndPage",
                                 "CheckPage", "EndStack"}));
}

TEST_F(ScanJobTest, RefusesAMissingHeadOrCollector) {
    Build({});
    EXPECT_THROW(ScanJob(nullptr, collector), ArgumentNullError);
    EXPECT_THROW(ScanJob(scanner, nullptr), ArgumentNullError);
}

// The expected number of pages is sheets times sides, so 3 duplex sheets give 6.
struct BatchCase {
    int32_t sheets;
    bool duplex;
    ColorFormat format;
};

class ScanJobBatches : public ScanJobTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(ScanJobBatches, DeliversEverySideInOrderWithItsPixels) {
    const BatchCase batch = GetParam();
    // A width of 31 makes rows end inside a byte: at 1 bit a pixel the last one uses 7 bits of the
    // fourth byte, at 4 bits it uses half of the sixteenth.
    Build({.sheets = batch.sheets, .duplex = batch.duplex, .format = batch.format, .width = 31, .height = 9});

    const ScanReport& report = job->Run();

    const int32_t sidesPerSheet = batch.duplex ? 2 : 1;
    EXPECT_EQ(report.status, ScanStatus::Completed);
    ASSERT_EQ(report.pages.size(), static_cast<size_t>(batch.sheets * sidesPerSheet));
    // The lists hold shared pointers, so equality here means the very same page objects in the
    // same order, not pages that look alike.
    EXPECT_EQ(report.pages, collector->Pages());
    EXPECT_EQ(handed, collector->Pages());
    ASSERT_EQ(progress.size(), report.pages.size());
    for (size_t i = 0; i < report.pages.size(); ++i) {
        const PageImage& page = *report.pages[i];
        // For a duplex batch, i = 3 gives sheet 3 / 2 + 1 = 2 and side 3 % 2 = 1, the back. With
        // one side per sheet it is simply sheet i + 1 and side 0.
        const int32_t sheet = static_cast<int32_t>(i) / sidesPerSheet + 1;
        const auto side = static_cast<SheetSide>(static_cast<int32_t>(i) % sidesPerSheet);
        EXPECT_EQ(page.SheetNumber(), sheet);
        EXPECT_EQ(page.Side(), side);
        EXPECT_EQ(page.Width(), 31);
        EXPECT_EQ(page.Height(), 9);
        EXPECT_EQ(page.Format(), batch.format);
        EXPECT_TRUE(page.Complete());
        EXPECT_TRUE(ShowsPattern(page, sheet, side)) << "page " << i;
        EXPECT_EQ(progress[i].pagesDone, static_cast<int32_t>(i + 1));
        EXPECT_EQ(progress[i].sheet, sheet);
        EXPECT_EQ(progress[i].side, side);
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, ScanJobBatches,
                         ::testing::Values(BatchCase{3, true, ColorFormat::Gray8White1},
                                           BatchCase{2, false, ColorFormat::BlackWhite0},
                                           BatchCase{1, true, ColorFormat::Rgb},
                                           BatchCase{2, true, ColorFormat::Gray4White0}));

// A job that keeps no pages hands each one on and forgets it: nothing holds a page once the
// callback has let it go, whatever the size of the batch, and the pages from before stay.
TEST_F(ScanJobTest, AJobThatKeepsNoPagesForgetsEachOneAfterHandingItOn) {
    Build({.sheets = 4, .duplex = true});
    // Puts one page into the collector through a scanner of its own, which is unlinked afterwards
    // so that only the fixture's scanner feeds the collector during the batch.
    auto earlier = std::make_shared<TestScanner>(TestScannerSetup{.sheets = 1});
    earlier->Link(collector);
    ScanJob(earlier, collector, FeederType::Feeder).Run();
    earlier->Unlink(collector);
    ASSERT_EQ(collector->Pages().size(), 1u);
    handed.clear();

    std::vector<std::weak_ptr<PageImage>> seen;
    // Replaces the fixture's callback, which would keep each page alive in handed. The weak
    // pointers watch the pages without owning them, and each call requires the earlier ones to be
    // gone already, not just at the end of the batch.
    collector->SetPageCompleted([&](std::shared_ptr<PageImage> page) {
        for (const auto& before : seen) EXPECT_TRUE(before.expired()) << "an earlier page is still held";
        seen.push_back(page);
    });
    // At most the page from before and the one just finished may be there: 1 + 1.
    onProgress = [&](const ScanProgress&) { EXPECT_LE(collector->Pages().size(), 2u); };
    job->SetKeepPages(false);

    const ScanReport& report = job->Run();
    EXPECT_EQ(report.status, ScanStatus::Completed);
    // The count goes on although the list stays empty: 4 sheets with 2 sides are 8 pages.
    EXPECT_EQ(report.pagesCompleted, 8);
    EXPECT_TRUE(report.pages.empty());
    ASSERT_EQ(progress.size(), 8u);
    EXPECT_EQ(progress.back().pagesDone, 8);
    EXPECT_EQ(progress.back().sheet, 4);
    EXPECT_EQ(progress.back().side, SheetSide::Back);
    EXPECT_EQ(collector->Pages().size(), 1u);  // the page from before the batch
    for (const auto& page : seen) EXPECT_TRUE(page.expired());
}

// One fault and what it should leave behind. Sheet 0 stands for any sheet, as in
// TestScanner::RaiseFault, and pagesKept counts sides, not sheets.
struct FailureCase {
    const char* name;
    CommandId at;
    int32_t sheet;
    std::function<std::exception_ptr()> failure;
    size_t pagesKept;
    Log logTail;
};

std::exception_ptr PaperJam() {
    KelPaperJamException jam("Paper jam");
    jam.SetDriverDescription("Paper jam at sheet 2: the sheet stopped in the feed rollers");
    return std::make_exception_ptr(jam);
}

class ScanJobFailures : public ScanJobTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ScanJobFailures, RaiseTheFailureKeepThePagesBeforeItAndLeaveTheScannerReady) {
    const FailureCase& fault = GetParam();
    Build({.sheets = 3, .duplex = true});
    const std::exception_ptr failure = fault.failure();
    scanner->FailAt(fault.at, fault.sheet, failure);

    // Two exception pointers are equal only if they refer to the same exception object, so a job
    // that wrapped the failure or threw a copy of it would not pass.
    std::exception_ptr raised;
    try {
        job->Run();
    } catch (...) {
        raised = std::current_exception();
    }

    EXPECT_EQ(raised, failure) << "not the very exception object that the scanner raised";
    EXPECT_EQ(job->Report().status, ScanStatus::Failed);
    EXPECT_EQ(job->Report().pages.size(), fault.pagesKept);
    EXPECT_EQ(collector->Pages().size(), fault.pagesKept);  // no torn page
    EXPECT_EQ(handed.size(), fault.pagesKept);
    EXPECT_EQ(LogTail(fault.logTail.size()), fault.logTail);

    // The second run also proves that the stack was closed, because the scanner refuses StartStack
    // while one is open. One duplex sheet then gives 2 pages, and none from the failed batch are
    // left in the report.
    scanner->ClearFaults();
    scanner->Load(1);
    EXPECT_EQ(job->Run().status, ScanStatus::Completed);
    EXPECT_EQ(job->Report().pages.size(), 2u);
}

// A jam at sheet 2 keeps the 2 sides of sheet 1, a double feed at sheet 3 keeps 4. The tails show
// which levels get closed: a failed StartPage is followed by EndStack without EndPage, a failure
// in the data still gets EndZone and EndPage, and a failed StartStack gets no EndStack at all.
INSTANTIATE_TEST_SUITE_P(
    Faults, ScanJobFailures,
    ::testing::Values(
        FailureCase{"JamAtSheet2", CommandId::StartPage, 2, PaperJam, 2, {"CheckPage", "StartPage", "EndStack"}},
        FailureCase{"DoubleFeedAtSheet3",
                    CommandId::StartPage,
                    3,
                    [] { return std::make_exception_ptr(KelDoubleFeedException("Double feed")); },
                    4,
                    {"CheckPage", "StartPage", "EndStack"}},
        FailureCase{
            "JamInTheDataOfSheet2", CommandId::Data, 2, PaperJam, 2, {"StartData", "EndZone", "EndPage", "EndStack"}},
        // The page was complete at the end of its zone.
        FailureCase{"FailureAtEndOfPage",
                    CommandId::EndPage,
                    1,
                    [] { return std::make_exception_ptr(KelException("End of page failed")); },
                    1,
                    {"EndZone", "EndPage", "EndStack"}},
        FailureCase{"CoverOpen",
                    CommandId::StartStack,
                    0,
                    [] { return std::make_exception_ptr(KelException("The cover is open")); },
                    0,
                    {"StartStack"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ScanJobTest, AFailingEndCommandDoesNotHideTheFirstFailure) {
    Build({.sheets = 3});
    const std::exception_ptr jam = PaperJam();
    // The jam comes first, and the cleanup it causes then runs into the second fault, which is set
    // for sheet 0 and so fires at any sheet.
    scanner->FailAt(CommandId::StartPage, 2, jam);
    scanner->FailAt(CommandId::EndStack, 0, std::make_exception_ptr(KelException("The scanner went away")));
    ScopedTraceCapture trace("Kelvane.KelScan");

    std::exception_ptr raised;
    try {
        job->Run();
    } catch (...) {
        raised = std::current_exception();
    }

    EXPECT_EQ(raised, jam);
    EXPECT_EQ(job->Report().pages.size(), 1u);
    const auto entries = trace.Entries();
    // The second failure is not lost: it ends up as a single error entry in the trace, with the
    // command and the message.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, TraceLevel::Error);
    EXPECT_NE(entries[0].text.find("EndStack"), std::string::npos) << entries[0].text;
    EXPECT_NE(entries[0].text.find("The scanner went away"), std::string::npos) << entries[0].text;
}

TEST_F(ScanJobTest, AnEmptyFeederEndsTheBatchNormally) {
    Build({.sheets = 0});
    EXPECT_EQ(job->Run().status, ScanStatus::Completed);
    EXPECT_TRUE(job->Report().pages.empty());
    // With a paper sensor the first CheckPage already answers NoPage, so no page is started, but
    // the stack that was opened is still ended.
    EXPECT_EQ(scanner->log, (Log{"StartStack", "CheckPage", "EndStack"}));
}

// Without a paper sensor CheckPage keeps answering PageLoaded, so the job learns that the feeder
// is empty only from the KelFeederEmptyException of the third StartPage. After 2 finished pages
// that is a normal end.
TEST_F(ScanJobTest, AFeederFoundEmptyAtStartOfPageEndsTheBatchAfterItsPages) {
    Build({.sheets = 2, .sensesPaper = false});
    EXPECT_EQ(job->Run().status, ScanStatus::Completed);
    EXPECT_EQ(job->Report().pages.size(), 2u);
    EXPECT_EQ(LogTail(3), (Log{"CheckPage", "StartPage", "EndStack"}));
}

// The same exception as above, but with no page done before it, so it reaches the caller. The
// stack is ended all the same.
TEST_F(ScanJobTest, AFeederFoundEmptyBeforeAnyPageIsAFailure) {
    Build({.sheets = 0, .sensesPaper = false});
    EXPECT_THROW(job->Run(), KelFeederEmptyException);
    EXPECT_EQ(job->Report().status, ScanStatus::Failed);
    EXPECT_EQ(scanner->log, (Log{"StartStack", "CheckPage", "StartPage", "EndStack"}));
}

TEST_F(ScanJobTest, CancellingBetweenPagesEndsTheStackAndOnlyThatBatch) {
    Build({.sheets = 3});
    onProgress = [this](const ScanProgress& step) {
        if (step.pagesDone == 2) job->Cancel();
    };

    EXPECT_EQ(job->Run().status, ScanStatus::Cancelled);
    EXPECT_EQ(job->Report().pages.size(), 2u);
    // No CheckPage follows the last EndPage: the request takes effect before the job asks for
    // another sheet.
    EXPECT_EQ(LogTail(3), (Log{"EndZone", "EndPage", "EndStack"}));

    onProgress = nullptr;
    EXPECT_EQ(job->Run().status, ScanStatus::Completed);  // the request was for the last batch only
    ASSERT_EQ(job->Report().pages.size(), 1u);
    // The scanner was not loaded again, so the new batch goes on with the sheet that the cancelled
    // one left in the feeder.
    EXPECT_EQ(job->Report().pages[0]->SheetNumber(), 3);
}

TEST_F(ScanJobTest, CancellingBeforeTheStartOfDataEndsThePageWithoutIt) {
    Build({.sheets = 3});
    int zones = 0;
    scanner->beforeCommand = [&](CommandId command) {
        // Each page has one zone, so the second StartZone belongs to sheet 2. The request arrives
        // while that command is being handled, and StartData must not follow; the zone and the
        // page are still closed, innermost first.
        if (command == CommandId::StartZone && ++zones == 2) job->Cancel();
    };

    EXPECT_EQ(job->Run().status, ScanStatus::Cancelled);
    EXPECT_EQ(job->Report().pages.size(), 1u);
    EXPECT_EQ(LogTail(5), (Log{"StartPage", "StartZone", "EndZone", "EndPage", "EndStack"}));
}

// Run must not clear a request made before it. The stack is still opened and ended, but not even
// CheckPage is sent in between.
TEST_F(ScanJobTest, ACancelRequestedBeforeTheBatchStopsItBeforeItsFirstPage) {
    Build({.sheets = 3});
    job->Cancel();
    EXPECT_EQ(job->Run().status, ScanStatus::Cancelled);
    EXPECT_EQ(scanner->log, (Log{"StartStack", "EndStack"}));
}

TEST_F(ScanJobTest, AnotherThreadCanCancelTheRunningBatch) {
    Build({.sheets = 4});
    // The two promises fix the order between the threads: the scanner stops at the StartData of
    // the second page, the other thread cancels, and only then does the scanner go on.
    std::promise<void> secondPageScanning;
    std::promise<void> cancelled;
    bool waited = false;
    scanner->beforeCommand = [&](CommandId command) {
        // One collected page means that the second is in progress. The flag keeps the wait to a
        // single time, because a promise can be set, and its future fetched, only once.
        if (command != CommandId::StartData || collector->Pages().size() != 1 || waited) return;
        waited = true;
        secondPageScanning.set_value();
        cancelled.get_future().wait();
    };
    std::thread canceller([&] {
        secondPageScanning.get_future().wait();
        job->Cancel();
        cancelled.set_value();
    });

    const ScanStatus status = job->Run().status;
    canceller.join();

    EXPECT_EQ(status, ScanStatus::Cancelled);
    EXPECT_EQ(job->Report().pages.size(), 2u);  // the page in progress is finished
}

}  // namespace
}  // namespace Kelvane
