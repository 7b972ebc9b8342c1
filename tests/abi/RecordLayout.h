/* One measured size (field "") or field offset of a public record. */
#ifndef KEL_TESTS_ABI_RECORD_LAYOUT_H
#define KEL_TESTS_ABI_RECORD_LAYOUT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KelRecordLayout {
    const char* record;
    const char* field;
    size_t value;
} KelRecordLayout;

/* What the C compiler measured, in the order of PublicRecords.def. */
extern const KelRecordLayout kel_c_record_layout[];
extern const size_t kel_c_record_layout_count;

#ifdef __cplusplus
}
#endif

#endif
