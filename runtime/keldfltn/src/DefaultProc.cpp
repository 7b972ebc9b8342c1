// The default message handler of driver modules, and sending on to the next driver.
#include "EntryGuard.h"
#include "SubDrivers.h"
#include "TagFile.h"
#include <kelsdk/kel_driver_sdk.h>

namespace {

int32_t WriteInt32(intptr_t address, int32_t value) {
    if (address == 0) return KEL_PACKED(KEL_ERR_PARAM);
    *reinterpret_cast<int32_t*>(address) = value;
    return 0;
}

int32_t DefaultAnswer(keldflt::Instance& instance, int32_t msg, intptr_t param1, intptr_t param2) {
    if (KelIsTagMessage(msg)) return instance.Tags().Answer(msg, param1, param2);
    if (KelIsDialogMessage(msg)) return 0;  // confirmed
    switch (msg) {
        case KEL_DRV_OPEN:
        case KEL_DRV_CLOSE:
        case KEL_DRV_INIT:
        case KEL_DRV_SETNEXT: return 0;
        case KEL_DRV_SET_PAINT_CALLBACK:
            instance.SetAreaCallback(reinterpret_cast<KelAreaDialogCallback>(param1), param2);
            return 0;
        case KEL_DRV_GETLEVEL: return WriteInt32(param2, instance.Level());
        case KEL_DRV_PAGELOADED: return WriteInt32(param2, KEL_PAGE_NOT_LOADED);
        case KEL_DRV_GETSTRING: return KEL_PACKED(KEL_ERR_NOTFOUND);
        case KEL_DRV_START_STACK:
        case KEL_DRV_START_PAGE:
        case KEL_DRV_START_ZONE: return keldflt::OpenSubDriver(instance, msg, param1, param2);
        case KEL_DRV_END_STACK:
        case KEL_DRV_END_PAGE:
        case KEL_DRV_END_ZONE:
            // A root driver has no level of its own to end: the end only travels down the chain.
            return instance.IsSubDriver() ? keldflt::EndSubDriver(instance, msg, param1, param2)
                                          : instance.SendToNext(msg, param1, param2);
        case KEL_TAG_SAVE_FILE:
            return keldflt::SaveTagFile(instance, reinterpret_cast<KelTagSaveCallback>(param1), param2);
        case KEL_TAG_RESTORE_FILE:
            return keldflt::RestoreTagFile(instance, reinterpret_cast<KelTagLoadCallback>(param1), param2);
        // Data, the other pipeline commands and whatever this driver does not know travel down the chain.
        default: return instance.SendToNext(msg, param1, param2);
    }
}

}  // namespace

int32_t KELAPI KelDrvDefaultProc(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    return keldflt::WithInstance(keldflt::RecordAt(drv), [&](keldflt::Instance& instance) {
        return DefaultAnswer(instance, msg, param1, param2);
    });
}

int32_t KELAPI KelDrvSendNext(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    return keldflt::WithInstance(keldflt::RecordAt(drv),
                                 [&](keldflt::Instance& instance) { return instance.SendToNext(msg, param1, param2); });
}
