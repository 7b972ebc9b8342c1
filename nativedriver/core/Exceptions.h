// Failures of the capture framework.
//
// The KelException family carries a driver-chain error number (ErrCode) and, for driver failures,
// the driver's own description. Argument and state errors of library code are the standard-based
// types at the end of this file, never KelException.
#pragma once

#include "core/CoreApi.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Kelvane {

class KELCORE_API KelException : public std::exception {
public:
    explicit KelException(std::string message = {}) : KelException(std::move(message), -4523) {}
    ~KelException() override;

    const char* what() const noexcept override { return m_Message.c_str(); }
    const std::string& Message() const noexcept { return m_Message; }

    // The normalised error number; negative. Each type starts with the number of its failure.
    int32_t ErrCode() const noexcept { return m_ErrCode; }
    void SetErrCode(int32_t errCode) noexcept { m_ErrCode = errCode; }

    // The failing driver's own text for the failure, when it gave one.
    const std::optional<std::string>& DriverDescription() const noexcept { return m_DriverDescription; }
    void SetDriverDescription(std::optional<std::string> description) { m_DriverDescription = std::move(description); }

    // The failure that led to this one (an exception of a caller's object behind a native call),
    // or null.
    const std::exception_ptr& Cause() const noexcept { return m_Cause; }
    void SetCause(std::exception_ptr cause) noexcept { m_Cause = std::move(cause); }

    // The full name of the dynamic type, e.g. "Kelvane::KelPaperJamException".
    virtual const char* TypeName() const noexcept { return "Kelvane::KelException"; }

    // Throws a copy of this object with its dynamic type.
    [[noreturn]] virtual void Raise() const { throw *this; }

protected:
    KelException(std::string message, int32_t errCode) : m_Message(std::move(message)), m_ErrCode(errCode) {}

private:
    std::string m_Message;
    int32_t m_ErrCode;
    std::optional<std::string> m_DriverDescription;
    std::exception_ptr m_Cause;
};

#define KELVANE_DECLARE_KEL_EXCEPTION(Name, defaultErrCode)                                           \
    class KELCORE_API Name : public KelException {                                                    \
    public:                                                                                           \
        explicit Name(std::string message = {}) : KelException(std::move(message), defaultErrCode) {} \
        const char* TypeName() const noexcept override { return "Kelvane::" #Name; }                  \
        [[noreturn]] void Raise() const override { throw *this; }                                     \
    }

KELVANE_DECLARE_KEL_EXCEPTION(KelCantOpenFileException, -4515);
KELVANE_DECLARE_KEL_EXCEPTION(KelDoubleFeedException, -4619);
KELVANE_DECLARE_KEL_EXCEPTION(KelFeederEmptyException, -4401);
KELVANE_DECLARE_KEL_EXCEPTION(KelInvalidOrUnsupportedImageFileException, -4453);
KELVANE_DECLARE_KEL_EXCEPTION(KelInvalidTypeException, -4591);
KELVANE_DECLARE_KEL_EXCEPTION(KelJobSeparatorException, -4464);
KELVANE_DECLARE_KEL_EXCEPTION(KelNotImplementedException, -4518);
KELVANE_DECLARE_KEL_EXCEPTION(KelNotSupportedTagException, -4502);
KELVANE_DECLARE_KEL_EXCEPTION(KelPaperJamException, -4426);

#undef KELVANE_DECLARE_KEL_EXCEPTION

// ---- Errors of the library's own checks ----------------------------------------------------

// An argument is wrong; the text says which and why.
class KELCORE_API ArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A required argument is missing; the text is the parameter's name.
class KELCORE_API ArgumentNullError : public ArgumentError {
public:
    explicit ArgumentNullError(const std::string& parameterName)
        : ArgumentError(parameterName), m_ParameterName(parameterName) {}
    const std::string& ParameterName() const noexcept { return m_ParameterName; }

private:
    std::string m_ParameterName;
};

// The object is not in a state that allows the call.
class KELCORE_API InvalidOperationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A value cannot be converted to the type asked for.
class KELCORE_API ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A system call failed; code() holds the system's error number (errno).
class KELCORE_API OperatingSystemError : public std::system_error {
public:
    OperatingSystemError(int systemErrorCode, const std::string& what)
        : std::system_error(systemErrorCode, std::system_category(), what) {}
};

}  // namespace Kelvane
