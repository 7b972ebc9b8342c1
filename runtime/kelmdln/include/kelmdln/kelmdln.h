/* The flat C interface of the image-page library (libkelmdln): decoded image pages with their
 * TIFF-numbered tags, display-settings blocks and palettes.
 *
 * This header is the one declaration of the library's records, constants and entries; result codes
 * are kelbase's (kel_result.h). The layouts and the page store are described in
 * docs/image-page-runtime.md and docs/records.md.
 *
 * Handles. Pages, settings blocks and palettes are named by positive int32_t handles that the
 * library hands out from one table per kind. A handle value is not reused while the table has
 * fresh values left (pages and settings: 2^28 values, palettes: 2^22), and the kinds never share a
 * value, so a freed, stale, forged or wrong-kind handle is answered with KEL_ERR_HANDLE, never a
 * crash. Handle 0 is never valid.
 *
 * Results. Every entry returns an int32_t result: zero or positive is success, negative one of
 * kel_result.h's codes. A failing entry leaves the objects it was given as they were, and keeps a
 * text that says what was wrong (the value and the limit it broke) for KelmGetErrorText.
 *
 * Threads. Every entry is thread-safe. Calls on different objects run in parallel; calls on one
 * page are serialised against changes of that page (reads of one page run in parallel); freeing an
 * object that another thread is using takes effect when that call has returned.
 *
 * Plain C; widths as on 64-bit Linux: window handles are intptr_t, every other value int32_t. */
#ifndef KELMDLN_KELMDLN_H
#define KELMDLN_KELMDLN_H

#include <kelbase/kel_result.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KELMDLN_BUILDING)
#define KELMDLN_EXPORT KEL_EXPORT_SYMBOL
#else
#define KELMDLN_EXPORT
#endif

/* ---- Records ------------------------------------------------------------------------------ */

/* A rectangle of pixels: right and bottom are exclusive, so the width is right - left. */
typedef struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} RECT;

typedef struct POINT {
    int32_t x;
    int32_t y;
} POINT;

KEL_STATIC_ASSERT(sizeof(RECT) == 16 && offsetof(RECT, top) == 4 && offsetof(RECT, right) == 8 &&
                      offsetof(RECT, bottom) == 12,
                  "RECT is left, top, right, bottom");
KEL_STATIC_ASSERT(sizeof(POINT) == 8 && offsetof(POINT, y) == 4, "POINT is x, y");

/* ---- Limits ------------------------------------------------------------------------------- */

enum {
    KELM_MAX_DIMENSION = 262144,     /* largest width and height of a page, in pixels */
    KELM_MAX_PALETTE_COLORS = 65536, /* largest number of colours of a palette or colour map */
    KELM_MAX_SETTINGS_BLOCKS = 256   /* largest number of blocks behind one settings handle */
};
/* Largest amount of pixel data that one page holds: 8 GiB. */
#define KELM_MAX_PAGE_BYTES (KEL_CAST(int64_t, 1) << 33)

/* ---- Display settings --------------------------------------------------------------------- */
/* A settings handle stands for `count` blocks (KelmSettingsNew); the index argument of the
 * settings entries and of the page entries that take settings selects one. Every block holds:
 *
 *   tag                      value                                            after New
 *   TAG_ORIENTATION          TIFF orientation 1..8                             1
 *   TAG_SCALE_X, _Y          packed rational: numerator in the low 16 bits,    1/1 (0x00010001)
 *                            denominator (1..65535) in the high 16 bits
 *   TAG_SCALING_EX           OR of TAG_SCALING_ flags; 500 = smoothing on      0
 *   TAG_OVERSCAN             TAG_OVERSCAN_BLACK or _WHITE (see below)          black
 *   TAG_OVERSCAN_COLOR       0x00BBGGRR; the top byte is ignored, reads as 0   0 (black)
 *   TAG_INVERT, TAG_DITHER   0 or 1 (any non-zero value is stored as 1)        0, 0
 *   TAG_RED/GREEN/BLUE...    contrast and brightness per channel, 0..255       127
 *   TAG_CONTRAST,            all three channels at once; reads the rounded     127
 *   TAG_BRIGHTNESS           mean of the three
 *   TAG_KELM_THRESHOLDTYPE   0 = no thresholding, else the method (>= 0)       0
 *   TAG_KELM_THRESHOLDMODE   the method's mode (>= 0)                          0
 *   TAG_OFFSET_X, _Y         display offset, any value                         0, 0
 *
 * The overscan colour is the one truth: writing TAG_OVERSCAN sets TAG_OVERSCAN_COLOR to black
 * (0x000000) or white (0xFFFFFF), and TAG_OVERSCAN reads TAG_OVERSCAN_WHITE exactly when the colour
 * is white. So a colour saved through TAG_OVERSCAN_COLOR and written back restores the block. */
