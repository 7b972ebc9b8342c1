// The PDF format driver's parts: the writer (our own, streaming each page's image into the file),
// the reader (poppler), and what both share.
#pragma once

#include "Formats.h"

#include <memory>

namespace keltiff::pdf {

// Display modes of a bookmark's link and the PDF destinations they are written as.
enum DisplayMode { kXyz = 0, kFit = 1, kFitH = 2, kFitV = 3, kFitR = 4, kFitB = 5, kFitBH = 6, kFitBV = 7 };

// A writer of a new PDF file on `stream`, or of an incremental update after its end (`append`).
std::unique_ptr<FormatWriter> OpenWriter(Stream& stream, bool append);

// A reader of the PDF file on `stream`, rendering its pages as `settings` say.
std::unique_ptr<FormatReader> OpenReader(Stream& stream, const ReadSettings& settings);

}  // namespace keltiff::pdf
