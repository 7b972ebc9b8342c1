/* The public header is plain C: this file compiles it as C and reports the record sizes and offsets
 * that C code sees, for the test that compares them with C++'s. */
#include <keltiffn/keltiffn.h>

size_t KeltiffnTestCLayout(int which) {
    switch (which) {
        case 0: return sizeof(KelIFFormat);
        case 1: return sizeof(KelIOStruct);
        case 2: return offsetof(KelIOStruct, user);
        case 3: return sizeof(KelIFNotifyStruct);
        case 4: return sizeof(KelIFRequiredTags);
        case 5: return sizeof(KelLinkDestPage);
        case 6: return offsetof(KelIFFormat, lCompression);
        default: return 0;
    }
}
