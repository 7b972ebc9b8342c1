// The guard of an entry function, for driver modules written in C++ (and for the driver-chain
// library's own entries). The library calls a module's entry as a C function and a caller calls the
// library's entries as C functions, so no exception may leave them: each entry runs its body in
// GuardedEntry, which turns whatever the body throws into the entry's answer.
//
//   int32_t KELAPI MyEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) noexcept
//   {
//       return kelsdk::GuardedEntry([&] { return Dispatch(drv, msg, param1, param2); });
//   }
//
// Deep inside its answer a module may stop with kelsdk::Checked(call) or throw CodeError(code):
// the entry then answers that code. docs/driver-protocol.md describes the answers.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <utility>

#include <kelbase/kel_result.h>

namespace kelsdk {

// An exception that carries the result code the message being answered fails with.
class CodeError : public std::exception {
public:
    explicit CodeError(int32_t code) noexcept : m_Code(code) {}
    int32_t Code() const noexcept { return m_Code; }
    const char* what() const noexcept override { return "a driver message failed with a result code"; }

private:
    int32_t m_Code;
};

// Throws CodeError for a negative code (a failed call of the library); answers the code otherwise.
inline int32_t Checked(int32_t code) {
    if (code < 0) throw CodeError(code);
    return code;
}

// The answers of a guarded entry to exceptions that carry no code of their own.
struct EntryFailureCodes {
    int32_t outOfMemory;  // std::bad_alloc
    int32_t other;        // any other exception
};

// What a driver module answers: packed codes, as every failure a driver reports is.
inline constexpr EntryFailureCodes kDriverEntryFailures{KEL_PACKED(KEL_ERR_NOMEM), KEL_PACKED(KEL_ERR_SOFTWARE)};

// Runs `body`, which returns the entry's answer, and answers for what it throws: the code of a
// CodeError, failures.outOfMemory for std::bad_alloc, failures.other for anything else.
template <class Body>
int32_t GuardedEntry(Body&& body, const EntryFailureCodes& failures = kDriverEntryFailures) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const CodeError& error) {
        return error.Code();
    } catch (const std::bad_alloc&) {
        return failures.outOfMemory;
    } catch (...) {
        return failures.other;
    }
}

}  // namespace kelsdk
