// Opening and ending the sub-drivers of a stack, a page and a zone, and ending a driver with
// everything it opened.
#pragma once

#include <cstdint>

#include "Instance.h"

namespace keldflt {

// Answers a start message sent to `parent` (KelDrvDefaultProc): opens a sub-driver one level below
// it, passes the message on to the parent's next driver with a block of the sub-driver's, and
// fills the caller's block `callerBlock` with the sub-driver's record. The sub-driver's next is
// the sub-driver that the next driver opened into that block, else the parent's next driver. A
// refused KEL_DRV_OPEN or a failed pass-on leaves nothing open and is the answer; the caller's
// block is written only on success.
int32_t OpenSubDriver(Instance& parent, int32_t msg, intptr_t param1, intptr_t callerBlock);

// Answers the end message of a level sent to sub-driver `sub`: passes it on to the sub-driver's next
// driver, then ends the sub-driver whatever the next driver answered, and returns that answer.
int32_t EndSubDriver(Instance& sub, int32_t msg, intptr_t param1, intptr_t param2);

// Ends `driver` without passing any message on: first the sub-drivers it opened (deepest first)
// and the sub-driver the next driver opened for it, then KEL_DRV_CLOSE, then it leaves the
// registry and its parent's list. Runs once per instance: false when it was already ending.
bool EndDriver(Instance& driver);

}  // namespace keldflt
