/*
 * Turns file types and compressions into text, by name where the enumeration has one and as a
 * number otherwise. Both overloads share some texts, such as "Jpeg", so the text alone does not
 * tell which enumeration it came from.
 */
#include "core/ImageFileEnums.h"

#include <fmt/format.h>

namespace Kelvane {

std::string ToString(KelFileType fileType) {
    switch (fileType) {
        case KelFileType::Unknown: return "Unknown";
        case KelFileType::Bmp: return "Bmp";
        case KelFileType::Pcx: return "Pcx";
        case KelFileType::Tiff: return "Tiff";
        case KelFileType::Jpeg: return "Jpeg";
        case KelFileType::Png: return "Png";
        case KelFileType::Pdf: return "Pdf";
        case KelFileType::Jpeg2000: return "Jpeg2000";
    }
    // Reached only by a value cast from a number without a name: 0x80000 gives "524288", in
    // decimal.
    return fmt::format("{0}", static_cast<int32_t>(fileType));
}

std::string ToString(KelCompression compression) {
    switch (compression) {
        case KelCompression::Default: return "Default";
        case KelCompression::None: return "None";
        case KelCompression::CcittRle: return "CcittRle";
        case KelCompression::CcittGroup3: return "CcittGroup3";
        case KelCompression::CcittGroup4: return "CcittGroup4";
        case KelCompression::Lzw: return "Lzw";
        case KelCompression::OldJpeg: return "OldJpeg";
        case KelCompression::Jpeg: return "Jpeg";
        case KelCompression::AdobeDeflate: return "AdobeDeflate";
        case KelCompression::PackBits: return "PackBits";
        case KelCompression::Deflate: return "Deflate";
        case KelCompression::Jpeg2000: return "Jpeg2000";
    }
    // The numbers have gaps, so an unnamed value may lie between named ones: 9 gives "9", while 8
    // gives "AdobeDeflate".
    return fmt::format("{0}", static_cast<int32_t>(compression));
}

}  // namespace Kelvane
