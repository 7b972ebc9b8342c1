#include "InterruptWatch.h"

#include "Tool.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace Kelvane::Tools {

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt, std::string note)
    : m_OnInterrupt(std::move(onInterrupt)), m_Note(note.empty() ? std::string() : "\nkelvane: " + note + "\n") {
    sigemptyset(&m_Signals);
    sigaddset(&m_Signals, SIGINT);
    sigaddset(&m_Signals, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &m_Signals, &m_Before) != 0) throw std::runtime_error("cannot take Ctrl-C");
    m_Thread = std::thread([this] { Watch(); });
}

InterruptWatch::~InterruptWatch() {
    m_Done.store(true);
    // The watch is woken by a signal of its set: the command's end waits for nothing.
    static_cast<void>(pthread_kill(m_Thread.native_handle(), SIGTERM));
    m_Thread.join();
    static_cast<void>(pthread_sigmask(SIG_SETMASK, &m_Before, nullptr));  // as it was before
}

void InterruptWatch::Wait() const noexcept { m_Interrupted.wait(false); }

void InterruptWatch::Watch() noexcept {
    for (;;) {
        int signal = 0;
        if (sigwait(&m_Signals, &signal) != 0) continue;
        if (m_Done.load()) return;  // the command has ended: the signal was the wake-up
        if (m_Interrupted.exchange(true)) {
            static constexpr char kNow[] = "\nkelvane: stopped at once\n";
            static_cast<void>(::write(STDERR_FILENO, kNow, sizeof kNow - 1));
            std::_Exit(kExitCancelled);
        }
        m_Interrupted.notify_all();
        if (!m_Note.empty()) static_cast<void>(::write(STDERR_FILENO, m_Note.data(), m_Note.size()));
        if (m_OnInterrupt) m_OnInterrupt();
    }
}

}  // namespace Kelvane::Tools
