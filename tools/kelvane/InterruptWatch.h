// Ctrl-C and SIGTERM for the commands that run for a while (scan, batch, watch). While a watch
// lives, the two signals are taken by a thread of its own, never by a handler: the first calls the
// command's reaction on that thread (after the note, when there is one, on standard error), a
// second ends the process at once with the cancel's exit code. Make it before any other thread of
// the command, which then starts with the signals blocked.
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

namespace Kelvane::Tools {

class InterruptWatch {
public:
    InterruptWatch(std::function<void()> onInterrupt, std::string note);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool Interrupted() const noexcept { return m_Interrupted.load(); }
    // Returns once the first signal has come.
    void Wait() const noexcept;

private:
    void Watch() noexcept;

    const std::function<void()> m_OnInterrupt;
    const std::string m_Note;
    sigset_t m_Signals{};
    sigset_t m_Before{};
    std::atomic<bool> m_Done{false};
    std::atomic<bool> m_Interrupted{false};
    std::thread m_Thread;
};

}  // namespace Kelvane::Tools
