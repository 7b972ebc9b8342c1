/*
 * Hands out the trace channels as function-local statics: the first call constructs the channel,
 * with concurrent first calls synchronised by the language, and later calls return the same
 * object.
 */
#include "binding/NativeTracer.h"

namespace Kelvane::Drivers {

const KelvaneTracer& NativeTracer::ChoiceTracer() {
    static const KelvaneTracer channel("NativeChoice");
    return channel;
}

const KelvaneTracer& NativeTracer::KelScanTracer() {
    static const KelvaneTracer channel("Kelvane.KelScan");
    return channel;
}

const KelvaneTracer& NativeTracer::NativeDriverTracer() {
    static const KelvaneTracer channel("NativeDriver");
    return channel;
}

const KelvaneTracer& NativeTracer::Tracer() {
    static const KelvaneTracer channel("Kelvane.NativeDriver");
    return channel;
}

}  // namespace Kelvane::Drivers
