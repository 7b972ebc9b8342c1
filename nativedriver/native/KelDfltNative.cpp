#include "native/KelDfltNative.h"

namespace Kelvane::Native {

KelDfltNative& keldflt() noexcept {
    static KelDfltNative table{
        &::KeldfltInit,
        &::KelMemAllocPtr,
        &::KelMemFreePtr,
        &::KelDrvLoad,
        &::KelDrvInitialize,
        &::KelDrvUnload,
        &::KelDrvLink,
        &::KelDrvSend,
        &::KelDrvConfigure,
        &::KelDrvGetLevel,
        &::KelDrvPageLoaded,
        &::KelDrvGetString,
        &::KelDrvGetInfo,
        &::KelDrvGetError,
        &::KelDrvGetErrorUnicode,
        &::KelTagGetType,
        &::KelTagGetLength,
        &::KelTagGetLengthDefault,
        &::KelTagGetLong,
        &::KelTagGetLongDefault,
        &::KelTagGetRational,
        &::KelTagGetRationalDefault,
        &::KelTagGetAscii,
        &::KelTagGetAsciiDefault,
        &::KelTagSetLength,
        &::KelTagSetLong,
        &::KelTagSetRational,
        &::KelTagSetAscii,
        &::KelTagSaveValue,
        &::KelTagRestoreValue,
        &::KelTagFlushValue,
        &::KelChoiceGetCount,
        &::KelChoiceGetFlags,
        &::KelChoiceGetLong,
        &::KelChoiceGetAsciiLen,
        &::KelChoiceGetAscii,
        &::KelChoiceGetRational,
        &::KelEnvPut,
        &::KelEnvGet,
        &::KelAreaDialogSetCallback,
        &::KelDrvDnChoiceSize,
        &::KelDrvDhChoiceList,
        &::KelTagSaveFileEx,
        &::KelTagRestoreFileEx,
        &::KelAutoPipeInitEx,
        &::KelAutoPipeVarn,
        &::KelAutoPipeDone,
    };
    return table;
}

}  // namespace Kelvane::Native
