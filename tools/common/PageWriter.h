// Writes pages as PNG files on worker threads while the scan goes on, and reports each written page
// in the order the pages were given.
//
// Encoding a page costs more than scanning it, so the scan thread only queues pages; a few workers
// write them. Write() waits while as many pages wait as there are workers, and a worker takes no new
// page while as many written ones wait for an earlier one to be reported, so memory holds at most
// about three times that many pages, whatever the batch size. The report runs on a worker thread, one page
// at a time, in page order. The first failed write stops the writer: pages not yet begun are not
// written (pages already being written on other workers finish), and nothing more is reported;
// Write() and Finish() raise that failure.
#pragma once

#include "core/PageImage.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Kelvane::Tools {

class PageWriter {
public:
    using Report = std::function<void(const PageImage& page, const std::filesystem::path& file)>;

    // Starts `workers` (at least 1) worker threads.
    PageWriter(size_t workers, Report report);
    // Finishes the pages queued so far; a failure is not raised here.
    ~PageWriter();
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    // Queues `page` to be written to `file`. Raises the failure of an earlier write.
    void Write(std::shared_ptr<const PageImage> page, std::filesystem::path file);
    // Waits until every queued page is written and reported, then stops the workers. Raises the
    // first failure of a write or a report.
    void Finish();

    // The workers the main job uses: the CPUs the process may run on beside the scan thread's, at
    // most four.
    static size_t DefaultWorkers() noexcept;

private:
    struct Job {
        size_t index;
        std::shared_ptr<const PageImage> page;
        std::filesystem::path file;
    };

    void Work();
    void ReportInOrder(std::unique_lock<std::mutex>& lock);

    const size_t m_Capacity;
    Report m_Report;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<Job> m_Queue;
    std::map<size_t, Job> m_Written;  // written, waiting for the pages before them to be reported
    size_t m_NextIndex = 0;
    size_t m_NextToReport = 0;
    bool m_Reporting = false;
    bool m_Stopping = false;
    std::exception_ptr m_Failure;
    std::vector<std::thread> m_Workers;
};

}  // namespace Kelvane::Tools
