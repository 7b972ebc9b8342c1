// Handing an image document to a file driver: the document handle goes into the driver's document
// tag through the driver's own entry, which checks and keeps it.
#include <keldfltn/keldfltn.h>

extern "C" {

int32_t KELAPI KelDrvCreateIF(const KelDrvHandle* driverHandle, intptr_t* ifDriverHandle, int32_t userOpen) {
    if (ifDriverHandle == nullptr || userOpen != 1) return KEL_ERR_PARAM;
    return KelTagSetLong(driverHandle, KEL_TAG_IF_DOCUMENT, 0, *ifDriverHandle);
}

}  // extern "C"
