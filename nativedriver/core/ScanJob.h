// The scan loop: runs one batch through a pipeline, from the head driver to a page collector.
//
// Run() sends the batch's commands to the head, which passes them (and what its source produces)
// on through the pipeline:
//     start of stack;
//     for each page: CheckPage (no page loaded ends the batch), start of page, start of zone,
//                    start of data (the source delivers the page), end of zone, end of page;
//     end of stack.
// A duplex scanner delivers the back of a sheet as the page after its front. The job uses only the
// public operations of IVarnDriver, so any head serves: a native driver or a framework driver.
//
// The collector must be linked somewhere behind the head; the job reads the pages it completes
// (and they reach the collector's own callback as soon as each is complete).
//
// How a batch ends:
//   - Completed: the feeder ran empty: CheckPage answered NoPage, or a start of page raised
//     KelFeederEmptyException after at least one page of the batch (with none, it is a failure).
//   - Cancelled: Cancel() was seen between two pages or before the start of a page's data; the
//     open zone, page and the stack are ended normally.
//   - Failed: any exception (a paper jam, a double feed, a failure behind the head, one raised by a
//     callback). The page in assembly is dropped, the levels that were started (zone, page, stack)
//     are ended, so the scanner is ready for the next batch, and Run() raises the very exception
//     object of the failure; failures of those end commands are traced on "Kelvane.KelScan" and
//     never replace it. A failed start of stack ends nothing.
// In every case Report() tells how the batch ended and which pages it completed.
//
// Threads: Run() and everything it calls back run on the calling thread; a job runs one batch at a
// time. Cancel() may be called from any thread at any time.
#pragma once

#include "core/CoreApi.h"

#include "core/IVarnDriver.h"
#include "core/PageCollector.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Kelvane {

enum class ScanStatus : int32_t {
    Completed = 0,
    Cancelled = 1,
    Failed = 2,
};

// Told after each page of the batch: how many pages are done, and the page just completed.
struct KELCORE_API ScanProgress {
    int32_t pagesDone = 0;
    int32_t sheet = 0;
    SheetSide side = SheetSide::Front;
};

struct KELCORE_API ScanReport {
    ScanStatus status = ScanStatus::Completed;
    // The pages the collector completed in this batch, in order; empty when the job keeps no pages.
    std::vector<std::shared_ptr<PageImage>> pages;
    // How many pages the collector completed in this batch, kept or not.
    int32_t pagesCompleted = 0;
};

class KELCORE_API ScanJob {
public:
    using ProgressHandler = std::function<void(const ScanProgress&)>;

    // Throws ArgumentNullError("head") or ("collector") for null. `feederType` is passed to each
    // CheckPage.
    ScanJob(std::shared_ptr<IVarnDriver> head, std::shared_ptr<PageCollector> collector,
            FeederType feederType = FeederType::Any);

    // Called on the running thread after each completed page; an exception from it fails the batch.
    void SetProgress(ProgressHandler handler);

    // True (the default): the report and the collector keep every page of the batch. False: each
    // page is handed on (to the collector's callback, then to the progress handler) and forgotten by
    // both right after, so that memory holds only the page in assembly and what the callback keeps,
    // whatever the size of the batch; the report then only counts the pages. Pages the collector
    // held before the batch stay there.
    void SetKeepPages(bool keep) noexcept { m_KeepPages = keep; }

    // Runs one batch (see above) and returns its report; raises the failure of a failed batch.
    const ScanReport& Run();
    // The report of the last batch (also after Run() raised).
    const ScanReport& Report() const noexcept { return m_Report; }

    // Asks the running batch to stop at its next check; thread-safe. A request made before Run()
    // stops that batch before its first page; each Run() clears the request when it returns.
    void Cancel() noexcept { m_CancelRequested.store(true); }

private:
    struct OpenLevels;

    void ScanPages(OpenLevels& open);
    void TakeNewPages(bool reportProgress);
    void EndAfterFailure(OpenLevels& open) noexcept;
    bool CancelRequested() const noexcept { return m_CancelRequested.load(); }

    std::shared_ptr<IVarnDriver> m_Head;
    std::shared_ptr<PageCollector> m_Collector;
    FeederType m_FeederType;
    ProgressHandler m_Progress;
    ScanReport m_Report;
    size_t m_CollectorPagesBefore = 0;
    size_t m_CollectorPagesSeen = 0;
    bool m_KeepPages = true;
    std::atomic<bool> m_CancelRequested{false};
};

}  // namespace Kelvane
