/*
 * Moves whole tag values between a driver's tag store and C++ containers by sending tag messages
 * straight to KelDrvDefaultProc. The list readers ask for the length first, size the vector from
 * it and then fetch one element per message. Nothing is cached between calls, and a runtime
 * failure part way through a list leaves by exception, so no reader returns a partial result.
 */
#include "DriverTagValues.h"

#include <kelsdk/kel_driver_entry.hpp>

namespace keltagvalues {

using kelsdk::Checked;
namespace {

int32_t LengthOf(intptr_t drv, int32_t tag) {
    int32_t length = 0;
    Checked(KelDrvDefaultProc(drv, KEL_TAG_GET_LENGTH, tag, reinterpret_cast<intptr_t>(&length)));
    return length;
}

}  // namespace

std::vector<intptr_t> ReadLongs(intptr_t drv, int32_t tag) {
    // A length of zero gives an empty vector, and the loop then sends nothing.
    std::vector<intptr_t> values(static_cast<size_t>(LengthOf(drv, tag)));
    for (size_t i = 0; i < values.size(); ++i)
        Checked(KelDrvDefaultProc(drv, KEL_TAG_GET_LONG, KEL_TAG_PARAM(tag, i), reinterpret_cast<intptr_t>(&values[i])));
    return values;
}

std::vector<RAT> ReadRationals(intptr_t drv, int32_t tag) {
    std::vector<RAT> values(static_cast<size_t>(LengthOf(drv, tag)));
    for (size_t i = 0; i < values.size(); ++i)
        Checked(KelDrvDefaultProc(drv, KEL_TAG_GET_RATIONAL, KEL_TAG_PARAM(tag, i),
                                  reinterpret_cast<intptr_t>(&values[i])));
    return values;
}

std::string ReadText(intptr_t drv, int32_t tag) {
    int32_t length = 0;
    Checked(KelDrvDefaultProc(drv, KEL_TAG_GET_ASCIILEN, tag, reinterpret_cast<intptr_t>(&length)));
    if (length <= 0) return {};
    // The extra byte leaves room for the terminator: a length of 5 gives a 6-byte buffer,
    // announced to the runtime as 6.
    std::string bytes(static_cast<size_t>(length) + 1, '\0');
    KelTextBuffer buffer{bytes.data(), length + 1};
    Checked(KelDrvDefaultProc(drv, KEL_TAG_GET_ASCII, tag, reinterpret_cast<intptr_t>(&buffer)));
    return std::string(bytes.c_str());  // up to the first terminator
}

intptr_t ReadLong(intptr_t drv, int32_t tag) {
    intptr_t value = 0;
    Checked(KelDrvDefaultProc(drv, KEL_TAG_GET_LONG, tag, reinterpret_cast<intptr_t>(&value)));
    return value;
}

void WriteLongs(intptr_t drv, int32_t tag, const std::vector<intptr_t>& values) {
    // The element count goes where single-element messages carry their index, so one message hands
    // over the whole list.
    Checked(KelDrvDefaultProc(drv, KEL_TAG_SET_LONG_MANY, KEL_TAG_PARAM(tag, values.size()),
                              reinterpret_cast<intptr_t>(values.data())));
}

void WriteRationals(intptr_t drv, int32_t tag, const std::vector<RAT>& values) {
    // An empty vector ends here with length zero. If a later element fails, the new length and the
    // elements already written stay.
    Checked(KelDrvDefaultProc(drv, KEL_TAG_SET_LENGTH, tag, static_cast<intptr_t>(values.size())));
    for (size_t i = 0; i < values.size(); ++i)
        Checked(KelDrvDefaultProc(drv, KEL_TAG_SET_RATIONAL, KEL_TAG_PARAM(tag, i),
                                  reinterpret_cast<intptr_t>(&values[i])));
}

void WriteText(intptr_t drv, int32_t tag, const std::string& text) {
    Checked(KelDrvDefaultProc(drv, KEL_TAG_SET_ASCII, tag, reinterpret_cast<intptr_t>(text.c_str())));
}

void WriteLong(intptr_t drv, int32_t tag, intptr_t value) { Checked(KelDrvDefaultProc(drv, KEL_TAG_SET_LONG, tag, value)); }

}  // namespace keltagvalues
