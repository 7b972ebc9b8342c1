// One page from the device: SANE's frames (grey, RGB, or three separate red, green and blue passes,
// of 1, 8 or 16 bits; a height that may be unknown until the end) read and delivered to the next
// driver as the page tags and whole rows in blocks of at most 64 KiB.
#pragma once

#include "ScannerDevice.h"

#include <keldfltn/keldfltn.h>

#include <cstdint>

namespace sanedriver {

// What the page tags say beyond SANE's parameters: read from the options before the scan began,
// since a device answers no option while it scans.
struct PagePlace {
    int32_t side = 0;        // 0 front, 1 back
    int32_t stackSheet = 1;  // the sheet's number in the stack, from 1
    RAT xResolution{0, 1};   // dots per inch
    RAT yResolution{0, 1};
};

// Reads the page whose first frame sane_start has begun (described by `first`) and sends it to the
// next driver of `zone`. A failing SANE status is a Failure (the device is cancelled first); a
// refusal of the next driver stops reading, cancels the device and is the answer (a packed end of
// zone answers 0: the receiver has what it wants).
int32_t DeliverPage(intptr_t zone, ScannerDevice& device, const SANE_Parameters& first, const PagePlace& place);

}  // namespace sanedriver
