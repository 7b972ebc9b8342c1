#include "PageWriter.h"

#include <algorithm>
#include <utility>

#include <sched.h>

namespace Kelvane::Tools {

PageWriter::PageWriter(size_t workers, Report report)
    : m_Capacity(std::max<size_t>(workers, 1)), m_Report(std::move(report)) {
    for (size_t i = 0; i < m_Capacity; ++i) m_Workers.emplace_back([this] { Work(); });
}

PageWriter::~PageWriter() {
    try {
        Finish();
    } catch (...) {
        // Finish() is where a caller learns of a failure; destruction only ends the workers.
    }
}

size_t PageWriter::DefaultWorkers() noexcept {
    // The CPUs the process may run on (taskset, a container's cpuset), not the machine's; the
    // machine's only where the set does not fit the system's CPU mask.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const size_t cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? static_cast<size_t>(CPU_COUNT(&allowed))
                                                                             : std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores > 1 ? cores - 1 : 1, 1, 4);
}

void PageWriter::Write(std::shared_ptr<const PageImage> page, std::filesystem::path file) {
    std::unique_lock lock(m_Mutex);
    m_Changed.wait(lock, [this] { return m_Queue.size() < m_Capacity || m_Failure; });
    if (m_Failure) std::rethrow_exception(m_Failure);
    m_Queue.push_back(Job{m_NextIndex++, std::move(page), std::move(file)});
    m_Changed.notify_all();
}

void PageWriter::Finish() {
    {
        std::unique_lock lock(m_Mutex);
        m_Stopping = true;
        m_Changed.notify_all();
    }
    for (std::thread& worker : m_Workers)
        if (worker.joinable()) worker.join();
    std::lock_guard lock(m_Mutex);
    if (m_Failure) std::rethrow_exception(m_Failure);
}

void PageWriter::Work() {
    std::unique_lock lock(m_Mutex);
    for (;;) {
        // A worker takes no new page while as many wait for an earlier one to be reported: memory
        // stays bounded however slow one page is.
        m_Changed.wait(lock, [this] {
            return (!m_Queue.empty() && m_Written.size() < m_Capacity) || (m_Stopping && m_Queue.empty()) || m_Failure;
        });
        if (m_Failure || m_Queue.empty()) return;  // a failure stops the writer; stopping with nothing left
        Job job = std::move(m_Queue.front());
        m_Queue.pop_front();
        m_Changed.notify_all();  // room for the next page
        lock.unlock();
        std::exception_ptr failure;
        try {
            job.page->SavePng(job.file);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure) {
            if (!m_Failure) m_Failure = failure;
            m_Changed.notify_all();
            return;
        }
        m_Written.emplace(job.index, std::move(job));
        ReportInOrder(lock);
    }
}

// Reports the written pages that are next in order; one worker reports at a time.
void PageWriter::ReportInOrder(std::unique_lock<std::mutex>& lock) {
    if (m_Reporting) return;
    m_Reporting = true;
    while (!m_Failure) {
        const auto next = m_Written.find(m_NextToReport);
        if (next == m_Written.end()) break;
        Job job = std::move(next->second);
        m_Written.erase(next);
        ++m_NextToReport;
        lock.unlock();
        std::exception_ptr failure;
        try {
            m_Report(*job.page, job.file);
        } catch (...) {
            failure = std::current_exception();
        }
        job.page.reset();  // the page's memory goes before the lock is taken again
        lock.lock();
        if (failure && !m_Failure) m_Failure = failure;
    }
    m_Reporting = false;
    m_Changed.notify_all();
}

}  // namespace Kelvane::Tools