enum KelmSettingsTag {
    TAG_ORIENTATION = 274,
    TAG_OFFSET_X = 286,
    TAG_OFFSET_Y = 287,
    TAG_DITHER = 1280,
    TAG_CONTRAST = 1281,
    TAG_BRIGHTNESS = 1282,
    TAG_REDCONTRAST = 1488,
    TAG_GREENCONTRAST = 1489,
    TAG_BLUECONTRAST = 1490,
    TAG_REDBRIGHTNESS = 1491,
    TAG_GREENBRIGHTNESS = 1492,
    TAG_BLUEBRIGHTNESS = 1493,
    TAG_INVERT = 1507,
    TAG_SCALE_X = 4096,
    TAG_SCALE_Y = 4097,
    TAG_OVERSCAN = 4099,
    TAG_SCALING_EX = 4100,
    TAG_OVERSCAN_COLOR = 4148,
    TAG_KELM_THRESHOLDTYPE = 12800,
    TAG_KELM_THRESHOLDMODE = 12801
};

/* Bits of TAG_SCALING_EX. */
enum KelmScaling {
    TAG_SCALING_BINARY = 0x1,
    TAG_SCALING_BINARY_TO_GRAY4 = 0x4,
    TAG_SCALING_COLOR_AVE = 0x10,
    TAG_SCALING_GRAY4_AVE = 0x20,
    TAG_SCALING_GRAY8_AVE = 0x40,
    TAG_SCALING_PALETTE4_AVE = 0x80,
    TAG_SCALING_PALETTE8_AVE = 0x100,
    /* every averaging flag, TAG_SCALING_BINARY excluded: the value that means "smoothing on" */
    TAG_SCALING_SMOOTHING = 500
};

enum KelmOverscan { TAG_OVERSCAN_BLACK = 0, TAG_OVERSCAN_WHITE = 1 };

/* The packed rational of TAG_SCALE_X/Y and of the page resolutions, or KEL_ERR_PARAM for a
 * numerator outside 0..65535 or a denominator outside 1..65535 (the packed form cannot hold them). */
KEL_INLINE int32_t KelmPackRational(int64_t numerator, int64_t denominator, int32_t* packed) {
    if (packed == 0 || numerator < 0 || numerator > 0xFFFF || denominator < 1 || denominator > 0xFFFF)
        return KEL_ERR_PARAM;
    *packed = KEL_CAST(int32_t, KEL_CAST(uint32_t, numerator) | (KEL_CAST(uint32_t, denominator) << 16));
    return KEL_SUCCESS;
}

/* Creates one settings handle for `count` (1..KELM_MAX_SETTINGS_BLOCKS) blocks holding the values
 * above and writes it to *settings. */
KELMDLN_EXPORT int32_t KELAPI KelmSettingsNew(int32_t* settings, int32_t count);
KELMDLN_EXPORT int32_t KELAPI KelmSettingsFree(int32_t settings);
/* Writes `value` into blocks index .. index + max(count, 1) - 1. A value out of its range is
 * refused (KEL_ERR_PARAM) and nothing is written; an unknown tag gives KEL_ERR_BADTAG. */
KELMDLN_EXPORT int32_t KELAPI KelmSettingsSet(int32_t settings, int32_t tag, int32_t index, int32_t count,
                                              int32_t value);
