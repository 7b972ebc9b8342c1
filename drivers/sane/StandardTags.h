// The scanner tags of the virtual scanner (colour mode, source, duplex, resolutions, scan area)
// mapped onto the well-known SANE options, so that an application written for one scans from the
// other unchanged. Their values are always what the device's options hold now.
#pragma once

#include "ScannerDevice.h"

#include <keldfltn/keldfltn.h>

#include <vector>

namespace sanedriver {

// Declares the mapped tags (once for a root driver).
void DeclareStandardTags(intptr_t root);
bool IsStandardTag(int32_t tag);
// "dpi" for the resolutions, "1/1000 in" for the scan area, "" for the others.
const char* StandardTagUnit(int32_t tag);

// The mapped tags that `device` offers (none without a device).
std::vector<int32_t> OfferedStandardTags(ScannerDevice* device);

// Makes the values and choices of the mapped tags those of the device's options.
void RefreshStandardTags(intptr_t root, ScannerDevice& device);

// Sets the device's options to the value the mapped tag `tag` holds in the store. Answers SANE's
// info bits, or'ed over every option set.
SANE_Int WriteStandardTag(intptr_t root, ScannerDevice& device, int32_t tag);

// What the device's options say about the pages it delivers.
bool FeederSelected(ScannerDevice& device);
bool DuplexSelected(ScannerDevice& device);
// The resolutions of the pages in dots per inch, as rationals.
RAT XResolution(ScannerDevice& device);
RAT YResolution(ScannerDevice& device);

}  // namespace sanedriver
