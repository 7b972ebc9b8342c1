// A block of image data passed along a pipeline.
//
// The block owns its bytes; the part of them that is being passed on is PassedDataSize bytes from
// PassedIndex on. Data travels as std::shared_ptr<IData>, so that a block handed on in place is the
// same object at the other end. Not synchronised: one pipeline uses a block at a time.
#pragma once

#include "core/CoreApi.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace Kelvane {

class KELCORE_API IData {
public:
    virtual ~IData();

    // The bytes of the block. The span stays valid as long as the block lives; its size never
    // changes.
    virtual std::span<uint8_t> Buffer() = 0;
    virtual std::span<const uint8_t> Buffer() const = 0;
    virtual size_t BufferSize() const = 0;

    // How many bytes are passed on, and from which index of the buffer.
    virtual size_t PassedDataSize() const = 0;
    virtual void SetPassedDataSize(size_t size) = 0;
    virtual size_t PassedIndex() const = 0;
    virtual void SetPassedIndex(size_t index) = 0;

    // The bytes being passed on: PassedDataSize bytes from PassedIndex. Throws ArgumentError when
    // they do not lie inside the buffer, so that nobody reads or writes past its end.
    std::span<uint8_t> PassedData();
    std::span<const uint8_t> PassedData() const;

protected:
    IData() = default;
    IData(const IData&) = default;
    IData& operator=(const IData&) = default;
};

}  // namespace Kelvane
