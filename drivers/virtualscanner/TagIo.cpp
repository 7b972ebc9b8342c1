/*
 * Wraps the default handler's tag messages in typed calls: values come back through the address of
 * a local, and a failure code leaves as an exception, so callers test no codes.
 */
#include "TagIo.h"

#include <vector>

#include <kelsdk/kel_driver_sdk.h>

namespace virtualscanner {

intptr_t ReadLong(intptr_t drv, int32_t tag) {
    intptr_t value = 0;
    Checked(KelDrvDefaultProc(drv, KEL_TAG_GET_LONG, tag, reinterpret_cast<intptr_t>(&value)));
    return value;
}

std::string ReadText(intptr_t drv, int32_t tag) {
    int32_t length = 0;
    Checked(KelDrvDefaultProc(drv, KEL_TAG_GET_ASCIILEN, tag, reinterpret_cast<intptr_t>(&length)));
    if (length <= 0) return {};
    // One byte more than the reported length, for the terminator: length 5 gives 6 bytes, all zero
    // beforehand.
    std::vector<char> bytes(static_cast<size_t>(length) + 1, '\0');
    KelTextBuffer buffer{bytes.data(), length + 1};
    Checked(KelDrvDefaultProc(drv, KEL_TAG_GET_ASCII, tag, reinterpret_cast<intptr_t>(&buffer)));
    return std::string(bytes.data());  // up to the first terminator
}

void WriteLong(intptr_t drv, int32_t tag, intptr_t value) {
    Checked(KelDrvDefaultProc(drv, KEL_TAG_SET_LONG, tag, value));
}

void WriteText(intptr_t drv, int32_t tag, const std::string& text) {
    // An empty text goes as a pointer to its terminator, not as null.
    Checked(KelDrvDefaultProc(drv, KEL_TAG_SET_ASCII, tag, reinterpret_cast<intptr_t>(text.c_str())));
}

}  // namespace virtualscanner
