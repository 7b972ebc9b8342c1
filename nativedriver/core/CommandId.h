// The numbers of the framework's pipeline commands.
//
// The numbers are those of the driver-chain library's messages, so that a command can pass
// between framework and native drivers under its own number; any other number is a valid command
// as well (drivers pass commands they do not know on to the drivers behind them).
#pragma once

#include "core/CoreApi.h"

#include <cstdint>
#include <string>

namespace Kelvane {

enum class CommandId : int32_t {
    GetTag = 784,          // 0x310, payload TagId; answers the tag (std::shared_ptr<ITag>)
    SetTagDefault = 832,   // 0x340, payload TagId; the tag returns to its default value
    StartStack = 1297,     // 0x511
    StartPage = 1298,      // 0x512
    StartZone = 1299,      // 0x513
    EndStack = 1329,       // 0x531
    EndPage = 1330,        // 0x532
    EndZone = 1331,        // 0x533
    StartData = 1536,      // 0x600
    Data = 1538,           // 0x602, payload std::shared_ptr<IData>; answers a bool: false ends the zone
    ForwardTags = 1539,    // 0x603, the driver sends its tags on to the drivers behind it
    CustomCommand = 1648,  // 0x670, payload CustomCommand
    SetTag = 1794,         // 0x702, payload std::shared_ptr<ITag>
    AutomaticPipe = 2457,  // 0x999, payload std::vector<std::shared_ptr<ITag>>; answers the pipe text
};

// The name of a named command ("StartPage"), or the number of any other.
KELCORE_API std::string ToString(CommandId command);

}  // namespace Kelvane
