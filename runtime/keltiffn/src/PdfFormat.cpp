// The PDF format driver: its entry in the catalogue. The writer and the reader are PdfWriter.cpp and
// PdfReader.cpp.
#include "Formats.h"
#include "Pdf.h"

#include <tiffio.h>

#include <cstring>

namespace keltiff {

namespace {

// The size is tested first, so a head shorter than five bytes is refused before memcmp could read
// past it. The signature must stand at the very first byte.
bool RecognisesPdf(const uint8_t* head, size_t size) noexcept {
    return size >= 5 && std::memcmp(head, "%PDF-", 5) == 0;
}

// These lists must stay above kPdfDriver: namespace-scope objects of one source file are
// initialised in order of definition, and the driver copies the lists while it is built. Defined
// below it, they would be copied while still empty.
const std::vector<int32_t> kPdfBilevel = {KEL_IF_COMPRESSION_CCITT_G4, KEL_IF_COMPRESSION_DEFLATE};
const std::vector<int32_t> kPdfFlate = {KEL_IF_COMPRESSION_DEFLATE};

}  // namespace

// The two bilevel entries agree in samples and bits, so only the photometric value tells them
// apart.
const FormatDriver kPdfDriver{
    "pdf",
    KEL_IF_FILETYPE_PDF,
    TextId::PdfName,
    "pdf",
    nullptr,
    KEL_IF_FEATURE_MULTIPAGE | KEL_IF_FEATURE_APPEND | KEL_IF_FEATURE_READ | KEL_IF_FEATURE_WRITE,
    {
        {KEL_IF_CF_BILEVEL_WHITE0, 1, 1, PHOTOMETRIC_MINISWHITE, TextId::BilevelWhite0, kPdfBilevel,
         KEL_IF_COMPRESSION_CCITT_G4},
        {KEL_IF_CF_BILEVEL_BLACK0, 1, 1, PHOTOMETRIC_MINISBLACK, TextId::BilevelBlack0, kPdfBilevel,
         KEL_IF_COMPRESSION_CCITT_G4},
        {KEL_IF_CF_GRAY4, 1, 4, PHOTOMETRIC_MINISBLACK, TextId::Gray4, kPdfFlate, KEL_IF_COMPRESSION_DEFLATE},
        {KEL_IF_CF_GRAY8, 1, 8, PHOTOMETRIC_MINISBLACK, TextId::Gray8, kPdfFlate, KEL_IF_COMPRESSION_DEFLATE},
        {KEL_IF_CF_RGB, 3, 8, PHOTOMETRIC_RGB, TextId::Rgb, kPdfFlate, KEL_IF_COMPRESSION_DEFLATE},
    },
    RecognisesPdf,
    pdf::OpenReader,
    pdf::OpenWriter,
};

}  // namespace keltiff
