// Generators over the entry list of a native library: a file of lines
//     KEL_NATIVE_ENTRY(result, name, (parameters), (arguments))
// From one list come the seam table (one pointer per entry) and the table of the linked library's
// real entries; tests generate their recording fake from the same list (tests/support/NativeFake.h).
//
//     struct KelDfltNative {
//     #define KEL_NATIVE_ENTRY KEL_NATIVE_TABLE_MEMBER
//     #include "native/KelDfltEntries.def"
//     #undef KEL_NATIVE_ENTRY
//     };
#pragma once

// A member of the seam table: a pointer to the entry.
#define KEL_NATIVE_TABLE_MEMBER(result, name, parameters, arguments) result(*name) parameters;

// A designated initialiser that points the member at the linked library's entry.
#define KEL_NATIVE_TABLE_REAL(result, name, parameters, arguments) .name = &::name,
