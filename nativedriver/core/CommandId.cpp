/*
 * Gives the text of a pipeline command, falling back to its number.
 */
#include "core/CommandId.h"

#include <fmt/format.h>

namespace Kelvane {

std::string ToString(CommandId command) {
    // Without a default label, compilers can warn when a new enumerator has no case here; other
    // numbers leave the switch.
    switch (command) {
        case CommandId::GetTag: return "GetTag";
        case CommandId::SetTagDefault: return "SetTagDefault";
        case CommandId::StartStack: return "StartStack";
        case CommandId::StartPage: return "StartPage";
        case CommandId::StartZone: return "StartZone";
        case CommandId::EndStack: return "EndStack";
        case CommandId::EndPage: return "EndPage";
        case CommandId::EndZone: return "EndZone";
        case CommandId::StartData: return "StartData";
        case CommandId::Data: return "Data";
        case CommandId::ForwardTags: return "ForwardTags";
        case CommandId::CustomCommand: return "CustomCommand";
        case CommandId::SetTag: return "SetTag";
        case CommandId::AutomaticPipe: return "AutomaticPipe";
    }
    // Unnamed numbers are valid commands, so they print in decimal instead of failing: 785 gives
    // "785".
    return fmt::format("{0}", static_cast<int32_t>(command));
}

}  // namespace Kelvane
