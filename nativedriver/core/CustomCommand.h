// A driver-specific command passed through the pipeline as the payload of CommandId::CustomCommand:
// the driver's own message number and its two parameters (pointer-sized: they may carry addresses).
#pragma once

#include "core/CoreApi.h"

#include <cstdint>

namespace Kelvane {

class KELCORE_API CustomCommand {
public:
    constexpr explicit CustomCommand(uint16_t commandId, intptr_t param1 = 0, intptr_t param2 = 0) noexcept
        : m_CommandId(commandId), m_Param1(param1), m_Param2(param2) {}

    constexpr uint16_t CommandId() const noexcept { return m_CommandId; }
    constexpr intptr_t Param1() const noexcept { return m_Param1; }
    constexpr intptr_t Param2() const noexcept { return m_Param2; }

    friend constexpr bool operator==(const CustomCommand&, const CustomCommand&) noexcept = default;

private:
    uint16_t m_CommandId;
    intptr_t m_Param1;
    intptr_t m_Param2;
};

}  // namespace Kelvane