KELMDLN_EXPORT int32_t KELAPI KelmSettingsGet(int32_t settings, int32_t tag, int32_t index, int32_t* value);

/* ---- Pages -------------------------------------------------------------------------------- */
/* Page tags: the TIFF tag numbers; every value is an int32_t. */
enum KelmPageTag {
    KELM_PAGE_WIDTH = 256,             /* ImageWidth, 0..KELM_MAX_DIMENSION */
    KELM_PAGE_HEIGHT = 257,            /* ImageLength: see the Store contract */
    KELM_PAGE_BITS_PER_SAMPLE = 258,   /* 1, 4, 8 or 16; 0 on a new page */
    KELM_PAGE_COMPRESSION = 259,       /* kept for the caller, 0..65535; 1 on a new page */
    KELM_PAGE_PHOTOMETRIC = 262,       /* see KelmPhotometric; 1 on a new page */
    KELM_PAGE_SAMPLES_PER_PIXEL = 277, /* 1, 3 or 4; 0 on a new page */
    KELM_PAGE_X_RESOLUTION = 282,      /* packed rational in dots per unit; 0 = unknown */
    KELM_PAGE_Y_RESOLUTION = 283,
    KELM_PAGE_RESOLUTION_UNIT = 296, /* 1 none, 2 inch (on a new page), 3 centimetre */
    TAG_COLORMAP = 320,              /* KelmPageSetMany / KelmPageGetMany; KelmPageGet: entries */
    /* read-only values of this library (the private tag range) */
    TAG_KELM_BYTES_PER_LINE = 65000, /* bytes of one packed row in the page's format */
    TAG_KELM_STORAGE_KIB = 65001,    /* pixel memory the page holds, in KiB (rounded up) */
    TAG_KELM_ENDED = 65002           /* 1 once KelmPageEnd has completed the page */
};

/* Photometric interpretations (tag 262). */
enum KelmPhotometric {
    KELM_PHOTOMETRIC_WHITE_IS_ZERO = 0, /* grey and bilevel: 0 is white */
    KELM_PHOTOMETRIC_BLACK_IS_ZERO = 1, /* grey and bilevel: 0 is black */
    KELM_PHOTOMETRIC_RGB = 2,           /* 3 samples R, G, B; 4 samples A, R, G, B */
    KELM_PHOTOMETRIC_PALETTE = 3,       /* 1 sample: index into the colour map */
    KELM_PHOTOMETRIC_ABGR = 65,         /* 4 samples B, G, R, A */
    KELM_PHOTOMETRIC_BGR = 120          /* 3 samples B, G, R */
};

/* Page formats (samples per pixel x bits per sample, photometric):
 *   1 x 1, 4, 8, 16   grey or bilevel (photometric 0 or 1)
 *   1 x 4, 8          palette (photometric 3; the colour map gives the colours)
 *   3 x 4, 8, 16      colour (photometric 2: R, G, B; 120: B, G, R)
 *   4 x 8, 16         colour with alpha (photometric 2: A, R, G, B; 65: B, G, R, A)
 * A blue-first pixel is the byte-reversed (for 16 bits: sample-reversed) red-first pixel.
 * Rows are packed, with no padding between pixels; samples of 1 and 4 bits fill each byte from
 * its most significant bit; 16-bit samples are in the machine's byte order (uint16_t). A 12-bit
 * colour pixel (3 x 4) takes 2 bytes: the first and second sample in the high and low half of the
 * first byte, the third sample in the high half of the second byte, whose low half is 0.
 * Bytes per row for width w: 1 bit (w + 7) / 8, 4 bits (w + 1) / 2, 8 bits w, 12 and 16 bits 2w,
 * 24 bits 3w, 32 bits 4w, 48 bits 6w, 64 bits 8w.
 *
 * The Store contract. A new page has width 0 and no rows. The caller sets width and format tags
 * (and, if it knows it, the height), then hands over the pixel data as one stream of packed rows,
 * top row first, in any number of KelmPageStore / KelmPageStoreHuge / KelmPageStoreRows calls: a
 * call may carry one row, several rows or part of a row; rows are cut from the stream at the
 * packed row length. The first call checks the format and freezes width and format: later writes
 * of these tags must repeat their value (KEL_ERR_NOCHANGE otherwise). A height set before the
 * data is a promise: a row beyond it is refused (KEL_ERR_IMAGETOOLONG), and KelmPageEnd refuses
 * a page that got fewer rows. KelmPageEnd completes the page: the height becomes the number of
 * rows stored; no more data is accepted; a second KelmPageEnd does nothing. A page without a
 * promised height reads, before its end, the number of complete rows stored so far. */
