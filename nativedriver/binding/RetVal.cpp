/*
 * Turns a negative native code into an exception with texts fetched from the native library. Check
 * first settles whether the code is plain (upper half all ones, error in the lower half) or packed
 * (error in the upper half), then queries the texts, picks the exception class through
 * GetExistingException and raises it. Both kinds end as the same signed 16-bit error number.
 */
#include "binding/RetVal.h"

#include "binding/KelDflt.h"
#include "binding/KelDriverHandle.h"
#include "binding/NativeTracer.h"
#include "native/KelDfltNative.h"
#include <kelplatform/TextConversion.h>

#include <array>
#include <optional>

namespace Kelvane::Drivers {

using Native::keldflt;

namespace {

constexpr int kMessageUnits = 132;
constexpr int kDescriptionBytes = 256;
constexpr uint32_t kPlainUpperHalf = 0xFFFF0000u;
constexpr uint32_t kDetailQueryUpperHalf = 0xFF800000u;

bool IsPlain(int32_t code) { return (static_cast<uint32_t>(code) & kPlainUpperHalf) == kPlainUpperHalf; }

// The int16_t cast restores the sign: for 0xFFF30005, Upper16 gives -13 and Lower16 gives 5.
int32_t Lower16(int32_t code) { return static_cast<int16_t>(static_cast<uint32_t>(code) & 0xFFFFu); }
int32_t Upper16(int32_t code) { return static_cast<int16_t>(static_cast<uint32_t>(code) >> 16); }

// Reverses Lower16: -13 becomes 0xFFFFFFF3, whose lower half reads back as -13.
int32_t PlainForm(int32_t errNumber) {
    return static_cast<int32_t>(kPlainUpperHalf | (static_cast<uint32_t>(errNumber) & 0xFFFFu));
}

// A buffer without a terminator yields all N characters, so the scan never passes its end.
template <class Char, size_t N>
std::basic_string<Char> UpToFirstNul(const std::array<Char, N>& buffer) {
    size_t length = 0;
    while (length < N && buffer[length] != Char{}) ++length;
    return std::basic_string<Char>(buffer.data(), length);
}

template <class E>
std::unique_ptr<KelException> Make(const std::string& message) {
    return std::make_unique<E>(message);
}

}  // namespace

// Null tells Check to fall back to a general KelException with the same message.
std::unique_ptr<KelException> GetExistingException(int32_t errNumber, const std::string& message) {
    switch (errNumber) {
        case KEL_ERR_NOPAGE: return Make<KelFeederEmptyException>(message);
        case KEL_ERR_FREADER:
        case KEL_ERR_FBADFMT:
        case KEL_ERR_FUNSUPP: return Make<KelInvalidOrUnsupportedImageFileException>(message);
        case KEL_ERR_JAM: return Make<KelPaperJamException>(message);
        case KEL_ERR_BATCHSEP: return Make<KelJobSeparatorException>(message);
        case KEL_ERR_BADTAG: return Make<KelNotSupportedTagException>(message);
        case KEL_ERR_OPEN: return Make<KelCantOpenFileException>(message);
        case KEL_ERR_MULTIFEED: return Make<KelDoubleFeedException>(message);
        default: return nullptr;
    }
}

void RetVal::Check(const KelDriverHandle* driver, int32_t val) {
    if (val >= 0) return;

    // A packed code without a driver cannot be explained by one: use its plain form. A plain code
    // is never explained by a driver, even when one was given.
    if (driver == nullptr && !IsPlain(val)) val = PlainForm(Upper16(val));
    if (IsPlain(val)) driver = nullptr;

    // The driver's handle stays in use for both text queries.
    std::optional<KelDriverHandle::CallUse> use;
    if (driver != nullptr) use.emplace(*driver);
    const KelDrvHandle* handle = use ? static_cast<const KelDrvHandle*>(*use) : nullptr;

    std::array<char16_t, kMessageUnits> message{};
    // The result is ignored: a failed query leaves the message empty.
    (void)keldflt().KelDrvGetErrorUnicode(nullptr, handle, val, message.data(), kMessageUnits);

    std::optional<std::string> description;
    if (driver != nullptr) {
        std::array<char, kDescriptionBytes> text{};
        // Keeps only the lower half of the packed code: 0xFFF30005 is queried as 0xFF800005.
        const auto detailQuery = static_cast<int32_t>(kDetailQueryUpperHalf | (static_cast<uint32_t>(val) & 0xFFFFu));
        // A failed query leaves the description unset, which stays distinct from a driver that
        // answers with an empty text.
        if (keldflt().KelDrvGetError(nullptr, handle, detailQuery, text.data(), kDescriptionBytes) >= 0) {
            description = UpToFirstNul(text);
        }
    }
    // Ends the use before raising. The handle must not be read after this point, as a deferred
    // release may free the block here.
    use.reset();

    // Plain 0xFFFFFFF3 and packed 0xFFF30005 both give -13 here, so one switch serves both kinds.
    const int32_t errNumber = IsPlain(val) ? Lower16(val) : Upper16(val);
    const std::string messageText = kelplatform::ToUtf8(UpToFirstNul(message));
    std::unique_ptr<KelException> exception = GetExistingException(errNumber, messageText);
    if (!exception) exception = std::make_unique<KelException>(messageText);
    exception->SetDriverDescription(description);
    exception->SetErrCode(errNumber);

    const KelvaneTracer& tracer = NativeTracer::KelScanTracer();
    if (tracer.Enabled()) {
        tracer.Error("Exception info: Type = {0} Message = {1} ErrCode = {2} DriverDescription = {3}",
                     exception->TypeName(), exception->Message(), exception->ErrCode(),
                     description.value_or(std::string()));
    }
    exception->Raise();
}

}  // namespace Kelvane::Drivers
