// The driver-chain library's automatic-pipe service for the process.
//
// Given a source driver and the tag values its output must have, the library works out the chain
// of processing drivers that must follow the source and describes it as a pipe string. All calls
// of the service are serialised by one class-wide lock of their own.
#pragma once

#include "binding/KelvaneApi.h"

#include "core/ITag.h"
#include <keldfltn/keldfltn.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kelvane::Drivers {

class NativeDriver;

class KELVANE_API NativeAutoPipe {
public:
    // Starts the service. Raises the mapped KelException.
    NativeAutoPipe();
    // Ends the service.
    ~NativeAutoPipe();
    NativeAutoPipe(const NativeAutoPipe&) = delete;
    NativeAutoPipe& operator=(const NativeAutoPipe&) = delete;

    // The pipe string for `sourceDriver` and the required output tags (at most 14, each holding a
    // 32-bit integer value: otherwise ArgumentError, ArgumentNullError for a null tag, or
    // KelInvalidTypeException, before the native call). Raises the mapped KelException when the
    // library finds no pipe (KEL_ERR_DRIVERNOTINPIPE when no chain of processing drivers leads to
    // the requested output).
    std::string GetPipeString(NativeDriver& sourceDriver, const std::vector<std::shared_ptr<ITag>>& outTags);

    // The native calls, each made while holding the class-wide lock.
    static int32_t KelAutoPipeVarn(const KelDrvHandle* lpDriver, const TAGLIST* outTags, char* returnedPipe);
    static void KelAutoPipeDone();

private:
    static std::mutex& m_AutoPipeLock();
};

}  // namespace Kelvane::Drivers
