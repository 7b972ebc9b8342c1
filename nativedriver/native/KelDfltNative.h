// The native seam of the driver-chain library: every entry of libkeldfltn that the bridge calls
// goes through this table. It is filled from the linked library when the process starts; tests
// replace single entries with ScopedNative (ScopedNative.h). Production code never calls a libkeldfltn
// symbol around the table.
#pragma once

#include <keldfltn/keldfltn.h>

namespace Kelvane::Native {

struct KelDfltNative {
    int32_t (*KeldfltInit)(void);
    void* (*KelMemAllocPtr)(uint32_t count, uint32_t flags);
    void (*KelMemFreePtr)(void* block);
    int32_t (*KelDrvLoad)(intptr_t root, const void* nameOrEntry, void* block, int32_t param);
    int32_t (*KelDrvInitialize)(const KelDrvHandle* drv, const char* name, int32_t param);
    void (*KelDrvUnload)(void* block);
    int32_t (*KelDrvLink)(const KelDrvHandle* drv, const KelDrvHandle* next);
    int32_t (*KelDrvSend)(const KelDrvHandle* drv, int32_t msg, intptr_t param1, intptr_t param2);
    int32_t (*KelDrvConfigure)(const KelDrvHandle* drv, intptr_t parentWindow);
    int32_t (*KelDrvGetLevel)(const KelDrvHandle* drv, int32_t* level);
    int32_t (*KelDrvPageLoaded)(const KelDrvHandle* drv, int32_t flags, int32_t* result);
    int32_t (*KelDrvGetString)(const KelDrvHandle* drv, int32_t stringId, char* text);
    int32_t (*KelDrvGetInfo)(const char* path, int32_t date, int32_t time, char* description, int32_t descriptionSize, int32_t index, int32_t* versionMS, int32_t* versionLS, char* libraryVersion, char* driverVersion, int32_t flags);
    int32_t (*KelDrvGetError)(const char* root, const KelDrvHandle* drv, int32_t code, char* text, int32_t size);
    int32_t (*KelDrvGetErrorUnicode)(const char* root, const KelDrvHandle* drv, int32_t code, char16_t* text, int32_t size);
    int32_t (*KelTagGetType)(const KelDrvHandle* drv, int32_t tag, int32_t* type);
    int32_t (*KelTagGetLength)(const KelDrvHandle* drv, int32_t tag, int32_t* length);
    int32_t (*KelTagGetLengthDefault)(const KelDrvHandle* drv, int32_t tag, int32_t* length);
    int32_t (*KelTagGetLong)(const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t* value);
    int32_t (*KelTagGetLongDefault)(const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t* value);
    int32_t (*KelTagGetRational)(const KelDrvHandle* drv, int32_t tag, int32_t index, RAT* value);
    int32_t (*KelTagGetRationalDefault)(const KelDrvHandle* drv, int32_t tag, int32_t index, RAT* value);
    int32_t (*KelTagGetAscii)(const KelDrvHandle* drv, int32_t tag, int32_t size, char* text);
    int32_t (*KelTagGetAsciiDefault)(const KelDrvHandle* drv, int32_t tag, int32_t size, char* text);
    int32_t (*KelTagSetLength)(const KelDrvHandle* drv, int32_t tag, int32_t length);
    int32_t (*KelTagSetLong)(const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t value);
    int32_t (*KelTagSetRational)(const KelDrvHandle* drv, int32_t tag, int32_t index, const RAT* value);
    int32_t (*KelTagSetAscii)(const KelDrvHandle* drv, int32_t tag, const char* text);
    int32_t (*KelTagSaveValue)(const KelDrvHandle* drv, int32_t tag);
    int32_t (*KelTagRestoreValue)(const KelDrvHandle* drv, int32_t tag);
    int32_t (*KelTagFlushValue)(const KelDrvHandle* drv, int32_t tag);
    int32_t (*KelChoiceGetCount)(const KelDrvHandle* drv, int32_t tag, int32_t* count);
    int32_t (*KelChoiceGetFlags)(const KelDrvHandle* drv, int32_t tag, int32_t* flags);
    int32_t (*KelChoiceGetLong)(const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t* value);
    int32_t (*KelChoiceGetAsciiLen)(const KelDrvHandle* drv, int32_t tag, int32_t index, int32_t* length);
    int32_t (*KelChoiceGetAscii)(const KelDrvHandle* drv, int32_t tag, int32_t index, char* text, int32_t size);
    int32_t (*KelChoiceGetRational)(const KelDrvHandle* drv, int32_t tag, int32_t index, RAT* value);
    int16_t (*KelEnvPut)(intptr_t reserved, const char* section, const char* entry, const char* value);
    int16_t (*KelEnvGet)(intptr_t reserved, const char* section, const char* entry, char* value, uint16_t size);
    int32_t (*KelAreaDialogSetCallback)(const KelDrvHandle* drv, KelAreaDialogCallback callback, intptr_t param);
    int16_t* (*KelDrvDnChoiceSize)(void* hData);
    const KelChoiceNode* const* const* (*KelDrvDhChoiceList)(void* hData);
    int32_t (*KelTagSaveFileEx)(const KelDrvHandle* drv, KelTagSaveCallback save, intptr_t params);
    int32_t (*KelTagRestoreFileEx)(const KelDrvHandle* drv, KelTagLoadCallback load, intptr_t params);
    int32_t (*KelAutoPipeInitEx)(int32_t checkDriver);
    int32_t (*KelAutoPipeVarn)(const KelDrvHandle* source, const TAGLIST* outTags, char* pipe);
    void (*KelAutoPipeDone)(void);
};

// The live table.
KelDfltNative& keldflt() noexcept;

}  // namespace Kelvane::Native
