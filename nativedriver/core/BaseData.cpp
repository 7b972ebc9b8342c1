/*
 * Builds the block from a size or from an existing vector.
 */
#include "core/BaseData.h"

namespace Kelvane {

BaseData::BaseData(size_t bufferSize) : m_Bytes(bufferSize), m_PassedDataSize(bufferSize) {}

// The size is read from m_Bytes, not from the moved-from parameter; m_Bytes is declared, and so
// initialised, first.
BaseData::BaseData(std::vector<uint8_t> bytes) : m_Bytes(std::move(bytes)), m_PassedDataSize(m_Bytes.size()) {}

}  // namespace Kelvane
