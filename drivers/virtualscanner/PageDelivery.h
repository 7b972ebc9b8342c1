// Delivering the image of a zone to the next driver: the page tags, the start of data, then the
// rows in data blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Feeder.h"
#include "ScannerTags.h"

namespace virtualscanner {

// The largest data block; a row longer than that travels alone.
inline constexpr size_t kMaxDataBlock = 64 * 1024;

// Sends the page tags of `side` scanned with `settings` from the zone sub-driver `drv` to its next
// driver, as docs/driver-protocol.md lists them (single values with KEL_TAG_SET_LONG, the three bits
// per sample of colour as a length and three values, resolutions as rationals with
// KEL_TAG_SET_RATIONAL), and VS_PAGE_TAG_PAPER_SHEET. Answers the first failure of the next driver.
// Also the answer to KEL_DRV_FORWARD_TAGS.
int32_t SendPageTags(intptr_t drv, const ImageSettings& settings, const SheetSide& side);

// Answers KEL_DRV_START_DATA of the zone sub-driver `drv`: the page tags, then KEL_DRV_START_DATA,
// then KEL_DRV_DATA blocks of whole rows, top to bottom, each at most kMaxDataBlock bytes. A
// receiver that answers a block with a packed KEL_ERR_ENDZONE has all it wants: delivery stops
// there and succeeds. Any other failure of the next driver stops delivery and is the answer.
//
// With `repeat`, the rows are rendered once for a set of settings and delivered again from there for
// every later side with the same settings (VS_TAG_REPEAT_CONTENT): the whole image is kept.
struct RepeatedContent {
    std::vector<int32_t> settingsKey;
    std::vector<uint8_t> rows;
};
int32_t DeliverPage(intptr_t drv, const ImageSettings& settings, const SheetSide& side, RepeatedContent* repeat);

}  // namespace virtualscanner
