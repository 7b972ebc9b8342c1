/*
 * Turns a failing SANE status into a Failure with the library's error code, a detail number and a
 * text. Statuses without a case of their own share KEL_ERR_SCANNER, and the detail still tells
 * them apart.
 */
#include "Failure.h"

#include <sanedriver/sane_driver_tags.h>
#include <kelbase/kel_result.h>

namespace sanedriver {

int32_t ErrorOfStatus(SANE_Status status) {
    // The switch runs on int because 12 and 13 need not be enumerators of the installed sane.h.
    switch (static_cast<int>(status)) {
        case SANE_STATUS_UNSUPPORTED: return KEL_ERR_NOFUNC;
        case SANE_STATUS_CANCELLED: return KEL_ERR_CANCEL;
        case SANE_STATUS_DEVICE_BUSY: return KEL_ERR_BUSY;
        case SANE_STATUS_INVAL: return KEL_ERR_PARAM;
        case SANE_STATUS_JAMMED: return KEL_ERR_JAM;
        case SANE_STATUS_NO_DOCS: return KEL_ERR_NOPAGE;
        case SANE_STATUS_COVER_OPEN: return KEL_ERR_COVER;
        case SANE_STATUS_IO_ERROR: return KEL_ERR_COMM;
        case SANE_STATUS_NO_MEM: return KEL_ERR_NOMEM;
        case SANE_STATUS_ACCESS_DENIED: return KEL_ERR_ACCESS;
        case 12: return KEL_ERR_NOTREADY;  // warming up: newer backends answer it
        case 13: return KEL_ERR_LOCKED;    // mechanism locked for transport
        default: return KEL_ERR_SCANNER;
    }
}

void ThrowStatus(SANE_Status status, const std::string& what, const std::string& words) {
    // SANE_STATUS_JAMMED (6) gives the detail SANE_DETAIL_STATUS + 6.
    throw Failure(ErrorOfStatus(status), SANE_DETAIL_STATUS + static_cast<int32_t>(status), what + ": " + words);
}

}  // namespace sanedriver