KELMDLN_EXPORT int32_t KELAPI KelmInitialize(void);
KELMDLN_EXPORT int32_t KELAPI KelmPageNew(int32_t* page);
KELMDLN_EXPORT int32_t KELAPI KelmPageFree(int32_t page);
KELMDLN_EXPORT int32_t KELAPI KelmPageGet(int32_t page, int32_t tag, int32_t* value);
KELMDLN_EXPORT int32_t KELAPI KelmPageSet(int32_t page, int32_t tag, int32_t value);
/* Replaces a many-valued tag; only TAG_COLORMAP: `count` (a multiple of 3, at most
 * 3 x KELM_MAX_PALETTE_COLORS) 16-bit entries in the TIFF ColorMap arrangement (all reds, then all
 * greens, then all blues); count 0 removes the colour map. */
KELMDLN_EXPORT int32_t KELAPI KelmPageSetMany(int32_t page, int32_t tag, int32_t count, const uint16_t* values);
/* Copies the entries of a many-valued tag into `values` (room for `count`); answers the number of
 * entries copied, or KEL_ERR_TOOSMALL when `count` is smaller than the tag. */
KELMDLN_EXPORT int32_t KELAPI KelmPageGetMany(int32_t page, int32_t tag, int32_t count, uint16_t* values);
/* Append `count` bytes of the packed row stream (the Store contract above). */
KELMDLN_EXPORT int32_t KELAPI KelmPageStore(int32_t page, const void* data, uint32_t count);
KELMDLN_EXPORT int32_t KELAPI KelmPageStoreHuge(int32_t page, const void* data, int32_t count);
/* Appends `rows` whole rows that lie `stride` bytes apart (negative: rows at decreasing
 * addresses), taking the packed row length from each; |stride| must hold a packed row. The page
 * must be at a row boundary. */
KELMDLN_EXPORT int32_t KELAPI KelmPageStoreRows(int32_t page, const void* firstRow, intptr_t stride, int32_t rows);
KELMDLN_EXPORT int32_t KELAPI KelmPageEnd(int32_t page);
/* Copies `rows` complete rows from row `first` on, packed, to rows `stride` bytes apart at
 * `dest` (stride 0: packed; negative: rows at decreasing addresses). */
KELMDLN_EXPORT int32_t KELAPI KelmPageReadRows(int32_t page, int32_t first, int32_t rows, void* dest, intptr_t stride);
/* Bytes of a packed row of `width` pixels in a page format (the rule above), or KEL_ERR_COLOR for
 * a format that pages cannot hold. */
KELMDLN_EXPORT int32_t KELAPI KelmFormatBytesPerLine(int32_t samplesPerPixel, int32_t bitsPerSample, int32_t width,
                                                     int64_t* bytes);

/* ---- Palettes ----------------------------------------------------------------------------- */
/* A palette object holds up to KELM_MAX_PALETTE_COLORS colours of 16 bits per channel. Colours
 * cross the interface in the TIFF ColorMap arrangement: for n colours, n reds, then n greens,
 * then n blues. The 8-bit form is n triples of red, green, blue bytes; 8 to 16 bits is x * 257,
 * 16 to 8 bits rounds to the nearest 8-bit value (so x * 257 gives x back). */
enum { KELMPALT_NUMCOLORS = 1824 };

