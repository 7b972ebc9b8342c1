/* The public header read by a C compiler: its records must have the same layout there. */
#include <kelmdln/kelmdln.h>

size_t KelmdlnTestRecordSizeInC(int which) {
    return which == 0 ? sizeof(RECT) : which == 1 ? sizeof(POINT) : offsetof(RECT, bottom);
}

int32_t KelmdlnTestPackInC(int64_t numerator, int64_t denominator) {
    int32_t packed = -1;
    return KelmPackRational(numerator, denominator, &packed) == KEL_SUCCESS ? packed : -1;
}
