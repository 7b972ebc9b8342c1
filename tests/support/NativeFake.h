// Generators of a recording fake over a native library's entry list (see native/NativeTable.h):
// one gmock method per entry, and the routing of every entry of the live table to the fake for the
// fake's lifetime.
//
//     class FakeKelDflt {
//     public:
//     #define KEL_NATIVE_ENTRY KEL_NATIVE_FAKE_METHOD
//     #include "native/KelDfltEntries.def"
//     #undef KEL_NATIVE_ENTRY
//         static FakeKelDflt*& Current();   // the fake that the routed entries call
//     };
//     // in the constructor, with m_Scope a ScopedNative of the live table:
//     #define KEL_NATIVE_ENTRY KEL_NATIVE_FAKE_ROUTE
//     #include "native/KelDfltEntries.def"
//     #undef KEL_NATIVE_ENTRY
#pragma once

#include <gmock/gmock.h>

#define KEL_NATIVE_FAKE_METHOD(result, name, parameters, arguments) MOCK_METHOD(result, name, parameters);

#define KEL_NATIVE_FAKE_ROUTE(result, name, parameters, arguments) \
    m_Scope->name = [] parameters -> result { return Current()->name arguments; };