KELMDLN_EXPORT int32_t KELAPI KelmPaletteNew(intptr_t window, int32_t* palette);
KELMDLN_EXPORT int32_t KELAPI KelmPaletteRelease(int32_t palette);
/* KELMPALT_NUMCOLORS: the number of colours. */
KELMDLN_EXPORT int32_t KELAPI KelmPaletteGet(int32_t palette, int32_t tag, int32_t* value);
/* KELMPALT_NUMCOLORS: resizes the palette; new colours are black. */
KELMDLN_EXPORT int32_t KELAPI KelmPaletteSet(int32_t palette, int32_t tag, int32_t value);
/* Colours start .. start + count - 1, as 3 x count entries (count reds, greens, blues). */
KELMDLN_EXPORT int32_t KELAPI KelmPaletteGetColors(int32_t palette, int32_t start, int32_t count, uint16_t* entries);
/* Writes colours start .. start + count - 1, growing the palette when they reach past its end. */
KELMDLN_EXPORT int32_t KELAPI KelmPaletteSetColors(int32_t palette, int32_t start, int32_t count,
                                                   const uint16_t* entries);
/* Between 3 x n TIFF entries and 3 x n RGB bytes, n in 0..KELM_MAX_PALETTE_COLORS. */
KELMDLN_EXPORT int32_t KELAPI KelmPaletteConvertFromTiff(int32_t n, const uint16_t* entries, uint8_t* rgb);
KELMDLN_EXPORT int32_t KELAPI KelmPaletteConvertToTiff(int32_t n, const uint8_t* rgb, uint16_t* entries);

/* ---- Native format codes ------------------------------------------------------------------ */
/* The format argument of KelmRectGetEx: which pixels an extraction writes. Codes use bit 0x80
 * (palette) and bits 20-26 only (KELM_FORMAT_BITS); a palette handle uses none of these bits
 * (KELM_PALETTE_HANDLE_BITS), so handle | code | KELM_COLOR_FILLPALETTE keeps both apart. */
#define KELM_FORMAT_BILEVEL 0x00000000 /* 1 bit */
#define KELM_FORMAT_GRAY4 0x03000000
#define KELM_FORMAT_GRAY8 0x07000000
#define KELM_FORMAT_PALETTE4 0x03200080
#define KELM_FORMAT_PALETTE8 0x07200080
#define KELM_FORMAT_RGB12 0x03300000
#define KELM_FORMAT_BGR12 0x03700000
#define KELM_FORMAT_RGB24 0x07300000
#define KELM_FORMAT_BGR24 0x07700000
#define KELM_FORMAT_ARGB32 0x07600000
#define KELM_FORMAT_ABGR32 0x07E00000

#define KELM_COLOR_FILLPALETTE 0x80
#define KELM_FORMAT_BITS 0x07F00080
#define KELM_PALETTE_HANDLE_BITS 0x780FFF7F

/* The format code and the palette handle carried by a format argument. */
KEL_INLINE int32_t KelmFormatOf(int32_t format) { return format & KELM_FORMAT_BITS; }
KEL_INLINE int32_t KelmPaletteOf(int32_t format) { return format & KELM_PALETTE_HANDLE_BITS; }

/* Region extraction. Writes the pixels of the output rectangle `rect` of `page` as the settings
 * block `index` of `settings` shows it, in the format of `format` (a KELM_FORMAT_ code), at `dest`,
 * rows `bytesPerLine` bytes apart (0: packed rows of the format's length; negative: rows at
 * decreasing addresses). `rect` is in output coordinates: the page turned by TAG_ORIENTATION, then
 * scaled by TAG_SCALE_X/Y, an edge e lying at floor(e * numerator / denominator); what lies
 * outside the page is the overscan colour. Grey outputs are black-is-zero, the bilevel output is
 * 1 for black; `invert` (0 or 1) inverts everything written. The page must be complete
 * (KEL_ERR_NOTDONE). The settings' scaling flags, brightness, contrast, inversion, dithering and
 * threshold type and mode apply as docs/image-page-runtime.md describes.
 *
 * With a palette handle in `format` (handle | code | KELM_COLOR_FILLPALETTE) it fills that palette
 * with the colours of `page` as the format shows them, and writes no pixels: a palette page gives
 * its colour map (at most 2^bits colours of the format, through the settings' brightness, contrast
 * and inversion), a grey or bilevel page a grey ramp of 2^bits colours in its own photometric
 * order; colour pages have no palette (KEL_ERR_COLOR). `rect`, `dest`, `bytesPerLine` are not
 * used then. */
