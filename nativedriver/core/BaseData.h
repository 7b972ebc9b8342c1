// The framework's data block: a fixed-size byte buffer that it owns.
//
// A new block passes its whole buffer on (PassedIndex 0, PassedDataSize = BufferSize) until told
// otherwise. Not synchronised.
#pragma once

#include "core/CoreApi.h"

#include "core/IData.h"

#include <vector>

namespace Kelvane {

class KELCORE_API BaseData : public IData {
public:
    // A block of `bufferSize` zero bytes.
    explicit BaseData(size_t bufferSize);
    // A block that takes over `bytes`.
    explicit BaseData(std::vector<uint8_t> bytes);

    std::span<uint8_t> Buffer() override { return m_Bytes; }
    std::span<const uint8_t> Buffer() const override { return m_Bytes; }
    size_t BufferSize() const override { return m_Bytes.size(); }

    size_t PassedDataSize() const override { return m_PassedDataSize; }
    void SetPassedDataSize(size_t size) override { m_PassedDataSize = size; }
    size_t PassedIndex() const override { return m_PassedIndex; }
    void SetPassedIndex(size_t index) override { m_PassedIndex = index; }

private:
    std::vector<uint8_t> m_Bytes;
    size_t m_PassedDataSize;
    size_t m_PassedIndex = 0;
};

}  // namespace Kelvane
