/*
 * Drives one batch by sending nested start and end commands to the head driver and collecting the
 * pages that result. Run opens the stack and ScanPages loops over the pages, while OpenLevels
 * records which levels still need an end command. TakeNewPages then compares the collector's page
 * list with a saved index to find what is new. A failure anywhere reaches the one handler in Run,
 * which closes the open levels from the inside out and rethrows.
 */
#include "core/ScanJob.h"

#include "core/Exceptions.h"
#include "core/KelvaneTracer.h"

#include <exception>
#include <utility>

namespace Kelvane {

namespace {

const KelvaneTracer& ScanTracer() {
    static const KelvaneTracer tracer("Kelvane.KelScan");
    return tracer;
}

// Ends a level that is open. The level counts as ended even when the command fails: drivers close
// their level in any case, and a second end command would reach the level around it.
void EndLevel(IVarnDriver& head, CommandId command, bool& open) {
    if (!open) return;
    open = false;
    head.KelMain(command, {});
}

void TraceEndFailure(CommandId command, const char* what) noexcept {
    try {
        ScanTracer().Error("{0} after a failure of the batch failed as well: {1}", ToString(command), what);
    } catch (...) {
        // Tracing is best effort here: the batch's own failure is what the caller must see.
    }
}

}  // namespace

struct ScanJob::OpenLevels {
    bool stack = false;
    bool page = false;
    bool zone = false;
};

ScanJob::ScanJob(std::shared_ptr<IVarnDriver> head, std::shared_ptr<PageCollector> collector, FeederType feederType)
    : m_Head(std::move(head)), m_Collector(std::move(collector)), m_FeederType(feederType) {
    if (!m_Head) throw ArgumentNullError("head");
    if (!m_Collector) throw ArgumentNullError("collector");
}

void ScanJob::SetProgress(ProgressHandler handler) { m_Progress = std::move(handler); }

const ScanReport& ScanJob::Run() {
    // A destructor clears the request so that this happens on a throw too. Clearing at the start
    // instead would lose a Cancel() made before Run().
    struct ClearCancelRequest {
        std::atomic<bool>& request;
        ~ClearCancelRequest() { request.store(false); }
    } clearOnReturn{m_CancelRequested};

    m_Report = ScanReport{};
    m_CollectorPagesBefore = m_Collector->Pages().size();
    m_CollectorPagesSeen = m_CollectorPagesBefore;
    OpenLevels open;
    try {
        m_Head->KelMain(CommandId::StartStack, {});
        // Set only once the start command has succeeded, so a failed start is never followed by
        // its end command.
        open.stack = true;
        ScanPages(open);
        EndLevel(*m_Head, CommandId::EndStack, open.stack);
        TakeNewPages(true);
    } catch (...) {
        // Held here because the cleanup below catches further exceptions of its own.
        const std::exception_ptr failure = std::current_exception();
        m_Report.status = ScanStatus::Failed;
        m_Collector->DiscardOpenPage();
        EndAfterFailure(open);
        // Pages finished before the failure still count, but the progress handler is not called
        // again, as it may be what threw.
        TakeNewPages(false);
        std::rethrow_exception(failure);
    }
    return m_Report;
}

void ScanJob::ScanPages(OpenLevels& open) {
    int32_t pagesStarted = 0;
    for (;;) {
        if (CancelRequested()) {
            m_Report.status = ScanStatus::Cancelled;
            return;
        }
        if (m_Head->CheckPage(m_FeederType) != StackPage::PageLoaded) return;
        try {
            m_Head->KelMain(CommandId::StartPage, {});
        } catch (const KelFeederEmptyException& e) {
            // A scanner that cannot tell an empty feeder in advance finds out here.
            if (pagesStarted == 0) throw;
            ScanTracer().Info("The feeder ran empty after {0} pages: {1}", pagesStarted, e.Message());
            return;
        }
        open.page = true;
        ++pagesStarted;
        m_Head->KelMain(CommandId::StartZone, {});
        open.zone = true;
        // Cancelling here skips only the data; the zone and page are already open and must still
        // be ended below.
        if (CancelRequested())
            m_Report.status = ScanStatus::Cancelled;
        else
            m_Head->KelMain(CommandId::StartData, {});
        EndLevel(*m_Head, CommandId::EndZone, open.zone);
        EndLevel(*m_Head, CommandId::EndPage, open.page);
        TakeNewPages(true);
        if (m_Report.status == ScanStatus::Cancelled) return;
    }
}

void ScanJob::TakeNewPages(bool reportProgress) {
    // By index: the progress handler may do anything with the collector meanwhile.
    while (m_CollectorPagesSeen < m_Collector->Pages().size()) {
        // The shared pointer keeps the page alive if the handler changes the collector. The index
        // moves on first, so a page whose handler throws is not counted again by the cleanup pass.
        const std::shared_ptr<PageImage> page = m_Collector->Pages()[m_CollectorPagesSeen++];
        ++m_Report.pagesCompleted;
        if (m_KeepPages) m_Report.pages.push_back(page);
        if (reportProgress && m_Progress)
            m_Progress(ScanProgress{m_Report.pagesCompleted, page->SheetNumber(), page->Side()});
    }
    // With 3 pages held before the batch and 1 new one, the index is 4; dropping from 3 removes
    // the new page, and the index returns to 3 to match the shortened list.
    if (!m_KeepPages && m_CollectorPagesSeen > m_CollectorPagesBefore) {
        m_Collector->DropPagesFrom(m_CollectorPagesBefore);
        m_CollectorPagesSeen = m_CollectorPagesBefore;
    }
}

void ScanJob::EndAfterFailure(OpenLevels& open) noexcept {
    // Innermost level first. Each has its own try block, so a failing end command does not stop
    // the outer levels from being ended.
    const std::pair<CommandId, bool*> levels[] = {
        {CommandId::EndZone, &open.zone}, {CommandId::EndPage, &open.page}, {CommandId::EndStack, &open.stack}};
    for (const auto& [command, isOpen] : levels) {
        try {
            EndLevel(*m_Head, command, *isOpen);
        } catch (const std::exception& e) {
            TraceEndFailure(command, e.what());
        } catch (...) {
            TraceEndFailure(command, "an exception of unknown type");
        }
    }
}

}  // namespace Kelvane
