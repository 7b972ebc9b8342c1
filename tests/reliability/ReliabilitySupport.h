// What the reliability tests share: the size of a run (short in ctest, long for
// scripts/reliability.sh), the figure lines they print, and work run in a forked child whose
// peak memory, time and way of ending are measured.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace Kelvane::Reliability {

// True when scripts/reliability.sh runs the long forms (KELVANE_RELIABILITY_LONG=1).
inline bool LongRun() {
    const char* value = std::getenv("KELVANE_RELIABILITY_LONG");
    return value != nullptr && std::string(value) == "1";
}

inline int Count(int shortForm, int longForm) { return LongRun() ? longForm : shortForm; }

// A line of a figure table; scripts/reliability.sh collects the lines that start with "FIGURE".
template <class... Args>
void Figure(const char* format, Args... args) {
    std::printf("FIGURE ");
    std::printf(format, args...);
    std::printf("\n");
    std::fflush(stdout);
}

constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// How a child ended, with the peak resident memory it added above what it had at its start.
struct ChildResult {
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    double milliseconds = 0;
    long peakKiB = 0;
    std::string report;  // what the child wrote to its report pipe
};

inline long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return 0;
}

// Starts the resident high-water mark again from what the process has now (writing 5 to
// clear_refs resets it) and answers that resident size in KiB.
inline long ResetPeak() {
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
    return StatusKiB("VmRSS:");
}

// Runs `work` in a forked child; the child's exit code is what `work` answers. `work` may write a
// short report to the descriptor it gets.
inline ChildResult RunInChild(const std::function<int(int reportFd)>& work) {
    ChildResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        const long before = ResetPeak();
        const int code = work(pipeFds[1]);
        const std::string peak = "\npeak " + std::to_string(StatusKiB("VmHWM:") - before) + "\n";
        (void)!write(pipeFds[1], peak.data(), peak.size());
        _exit(code);
    }
    close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) result.report.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return result;
    result.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (const size_t at = result.report.rfind("\npeak "); at != std::string::npos) {
        result.peakKiB = std::strtol(result.report.c_str() + at + 6, nullptr, 10);
        result.report.resize(at);
    }
    return result;
}

inline void WriteReport(int fd, const std::string& text) { (void)!write(fd, text.data(), text.size()); }

}  // namespace Kelvane::Reliability
