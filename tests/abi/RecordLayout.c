/* The public records' layout as a C compiler sees it: driver modules may be written in C, so C and
 * C++ must agree on every size and offset. */
#include <kelsdk/kel_driver_sdk.h>

#include "RecordLayout.h"

#define KEL_ABI_SIZE(record, bytes) {#record, "", sizeof(record)},
#define KEL_ABI_FIELD(record, field, offset) {#record, #field, offsetof(record, field)},
const KelRecordLayout kel_c_record_layout[] = {
#include "PublicRecords.def"
};
#undef KEL_ABI_SIZE
#undef KEL_ABI_FIELD

const size_t kel_c_record_layout_count = sizeof kel_c_record_layout / sizeof kel_c_record_layout[0];
