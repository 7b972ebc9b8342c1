// The tags that describe a page, as a scanner sends them with the page before its data.
//
// The numbers are those of the image-file formats, which the driver-chain library's drivers use for
// their page tags too; integer values arrive as 32-bit integer tags, resolutions as Rational tags in
// dots per inch.
#pragma once

#include "core/TagId.h"

namespace Kelvane::PageTags {

inline constexpr TagId ImageWidth{0x100};       // pixels per row
inline constexpr TagId ImageLength{0x101};      // rows of the page
inline constexpr TagId BitsPerSample{0x102};    // 1 when absent
inline constexpr TagId Photometric{0x106};      // a KelPhotometric number
inline constexpr TagId SamplesPerPixel{0x115};  // 1 when absent
inline constexpr TagId XResolution{0x11A};      // dots per inch
inline constexpr TagId YResolution{0x11B};
inline constexpr TagId PageSide{0x7101};     // a SheetSide number: 0 front, 1 back
inline constexpr TagId SheetNumber{0x7102};  // 1 for the first sheet of the stack

}  // namespace Kelvane::PageTags
