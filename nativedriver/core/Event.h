// An event: a list of handlers that Raise calls in the order in which they were added.
//
// Add returns a token that Remove takes. Raise calls the handlers that were added when it started;
// handlers added or removed during a Raise take effect from the next one, so a handler may remove
// itself. A handler's exception ends the Raise and passes on to its caller. Thread-safe; handlers
// run on the raising thread, without the event's lock held.
#pragma once

#include "core/CoreApi.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace Kelvane {

template <class... Args>
class KELCORE_API Event {
public:
    using Handler = std::function<void(Args...)>;
    using Token = uint64_t;

    // Ignores an empty handler and returns 0 for it.
    Token Add(Handler handler) {
        if (!handler) return 0;
        std::lock_guard lock(m_Mutex);
        const Token token = ++m_LastToken;
        m_Handlers.emplace_back(token, std::move(handler));
        return token;
    }

    // An unknown or already removed token is ignored.
    void Remove(Token token) {
        std::lock_guard lock(m_Mutex);
        std::erase_if(m_Handlers, [token](const auto& entry) { return entry.first == token; });
    }

    bool HasHandlers() const {
        std::lock_guard lock(m_Mutex);
        return !m_Handlers.empty();
    }

    void Raise(Args... args) const {
        std::vector<std::pair<Token, Handler>> handlers;
        {
            std::lock_guard lock(m_Mutex);
            handlers = m_Handlers;
        }
        for (const auto& entry : handlers) entry.second(args...);
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::pair<Token, Handler>> m_Handlers;
    Token m_LastToken = 0;
};

}  // namespace Kelvane
