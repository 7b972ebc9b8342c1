// Bitmaps of greys written as grey PNG files: a palette of even greys (the bilevel and grey pages
// of the image-page library come with one) is marked as a grey-scale palette, so that the PNG has
// no colour map and a bilevel page is a 1-bit grey file.
#pragma once

#include "imagepage/Bitmaps.h"

namespace Kelvane::Tools {

// Marks the palette of `bitmap` as grey-scale when it holds the greys from black to white in even
// steps. Greys from white to black (white-is-zero pages, as smoothed bilevel pages come out) are
// turned round first: each index becomes its complement, which flips every bit of a row. Any other
// bitmap is left as it is.
void MarkGreyRamp(Bitmap& bitmap);

}  // namespace Kelvane::Tools
