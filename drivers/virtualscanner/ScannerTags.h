// The tags of the virtual scanner: their declarations, choices and choice tree, the checks a write
// must pass beyond the flat choices, and the rules that keep dependent tags in line (the model
// decides the resolutions, duplex and sources; the colour mode the sample format; the page the
// scan area). Every function works on the tags of the driver `drv` it is given: a root driver or
// a sub-driver with its own copy of the settings. Failures of the runtime throw CodeError.
#pragma once

#include <cstdint>
#include <optional>

#include "Failure.h"
#include "Models.h"
#include "PageRenderer.h"

namespace virtualscanner {

// Lengths in thousandths of an inch.
struct PageExtent {
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const PageExtent&, const PageExtent&) = default;
};
struct AreaMils {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The smallest scan area side and custom page side.
inline constexpr int32_t kMinAreaSide = 250;
inline constexpr int32_t kMinPageSide = 1000;

// Declares every tag with its default and flat choices, and installs the choice tree. Called for a
// root driver in KEL_DRV_OPEN; the first model is current afterwards.
void DeclareTags(intptr_t drv);

// A tag of this driver (the other numbers are left to the tag store).
bool IsOwnTag(int32_t tag);
// A tag of the paper or the device: the root driver keeps it for every level.
bool IsDeviceTag(int32_t tag);
// A tag that holds exactly one integer.
bool IsScalarTag(int32_t tag);

size_t ModelIndexOf(intptr_t drv);
PageExtent PageOf(intptr_t drv);
AreaMils AreaOf(intptr_t drv);

// A reason, beyond the flat choices that the tag store checks, to refuse writing `value` to `tag`
// of `drv`: a resolution above the model's highest, a scan area that would leave the page.
std::optional<Failure> CheckWrite(intptr_t drv, int32_t tag, intptr_t value);

// After `changed` of `drv` was written (`before`: the page before the write), brings the tags that
// follow it in line: choices of the model, the sample format of the colour mode, the scan area of
// the page (reset to the whole page when the page changed). For a root driver (`isRoot`) also the
// feeder's capacity; answers true when that changed the sheet count.
bool Normalise(intptr_t drv, int32_t changed, PageExtent before, bool isRoot);

// The settings that a scan with `drv` uses.
struct ImageSettings {
    ColorMode mode = ColorMode::Gray8;
    Resolution resolution;
    PageExtent page;
    AreaMils area;
    int32_t brightness = 0;
    int32_t contrast = 0;
    Realism realism;
};
ImageSettings ReadImageSettings(intptr_t drv);

// `mils` thousandths of an inch in pixels at `dpi`, rounded to the nearest.
int32_t MilsToPixels(int32_t mils, int32_t dpi);

}  // namespace virtualscanner
