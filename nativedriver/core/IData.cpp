/*
 * Cuts the passed part out of a block's buffer; both PassedData overloads go through one bounds
 * check.
 */
#include "core/IData.h"

#include "core/Exceptions.h"

#include <fmt/format.h>

namespace Kelvane {

namespace {

template <class Span>
Span PassedPart(Span buffer, size_t index, size_t size) {
    // Compared without adding, so that huge values cannot wrap around.
    if (index > buffer.size() || size > buffer.size() - index)
        throw ArgumentError(
            fmt::format("the passed data ({0} bytes from index {1}) lies outside the buffer of {2} bytes", size, index,
                        buffer.size()));
    // The index test runs first so that the subtraction cannot wrap. With 100 bytes, index 100 and
    // size 0 give an empty span; index 90 and size 11 throw.
    return buffer.subspan(index, size);
}

}  // namespace

IData::~IData() = default;

std::span<uint8_t> IData::PassedData() { return PassedPart(Buffer(), PassedIndex(), PassedDataSize()); }

std::span<const uint8_t> IData::PassedData() const { return PassedPart(Buffer(), PassedIndex(), PassedDataSize()); }

}  // namespace Kelvane
