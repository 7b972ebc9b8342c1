// The automatic pipe: entries exported first, the search follows.
#include "keldfltn.h"

int32_t KELAPI KelAutoPipeInitEx(int32_t checkDriver)
{
    static_cast<void>(checkDriver);
    return KEL_ERR_NOFUNC;
}

int32_t KELAPI KelAutoPipeVarn(const KelDrvHandle* source, const TAGLIST* outTags, char* pipe)
{
    static_cast<void>(source);
    static_cast<void>(outTags);
    if (pipe != nullptr) pipe[0] = '\0';
    return KEL_ERR_NOFUNC;
}

void KELAPI KelAutoPipeDone(void) {}