KELMDLN_EXPORT int32_t KELAPI KelmRectGetEx(int32_t page, int32_t settings, int32_t index, const RECT* rect, void* dest,
                                            int32_t bytesPerLine, int32_t invert, int32_t format);

/* ---- Painting and point transforms -------------------------------------------------------- */
/* The memory that KelmRectPaint draws into, where other systems pass a device context: 4 bytes per
 * pixel (red, green, blue, alpha), rows of `stride` bytes, top to bottom. Its address is the `dc`
 * argument. */
typedef struct KelmPaintSurface {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t stride;
} KelmPaintSurface;
KEL_STATIC_ASSERT(offsetof(KelmPaintSurface, width) == 8 && offsetof(KelmPaintSurface, stride) == 16 &&
                      sizeof(KelmPaintSurface) == 24,
                  "KelmPaintSurface layout");

/* Paints `page` as settings block `index` shows it into the surface at `dc`: surface pixel
 * (dest->left + i, dest->top + j) shows output pixel (TAG_OFFSET_X + i, TAG_OFFSET_Y + j), the
 * overscan colour outside the page. Only pixels inside `dest`, inside `clip` (null: no clipping)
 * and inside the surface change; alpha is written 255. `scratch` (at least 4 bytes, `scratchSize`
 * long) holds the rows on their way; `window`, `options`, `rop` and `callback` must be 0. */
KELMDLN_EXPORT int32_t KELAPI KelmRectPaint(intptr_t window, intptr_t dc, int32_t page, int32_t settings, int32_t index,
                                            const RECT* dest, const RECT* clip, void* scratch, int32_t scratchSize,
                                            int32_t options, int32_t rop, intptr_t callback);
/* Converts `count` points in place between page pixels and the painted surface (relative to
 * rect->left, rect->top; rect may be null for 0, 0), by the same maths as extraction and painting:
 * a page pixel goes to the first surface pixel that shows it, a surface pixel to the page pixel it
 * shows. Points off the page convert by the same formulas. `window`, `dc` and `options` are not used. */
KELMDLN_EXPORT int32_t KELAPI KelmTransPage2Client(intptr_t window, intptr_t dc, int32_t page, int32_t settings,
                                                   int32_t index, const RECT* rect, int32_t options, POINT* points,
                                                   int32_t count);
KELMDLN_EXPORT int32_t KELAPI KelmTransClient2Page(intptr_t window, intptr_t dc, int32_t page, int32_t settings,
                                                   int32_t index, const RECT* rect, int32_t options, POINT* points,
                                                   int32_t count);

/* ---- Files and texts ---------------------------------------------------------------------- */
/* A new, complete page from a PNG file: grey of 1, 4, 8, 16 bits (2 bits become 4), palette of 4
 * or 8 bits (1 and 2 bits become 8), RGB and RGBA of 8 or 16 bits; grey with alpha loses its
 * alpha, palette transparency is dropped. The resolution comes from the file (dots per inch), 0
 * when the file has none. */
KELMDLN_EXPORT int32_t KELAPI KelmPageLoadPng(const char* path, int32_t* page);
/* Writes a complete page as a PNG file that other programs open: grey stays grey (WhiteIsZero is
 * turned into PNG's black-is-zero), palette pages with their colour map, 12-bit colour as 24-bit,
 * blue-first orders as PNG's red-first. The file is written beside the target and renamed over it,
 * so a failure leaves the old file. */
KELMDLN_EXPORT int32_t KELAPI KelmPageSavePng(int32_t page, const char* path);

/* The text of `code`: for the code of this thread's last failing call, what was wrong (with the
 * value and the limit); else the general message of the code. Writes at most size - 1 bytes and a
 * terminator; answers the length of the whole text. */
KELMDLN_EXPORT int32_t KELAPI KelmGetErrorText(int32_t code, char* text, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
