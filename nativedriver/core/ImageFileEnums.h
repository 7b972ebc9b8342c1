// The enumerations of image files and file access. The image-file library and its format drivers
// use the same numbers; where the numbers are this system's own they are chosen here.
#pragma once

#include "core/CoreApi.h"

#include <cstdint>
#include <string>

namespace Kelvane {

// The kind of file (packaging) a format driver reads or writes. The upper 16 bits number the
// packaging, the lower 16 bits are 0.
enum class KelFileType : int32_t {
    Unknown = 0,
    Bmp = 0x10000,
    Pcx = 0x20000,
    Tiff = 0x30000,
    Jpeg = 0x40000,
    Png = 0x50000,
    Pdf = 0x60000,
    Jpeg2000 = 0x70000,
};

// The compression of the pixel data in a file: the numbers of the TIFF tag Compression (259).
enum class KelCompression : int32_t {
    Default = 0,  // the format's own choice
    None = 1,
    CcittRle = 2,
    CcittGroup3 = 3,
    CcittGroup4 = 4,
    Lzw = 5,
    OldJpeg = 6,
    Jpeg = 7,
    AdobeDeflate = 8,
    PackBits = 32773,
    Deflate = 32946,
    Jpeg2000 = 34712,
};

// How a page of a document is opened; bits that can be combined. Read is the mode of a plain open.
enum class KelIFMode : int32_t {
    Create = 1,
    Append = 2,
    Insert = 4,
    Read = 8,
    Overwrite = 16,
};

// The access a file is opened for (the low four bits of an open attribute).
enum class KelFileAccess : int32_t {
    None = 0x00,
    Read = 0x01,
    Write = 0x02,
    ReadWrite = 0x03,
};

// What others may do with a file while it is open (bits 4 to 7 of an open attribute, not shifted).
enum class KelFileShare : int32_t {
    None = 0x00,
    Read = 0x10,
    Write = 0x20,
    ReadWrite = 0x30,
};

// Where a seek counts from.
enum class SeekOrigin : int32_t {
    Begin = 0,
    Current = 1,
    End = 2,
};

// The member name ("Tiff"), or the number of a value without a name.
KELCORE_API std::string ToString(KelFileType fileType);
KELCORE_API std::string ToString(KelCompression compression);

}  // namespace Kelvane
