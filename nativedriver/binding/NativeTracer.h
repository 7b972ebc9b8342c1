// The library's four trace channels, each created on first use and kept for the process.
#pragma once

#include "core/KelvaneTracer.h"

namespace Kelvane::Drivers {

class NativeTracer {
public:
    NativeTracer() = delete;

    static const KelvaneTracer& ChoiceTracer();        // "NativeChoice": choice conversion
    static const KelvaneTracer& KelScanTracer();       // "Kelvane.KelScan": raised native failures
    static const KelvaneTracer& NativeDriverTracer();  // "NativeDriver": stub data and tags
    static const KelvaneTracer& Tracer();              // "Kelvane.NativeDriver": the library itself
};

}  // namespace Kelvane::Drivers
