/* The flat C interface of the image-file library (libkeltiffn).
 *
 * The library reads and writes multi-page image documents (TIFF, PDF; PNG and JPEG with one page) through
 * format drivers that an environment loads. Five kinds of object: the environment (format drivers,
 * format catalogue, environment tags), documents, pages of an open document, tag lists with their
 * tags (document, page and environment properties) and bookmark trees. This header is the one
 * declaration of the library's records, constants and entries; result codes are kelbase's.
 *
 * Handles. Environment and document handles are pointer-sized (KelIFEnvRef, KelIFDocRef); page,
 * tag-list, tag and bookmark handles are int32_t. All of them are values that the library hands out
 * from its handle tables, never addresses: 0 stands for no object, and a handle that was never
 * issued, was freed, or belongs to another kind of object is answered with KEL_ERR_HANDLE (or 0 from
 * the entries that return a handle), never a crash. Handles are not reused; when a table has issued
 * INT32_MAX handles, further objects are refused with KEL_ERR_TOOMANY instead of wrapping.
 *
 * Results. Entries answer a signed 32-bit code: 0 (or a count) on success, a negative KEL_ERR_ code
 * on failure. An entry on an environment or a document (or on a page, whose errors belong to its
 * document) also records its outcome as that object's last error: KelIFError gives the code and
 * KelIFErrorText the text that explains it (for a damaged file, libtiff's own words). A result of
 * exactly -1 would mean "the object holds the reason"; this library always answers the code
 * itself, so callers that resolve -1 through KelIFError work with it unchanged.
 *
 * Text is NUL-terminated UTF-8 unless a declaration says UTF-16 (char16_t). File positions are
 * 64-bit end to end.
 *
 * Threads. Every entry is safe to call from any thread. Calls on one document are serialised by the
 * document (a recursive lock: a notification callback may call back into the document on the same
 * thread). The catalogue is an immutable snapshot: a language change or a save format shown or
 * hidden publishes a new one, so a reader on another thread never sees a half-built catalogue. */
#ifndef KELTIFFN_KELTIFFN_H
#define KELTIFFN_KELTIFFN_H

#include <kelbase/kel_result.h>

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t of the UTF-16 entries */
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KELTIFFN_BUILDING)
#define KELTIFFN_EXPORT KEL_EXPORT_SYMBOL
#else
#define KELTIFFN_EXPORT
#endif

/* ---- Handles ------------------------------------------------------------------------------ */

typedef intptr_t KelIFEnvRef;   /* environment */
typedef intptr_t KelIFDocRef;   /* document */
typedef int32_t KelIFPageRef;   /* page of an open document */
typedef int32_t KeltListRef;    /* tag list */
typedef int32_t KeltTagRef;     /* tag */
typedef int32_t KelBookmarkRef; /* bookmark (a root or an item) */

/* ---- Catalogue queries -------------------------------------------------------------------- */

/* What KelIFEnvGetFormatCount and KelIFEnvGetFormatW enumerate or query. */
enum {
    KEL_IF_PACKAGE = 101,         /* file types (packagings) a format driver writes */
    KEL_IF_COLORFORMAT = 102,     /* colour formats of a packaging */
    KEL_IF_COMPRESSION = 103,     /* compressions of a packaging, or of one colour format */
    KEL_IF_PACKAGE_READ = 104,    /* file types a format driver reads (as KEL_IF_PACKAGE_READ_ALL) */
    KEL_IF_REQUIRED = 105,        /* the tags a write format requires (a KelIFRequiredTags record) */
    KEL_IF_FEATURES = 106,        /* feature bits of a packaging (KEL_IF_FEATURE_) */
    KEL_IF_SPP = 107,             /* samples per pixel of a colour format */
    KEL_IF_PHOTO = 108,           /* photometric interpretation of a colour format */
    KEL_IF_BPS = 109,             /* bits per sample of a colour format */
    KEL_IF_PACKAGE_READ_ALL = 110 /* file types a format driver reads */
};

/* Restrictions ORed into KelIFFormat.dwFlags. With KEL_IF_RESTRICTPARTS_CF the queries of
 * compressions, samples, bits, photometric and required tags concern the colour format
 * lColorFormat only. With KEL_IF_RESTRICTCF_ bits the enumeration of colour formats lists only
 * those whose samples (ucSamplesPerPixel), bits (ucBitsPerSample) or photometric (dwFlags with the
 * restriction bits 0x3C cleared) match. */
enum {
    KEL_IF_RESTRICTCF_SPP = 0x04,
    KEL_IF_RESTRICTCF_PHOTO = 0x08,
    KEL_IF_RESTRICTCF_BPS = 0x10,
    KEL_IF_RESTRICTCF_ALL = 0x1C,
    KEL_IF_RESTRICTPARTS_CF = 0x20
};
#define KEL_IF_RESTRICTION_BITS 0x3Cu

/* Feature bits of a packaging. */
enum {
    KEL_IF_FEATURE_MULTIPAGE = 0x01, /* a file holds several pages */
    KEL_IF_FEATURE_APPEND = 0x02,    /* pages can be appended to an existing file */
    KEL_IF_FEATURE_READ = 0x04,      /* the driver reads the packaging */
    KEL_IF_FEATURE_WRITE = 0x08      /* the driver writes the packaging */
};

/* File types (packagings): the packaging number in the upper 16 bits. */
enum {
    KEL_IF_FILETYPE_TIFF = 0x30000,
    KEL_IF_FILETYPE_JPEG = 0x40000,
    KEL_IF_FILETYPE_PNG = 0x50000,
    KEL_IF_FILETYPE_PDF = 0x60000 /* reserved for a PDF format driver */
};

/* Compressions: the numbers of the TIFF tag Compression. */
enum {
    KEL_IF_COMPRESSION_DEFAULT = 0, /* the colour format's own default */
    KEL_IF_COMPRESSION_NONE = 1,
    KEL_IF_COMPRESSION_CCITT_G3 = 3,
    KEL_IF_COMPRESSION_CCITT_G4 = 4,
    KEL_IF_COMPRESSION_LZW = 5,
    KEL_IF_COMPRESSION_JPEG = 7,
    KEL_IF_COMPRESSION_DEFLATE = 8,
    KEL_IF_COMPRESSION_PACKBITS = 32773
};

/* Native colour-format ids of the catalogue (samples, bits, photometric). */
enum {
    KEL_IF_CF_BILEVEL_WHITE0 = 1, /* 1 × 1 bit, 0 is white */
    KEL_IF_CF_BILEVEL_BLACK0 = 2, /* 1 × 1 bit, 0 is black */
    KEL_IF_CF_GRAY4 = 3,          /* 1 × 4 bits, 0 is black */
    KEL_IF_CF_GRAY8 = 4,          /* 1 × 8 bits, 0 is black */
    KEL_IF_CF_RGB = 5,            /* 3 × 8 bits, red first */
    KEL_IF_CF_ANY = -1            /* in a save format: every colour format of the packaging */
};

/* A name buffer of the catalogue queries holds this many UTF-16 units. The library writes the
 * display name and its zero, then, for packagings, the file pattern "*.ext" and its zero; it never
 * writes past the buffer (a name that does not fit is cut). */
#define KEL_IF_NAME_BUFFER_UNITS 1024

/* The record that KEL_IF_REQUIRED fills: a count and at most KEL_IF_REQUIRED_MAX_PAIRS pairs of tag
 * id and value. Its layout is that of the driver-chain library's TAGLIST, so the caller may pass
 * either. The library never writes more pairs than fit. */
#define KEL_IF_REQUIRED_MAX_PAIRS 14
typedef struct KelIFRequiredTag {
    int32_t tag;
    int32_t value;
} KelIFRequiredTag;
typedef struct KelIFRequiredTags {
    int32_t count;
    KelIFRequiredTag pairs[KEL_IF_REQUIRED_MAX_PAIRS];
} KelIFRequiredTags;

/* The record exchanged with the catalogue queries. Start it zero-filled; set pEnv and iDriver, and
 * what the query needs (lPackaging, lColorFormat with KEL_IF_RESTRICTPARTS_CF, lCompression). */
typedef struct KelIFFormat {
    KelIFEnvRef pEnv;          /* environment */
    uint8_t ucSamplesPerPixel; /* samples of a colour-format restriction */
    uint8_t ucBitsPerSample;   /* bits of a colour-format restriction */
    uint32_t dwFlags;          /* photometric of a colour-format restriction | KEL_IF_RESTRICT... */
    int32_t iDriver;           /* index of the format driver, 0 up to KelIFEnvGetCount */
    int32_t lPackaging;        /* file type */
    int32_t lColorFormat;      /* native colour-format id */
    int32_t lCompression;      /* compression */
    uint8_t ucRestrictOption;  /* 0 */
} KelIFFormat;

KEL_STATIC_ASSERT(offsetof(KelIFFormat, pEnv) == 0, "pEnv first");
KEL_STATIC_ASSERT(offsetof(KelIFFormat, ucSamplesPerPixel) == sizeof(void*), "samples after pEnv");
KEL_STATIC_ASSERT(offsetof(KelIFFormat, ucBitsPerSample) == sizeof(void*) + 1, "bits after samples");
KEL_STATIC_ASSERT(offsetof(KelIFFormat, dwFlags) == sizeof(void*) + 4, "dwFlags aligned");
KEL_STATIC_ASSERT(offsetof(KelIFFormat, iDriver) == sizeof(void*) + 8, "iDriver after dwFlags");
KEL_STATIC_ASSERT(offsetof(KelIFFormat, lPackaging) == sizeof(void*) + 12, "lPackaging");
KEL_STATIC_ASSERT(offsetof(KelIFFormat, lColorFormat) == sizeof(void*) + 16, "lColorFormat");
KEL_STATIC_ASSERT(offsetof(KelIFFormat, lCompression) == sizeof(void*) + 20, "lCompression");
KEL_STATIC_ASSERT(offsetof(KelIFFormat, ucRestrictOption) == sizeof(void*) + 24, "ucRestrictOption");
KEL_STATIC_ASSERT(sizeof(KelIFFormat) == (sizeof(void*) == 8 ? 40 : 32), "KelIFFormat size");
KEL_STATIC_ASSERT(sizeof(KelIFRequiredTags) == 116 && offsetof(KelIFRequiredTags, pairs) == 4,
                  "KelIFRequiredTags is the layout of TAGLIST");

/* ---- Tags --------------------------------------------------------------------------------- */

/* Data types of a tag (the field types of TIFF 6.0, then the library's own). */
enum {
    KELT_BYTE = 1,      /* uint8_t */
    KELT_ASCII = 2,     /* 8-bit (UTF-8) text; the count is bytes without the terminator */
    KELT_SHORT = 3,     /* int16_t */
    KELT_LONG = 4,      /* int32_t */
    KELT_RATIONAL = 5,  /* two int32_t, numerator first */
    KELT_TAGORLIST = 6, /* nested tag or list: never held by this library */
    KELT_UNICODE = 7,   /* UTF-16 text, as a transfer type of text tags; the count is UTF-16 units */
    KELT_LONG_PTR = 4   /* a KELT_LONG that holds a 32-bit handle */
};

/* Tag flags (KeltTagGetFlags). */
enum {
    KELT_FLAG_WRITE = 0x01,    /* the tag is written with the object */
    KELT_FLAG_ORIGINAL = 0x02, /* read from the file */
    KELT_FLAG_MODIFIED = 0x04, /* changed since it was read */
    KELT_FLAG_DISK = 0x08,     /* its data stays in the file: read it with KelIFPageGetData */
    KELT_FLAG_UNICODE = 0x10   /* a Unicode text tag: its text is exchanged as UTF-16, counted in
                                * UTF-16 units, whether KELT_ASCII or KELT_UNICODE is passed */
};

/* Largest number of elements of one tag. */
#define KELT_MAX_COUNT (1 << 24)

/* Tag ids the library gives a meaning to. Page tags have the numbers of TIFF. */
enum {
    KEL_IF_TAG_IMAGE_WIDTH = 256,       /* LONG */
    KEL_IF_TAG_IMAGE_LENGTH = 257,      /* LONG */
    KEL_IF_TAG_BITS_PER_SAMPLE = 258,   /* SHORT */
    KEL_IF_TAG_COMPRESSION = 259,       /* LONG */
    KEL_IF_TAG_PHOTOMETRIC = 262,       /* SHORT */
    KEL_IF_TAG_FILL_ORDER = 266,        /* SHORT, 1 most significant bit first, 2 least */
    KEL_IF_TAG_DOCUMENT_NAME = 269,     /* ASCII */
    KEL_IF_TAG_ORIENTATION = 274,       /* SHORT */
    KEL_IF_TAG_SAMPLES_PER_PIXEL = 277, /* SHORT */
    KEL_IF_TAG_X_RESOLUTION = 282,      /* RATIONAL */
    KEL_IF_TAG_Y_RESOLUTION = 283,      /* RATIONAL */
    KEL_IF_TAG_PAGE_NAME = 285,         /* ASCII */
    KEL_IF_TAG_RESOLUTION_UNIT = 296,   /* SHORT, 1 none, 2 inch, 3 centimetre */
    KEL_IF_TAG_SOFTWARE = 305,          /* ASCII */
    KEL_IF_TAG_DATE_TIME = 306,         /* ASCII, "YYYY:MM:DD HH:MM:SS" */
    KEL_IF_TAG_ICC_PROFILE = 34675,     /* BYTE, DISK */

    KEL_IF_TAG_FILE_TYPE = 2311,    /* document, LONG: file type; set by KelIFDocOpen on reading */
    KEL_IF_TAG_OPEN_ATTRIBS = 2314, /* document, LONG: KEL_IF_OPEN_ bits */
    KEL_IF_TAG_FILE_NAME = 4104,    /* document, ASCII: file name */
    KEL_IF_TAG_BOOKMARKS = 5845,    /* document, LONG: bookmark root handle (the caller stores it).
                                     * With a root: opening a file to read or append fills it with
                                     * the file's bookmarks (TIFF, PDF); closing a file written
                                     * stores its tree in the file (at most
                                     * KEL_BOOKMARK_MAX_DEPTH levels, 65536 items, titles of
                                     * 4096 units). 0: bookmarks are neither read nor written. */

    KEL_IF_ENVTAG_PDF_RENDERING = 5841,  /* environment, LONG: PDF rendering mode (KEL_IF_PDF_RENDER_), 0 */
    KEL_IF_ENVTAG_PDF_RESOLUTION = 5842, /* environment, LONG: PDF rendering dpi (1 to 2400), 200 */
    KEL_IF_ENVTAG_PDF_DETECT_DPI = 5843  /* environment, LONG: nonzero: each page at the resolution of
                                          * its largest image (the dpi above for a page without), 0 */
};

/* The rasters PDF pages are rendered into (taken when a page is opened; the bilevel forms by a
 * threshold at half brightness, grey by luma). */
enum {
    KEL_IF_PDF_RENDER_RGB = 0,            /* 3 × 8 bits */
    KEL_IF_PDF_RENDER_GRAY8 = 1,          /* 1 × 8 bits, 0 is black */
    KEL_IF_PDF_RENDER_BILEVEL_BLACK0 = 2, /* 1 × 1 bit, 0 is black */
    KEL_IF_PDF_RENDER_GRAY4 = 3,          /* 1 × 4 bits, 0 is black */
    KEL_IF_PDF_RENDER_BILEVEL_WHITE0 = 4  /* 1 × 1 bit, 0 is white */
};

/* ---- Documents and pages ------------------------------------------------------------------ */

/* Open attributes (document tag 2314). The low byte is passed to a caller's I/O open callback as it
 * stands (access in bits 0-3, sharing in bits 4-7). Only KEL_IF_OPEN_CREATE (without _APPEND)
 * replaces an existing file: write access without it keeps the file's pages and adds pages after
 * them, as _APPEND does (a missing file is created). */
enum {
    KEL_IF_OPEN_READ = 0x01,
    KEL_IF_OPEN_WRITE = 0x02,
    KEL_IF_OPEN_READWRITE = 0x03,
    KEL_IF_OPEN_CREATE = 0x100, /* a new file, replacing one of the same name */
    KEL_IF_OPEN_APPEND = 0x200  /* keep the pages of an existing file (or create it); add pages */
};

/* Page open modes. */
enum {
    KEL_IF_MODE_CREATE = 1,    /* a new page at the end (as APPEND) */
    KEL_IF_MODE_APPEND = 2,    /* a new page at the end */
    KEL_IF_MODE_INSERT = 4,    /* a new page at number pageNo (0 up to the page count) of a document being
                                * written: added at the end, then moved into place as a page move
                                * rewrites the file; one insert notification with pageNo */
    KEL_IF_MODE_READ = 8,      /* an existing page, by number from 0 */
    KEL_IF_MODE_OVERWRITE = 16 /* not offered: KEL_ERR_NOFUNC */
};

/* Limits on what one page of a file may claim; a file beyond them is refused with an error that
 * names the value and the limit. */
#define KEL_IF_MAX_IMAGE_WIDTH 262144      /* pixels: KEL_ERR_IMAGETOOWIDE */
#define KEL_IF_MAX_IMAGE_LENGTH 262144     /* rows: KEL_ERR_IMAGETOOLONG */
#define KEL_IF_MAX_SAMPLES 4               /* samples per pixel: KEL_ERR_COLOR */
#define KEL_IF_MAX_BITS 16                 /* bits per sample: KEL_ERR_BITCOLOR */
#define KEL_IF_MAX_PAGE_BYTES (512u << 20) /* decoded bytes of a page: KEL_ERR_VALUE_AT_MOST */
#define KEL_IF_MAX_PAGES 100000            /* pages of a document: KEL_ERR_PAGES */

/* ---- Replaceable I/O ---------------------------------------------------------------------- */

/* A caller's file access. Every callback gets the table's `user` first. File names are UTF-16.
 * Results: create and open answer a new file handle (> 0) or KEL_ERR_CREAT / KEL_ERR_OPEN; close 0
 * or KEL_ERR_CLOSE; write 0 when all `count` bytes were written, or KEL_ERR_WRITE; read the number of
 * bytes delivered (0 at the end, never above `count`) or KEL_ERR_READ; seek the new position or a
 * negative code (KEL_ERR_SEEK); unlink 0 or KEL_ERR_UNLINK. Origins: 0 begin, 1 current, 2 end.
 * The callbacks are C functions: a failure is a result code. A C++ exception thrown by a callback
 * is caught where the library calls it and taken as a failure of that call (KEL_ERR_READ,
 * KEL_ERR_WRITE, KEL_ERR_SEEK, KEL_ERR_CLOSE, KEL_ERR_OPEN, KEL_ERR_CREAT); it never leaves the
 * library. */
typedef int32_t(KELAPI* KelIOCreateFunc)(void* user, const char16_t* fileName, uint32_t fileType, int32_t owner,
                                         int32_t location, int32_t attribute);
typedef int32_t(KELAPI* KelIOOpenFunc)(void* user, const char16_t* fileName, uint32_t fileType, int32_t owner,
                                       int32_t location, int32_t attribute);
typedef int32_t(KELAPI* KelIOCloseFunc)(void* user, int32_t hand);
typedef int32_t(KELAPI* KelIOWriteFunc)(void* user, int32_t hand, const void* buffer, int32_t count);
typedef int32_t(KELAPI* KelIOReadFunc)(void* user, int32_t hand, void* buffer, int32_t count);
typedef int64_t(KELAPI* KelIOSeekFunc)(void* user, int32_t hand, int64_t offset, int32_t origin);
typedef int32_t(KELAPI* KelIOUnlinkFunc)(void* user, const char16_t* fileName, int16_t ref);
/* Replacing a document (page delete and move). rename: puts the file `from` in the place of `to`
 * in one step, so that `to` names the old file or the new one at every moment, never a part of
 * either; 0, or a negative code (KEL_ERR_ACCESS, KEL_ERR_WRITE, ...). flush: makes the bytes of an
 * open file durable before it is renamed; 0 or KEL_ERR_WRITE. */
typedef int32_t(KELAPI* KelIORenameFunc)(void* user, const char16_t* from, const char16_t* to);
typedef int32_t(KELAPI* KelIOFlushFunc)(void* user, int32_t hand);

#define KEL_IO_VERSION 4

/* The table the caller fills (KelIFSetIOFnsW copies it). The five slots after `seek` are reserved
 * and must be 0. `rename` and `flush` (after `user`) may be 0: page delete and move through the
 * table then answer KEL_ERR_NOFUNC. A page edit creates the new document with `create`, its
 * attribute ORed with KEL_IO_CREATE_EXCLUSIVE (the create must fail, KEL_ERR_EXISTS, when the file
 * exists), under a temporary name beside the document; writes it, flushes it with `flush`, closes
 * it, reads it back to check it, and renames it over the document with `rename`. A failure
 * before the rename unlinks the temporary file and leaves the document as it was. */
typedef struct KelIOStruct {
    uint16_t version; /* KEL_IO_VERSION */
    KelIOCreateFunc create;
    KelIOUnlinkFunc unlink;
    KelIOOpenFunc open;
    KelIOCloseFunc close;
    KelIOWriteFunc write;
    KelIOReadFunc read;
    KelIOSeekFunc seek;
    void* getBlock;
    void* mkDir;
    void* findFirst;
    void* findNext;
    void* findClose;
    void* user; /* passed to every callback */
    KelIORenameFunc rename;
    KelIOFlushFunc flush;
} KelIOStruct;

/* ORed into the attribute of `create` for a temporary file of a page edit. */
#define KEL_IO_CREATE_EXCLUSIVE 0x10000

KEL_STATIC_ASSERT(offsetof(KelIOStruct, create) == sizeof(void*), "create after version");
KEL_STATIC_ASSERT(offsetof(KelIOStruct, seek) == 7 * sizeof(void*), "seek is the seventh slot");
KEL_STATIC_ASSERT(offsetof(KelIOStruct, findClose) == 12 * sizeof(void*), "findClose");
KEL_STATIC_ASSERT(offsetof(KelIOStruct, user) == 13 * sizeof(void*), "user after findClose");
KEL_STATIC_ASSERT(offsetof(KelIOStruct, rename) == 14 * sizeof(void*), "rename after user");
KEL_STATIC_ASSERT(offsetof(KelIOStruct, flush) == 15 * sizeof(void*), "flush after rename");
KEL_STATIC_ASSERT(sizeof(KelIOStruct) == 16 * sizeof(void*), "KelIOStruct size");

/* ---- Page-edit notifications -------------------------------------------------------------- */

/* Called on the thread of the entry that edits the document, while the document is held: move and
 * delete from inside KelIFDocPageMove and KelIFDocPageDelete, insert when KelIFPageClose has added a
 * page (pos: its number). */
typedef void(KELAPI* KelIFMoveNotify)(void* user, KelIFDocRef doc, int32_t src1, int32_t src2, int32_t pos);
typedef void(KELAPI* KelIFDeleteNotify)(void* user, KelIFDocRef doc, int32_t src1, int32_t src2);
typedef void(KELAPI* KelIFInsertNotify)(void* user, KelIFDocRef doc, int32_t pos);

typedef struct KelIFNotifyStruct {
    KelIFMoveNotify moveNotify;
    KelIFDeleteNotify deleteNotify;
    KelIFInsertNotify insertNotify;
    void* user; /* passed to every callback */
} KelIFNotifyStruct;

KEL_STATIC_ASSERT(offsetof(KelIFNotifyStruct, deleteNotify) == sizeof(void*), "deleteNotify");
KEL_STATIC_ASSERT(offsetof(KelIFNotifyStruct, insertNotify) == 2 * sizeof(void*), "insertNotify");
KEL_STATIC_ASSERT(sizeof(KelIFNotifyStruct) == 4 * sizeof(void*), "KelIFNotifyStruct size");

/* ---- Bookmarks ---------------------------------------------------------------------------- */

/* The deepest tree a file keeps: levels below the root. Closing a file written with a deeper tree
 * finishes the file without bookmarks and answers KEL_ERR_VALUE_AT_MOST. */
#define KEL_BOOKMARK_MAX_DEPTH 64

typedef struct KelRect {
    double dLeft, dTop, dRight, dBottom;
} KelRect;

typedef struct KelLinkDestPage {
    int32_t nPage;
    int32_t eDisplayMode;
    double dZoom;
    KelRect Rect;
} KelLinkDestPage;

KEL_STATIC_ASSERT(sizeof(KelRect) == 32, "KelRect is four doubles");
KEL_STATIC_ASSERT(sizeof(KelLinkDestPage) == 48 && offsetof(KelLinkDestPage, dZoom) == 8 &&
                      offsetof(KelLinkDestPage, Rect) == 16,
                  "KelLinkDestPage layout");

/* ---- Entries: environment and catalogue --------------------------------------------------- */

/* A new environment without format drivers, in *lppEnv. */
KELTIFFN_EXPORT int32_t KELAPI KelIFEnvNew(KelIFEnvRef* lppEnv);
/* Ends the handle; documents created in the environment keep it alive until they are freed. */
KELTIFFN_EXPORT int32_t KELAPI KelIFEnvFree(KelIFEnvRef pEnv);
/* Loads the format drivers of `section`: "*" all of them, or one by name ("tiff", "png", "jpeg").
 * A driver already loaded stays once. KEL_ERR_NOTFOUND for an unknown name. */
KELTIFFN_EXPORT int32_t KELAPI KelIFEnvAdd(KelIFEnvRef pEnv, const char* section);
/* The number of loaded format drivers. */
KELTIFFN_EXPORT int32_t KELAPI KelIFEnvGetCount(KelIFEnvRef pEnv, int32_t* count);
/* The number of entries that KelIFEnvGetFormatW enumerates for `iTag` (1 for the single-valued
 * queries: features, samples, bits, photometric, required tags). */
KELTIFFN_EXPORT int32_t KELAPI KelIFEnvGetFormatCount(KelIFFormat* pFormat, int32_t iTag, int16_t* lpiCount);
/* Entry `iIndex` of the enumeration `iTag`: its value in *lpValue (file type, colour-format id,
 * compression, feature bits, samples, bits or photometric; for KEL_IF_REQUIRED lpValue is the
 * address of a KelIFRequiredTags record) and its display name in lpName (KEL_IF_NAME_BUFFER_UNITS
 * units, or null), in the environment's language. */
KELTIFFN_EXPORT int32_t KELAPI KelIFEnvGetFormatW(KelIFFormat* pFormat, int32_t iTag, int16_t iIndex, char16_t* lpName,
                                                  int32_t* lpValue);
/* Save formats (packaging, colour format or KEL_IF_CF_ANY, compression) hidden from the write
 * catalogue and refused when writing. JPEG in TIFF (KEL_IF_FILETYPE_TIFF, KEL_IF_CF_ANY,
 * KEL_IF_COMPRESSION_JPEG) is hidden in a new environment. Show and hide answer 0, or
 * KEL_ERR_NOTFOUND for a triple that names no save format. */
KELTIFFN_EXPORT int32_t KELAPI KelIFEnvShowSaveFormat(KelIFEnvRef pEnv, int32_t lPackaging, int32_t lColorFormat,
                                                      int32_t lCompression);
KELTIFFN_EXPORT int32_t KELAPI KelIFEnvHideSaveFormat(KelIFEnvRef pEnv, int32_t lPackaging, int32_t lColorFormat,
                                                      int32_t lCompression);
/* Nonzero when the save format is hidden (0 also for an unknown environment). */
KELTIFFN_EXPORT int32_t KELAPI KelIFEnvIsHiddenSaveFormat(KelIFEnvRef pEnv, int32_t lPackaging, int32_t lColorFormat,
                                                          int32_t lCompression);
/* The environment's tag list (KEL_IF_ENVTAG_), 0 for an unknown environment. */
KELTIFFN_EXPORT KeltListRef KELAPI KelIFEnvGetTags(KelIFEnvRef kelIf, int32_t iIndex);
/* The language of the catalogue's display names, as a culture name ("de", "de-AT", "en-US"):
 * German for "de" and its regions, English otherwise. A change publishes a new catalogue. */
KELTIFFN_EXPORT int32_t KELAPI KelIFEnvSetLanguage(KelIFEnvRef pEnv, const char* culture);

/* ---- Entries: errors ---------------------------------------------------------------------- */

/* The last error code of an environment or document (0 after a call that succeeded); KEL_ERR_HANDLE
 * for an unknown handle. */
KELTIFFN_EXPORT int32_t KELAPI KelIFError(intptr_t kelIf);
/* The text of that error into `buffer` (`size` bytes, always terminated when size > 0); answers the
 * length of the whole text in bytes, or a negative code. */
KELTIFFN_EXPORT int32_t KELAPI KelIFErrorText(intptr_t kelIf, char* buffer, int32_t size);

/* ---- Entries: documents and pages --------------------------------------------------------- */

/* A new document in `ifEnv`, holding the environment; its tag list has KEL_IF_TAG_BOOKMARKS (0).
 * The caller holds the one reference to it. */
KELTIFFN_EXPORT int32_t KELAPI KelIFNew(KelIFDocRef* kelIfDoc, KelIFEnvRef ifEnv);
/* One more holder of the document (a file driver that works on it): KelIFFree of every holder ends
 * it. KEL_ERR_HANDLE for a handle that names no document. */
KELTIFFN_EXPORT int32_t KELAPI KelIFDocRetain(KelIFDocRef kelIfDoc);
/* Drops one reference; the last one closes the document if open and ends it: its pages, tag lists
 * and tags become stale, and its handle is unknown from then on. */
KELTIFFN_EXPORT int32_t KELAPI KelIFFree(KelIFDocRef kelIfDoc);
/* File access through the caller's table (copied; its callbacks and `user` must stay valid while
 * the document is open), or plain files again with null. Not while a file is open: KEL_ERR_STILLOPEN. */
KELTIFFN_EXPORT int32_t KELAPI KelIFSetIOFnsW(KelIFDocRef kelIf, const KelIOStruct* rio);
/* Page-edit callbacks (the table is copied), or none with null. */
KELTIFFN_EXPORT int32_t KELAPI KelIFSetNotifyFns(KelIFDocRef kelIf, const KelIFNotifyStruct* notifyFns);
/* Opens the file named by document tag 4104 with the attributes of tag 2314. Reading detects the
 * file type from the content and stores it in tag 2311; writing takes the type from tag 2311, or
 * else from the name's extension. A plain file that another open document writes, or (to write it)
 * reads, is refused with KEL_ERR_SHARE before it is touched. */
KELTIFFN_EXPORT int32_t KELAPI KelIFDocOpen(KelIFDocRef kelIf);
/* Closes pages still open (a page being written is added if complete) and the file. */
KELTIFFN_EXPORT int32_t KELAPI KelIFDocClose(KelIFDocRef kelIf);
/* Page delete and move (pages numbered from 0, firstPage <= lastPage < page count; no page may be
 * open). The document is rewritten into a temporary file beside it (created exclusively), which is
 * flushed, read back and checked, then renamed over the document, and the folder is flushed: at
 * every moment the file is the old document or the new one. The pages that stay are decoded and
 * encoded again in their compression (JPEG pages lose a little each time); deleted pages leave no
 * byte behind. The document stays open as it was (a document open for writing continues by
 * appending), and its bookmarks are kept as they are. The delete or move notification is called
 * from inside the call once the file is replaced. A document that is not a multi-page file (PNG,
 * JPEG) answers KEL_ERR_NOTMULTIPAGE; deleting every page KEL_ERR_PAGES. A plain file's temporary
 * file is locked while its edit lives; one that a killed process left is removed by the next edit
 * or writable open of the document.
 * Move: the pages firstPage .. lastPage are taken out and put back so that firstPage gets the
 * number `dest` (0 <= dest <= page count - (lastPage - firstPage + 1)). */
KELTIFFN_EXPORT int32_t KELAPI KelIFDocPageDelete(KelIFDocRef kelIf, int32_t firstPage, int32_t lastPage);
KELTIFFN_EXPORT int32_t KELAPI KelIFDocPageMove(KelIFDocRef kelIf, int32_t firstPage, int32_t lastPage, int32_t dest);
/* The number of pages of the open file, or a negative code. */
KELTIFFN_EXPORT int32_t KELAPI KelIFDocPageCount(KelIFDocRef kelIf);
/* The document's tag list (0 for an unknown document). */
KELTIFFN_EXPORT KeltListRef KELAPI KelIFDocTags(KelIFDocRef kelIf);

/* Opens page `pageNo` (from 0) to read (KEL_IF_MODE_READ), a new page at the end to write
 * (KEL_IF_MODE_CREATE, _APPEND; pageNo is not used), or one to insert at pageNo (KEL_IF_MODE_INSERT). A page to read
 * has its tags filled from the file; a page to write gets its tags from the caller before the first row is written. */
KELTIFFN_EXPORT int32_t KELAPI KelIFPageOpen(KelIFDocRef kelIf, KelIFPageRef* kelIfPage, int32_t pageNo, int32_t mode);
/* Closes a page. A written page is encoded and added to the file here; one with fewer rows than its
 * length is dropped with KEL_ERR_NOTDONE. */
KELTIFFN_EXPORT int32_t KELAPI KelIFPageClose(KelIFPageRef kelIfPage);
/* The page's tag list (0 for an unknown page). */
KELTIFFN_EXPORT KeltListRef KELAPI KelIFPageTags(KelIFPageRef kelIf);
/* Reads the data of a KELT_FLAG_DISK tag of the page from the file: up to `maxCount` elements from
 * element `index` on, as `type`; answers the number of elements copied. */
KELTIFFN_EXPORT int32_t KELAPI KelIFPageGetData(KelIFPageRef kelIfPage, KeltTagRef tag, int32_t index, int32_t type,
                                                int32_t maxCount, void* data);
/* Bytes of one row of the page: ceil(width × samples × bits / 8); rows are packed, most
 * significant bit first, samples interleaved; bits past the width in a row's last byte are 0. */
KELTIFFN_EXPORT int32_t KELAPI KelIFPageGetRowBytes(KelIFPageRef kelIfPage, int32_t* rowBytes);
/* Decodes rows firstRow .. firstRow + rowCount - 1 of a page opened to read into `buffer`
 * (`bufferSize` bytes, at least rowCount × row bytes). Rows may be read in any order; reading
 * them from top to bottom decodes each strip once. */
KELTIFFN_EXPORT int32_t KELAPI KelIFPageReadRows(KelIFPageRef kelIfPage, int32_t firstRow, int32_t rowCount,
                                                 void* buffer, size_t bufferSize);
/* Appends `rowCount` rows to a page opened to write. The first call fixes the page's format from its
 * tags (width, length, bits, samples, photometric, compression) and checks it against the catalogue. */
KELTIFFN_EXPORT int32_t KELAPI KelIFPageWriteRows(KelIFPageRef kelIfPage, int32_t rowCount, const void* buffer,
                                                  size_t bufferSize);

/* ---- Entries: tag lists and tags ---------------------------------------------------------- */

/* The tag with `tagId` in the list, 0 when there is none (or the list is unknown). */
KELTIFFN_EXPORT KeltTagRef KELAPI KeltListFind(KeltListRef tagList, int32_t tagId);
/* The number of tags (0 for an unknown list). */
KELTIFFN_EXPORT int32_t KELAPI KeltListSize(KeltListRef tagsList);
/* The tag at `index` (from 0), 0 outside the list. */
KELTIFFN_EXPORT KeltTagRef KELAPI KeltListIndex(KeltListRef tagsList, int32_t index);
/* Puts a free tag into the list, which owns it from then on, also when the call fails (the tag is
 * then freed): KEL_ERR_EXISTS when the list already has a tag with its id. */
KELTIFFN_EXPORT int32_t KELAPI KeltListInsert(KeltListRef tagsList, KeltTagRef tag);
/* Removes and frees the tag with id `tag`; KEL_ERR_NOTFOUND when there is none. */
KELTIFFN_EXPORT int32_t KELAPI KeltListRemove(KeltListRef tagsList, int32_t tag);
/* A new free tag without values (0 when the table is full or the type unknown). */
KELTIFFN_EXPORT KeltTagRef KELAPI KeltTagNew(int32_t tagId, int32_t type, int32_t flags);
/* Frees a tag that is in no list; KEL_ERR_ACCESS for a tag of a list. */
KELTIFFN_EXPORT int32_t KELAPI KeltTagFree(KeltTagRef tag);
KELTIFFN_EXPORT int32_t KELAPI KeltTagGetTag(KeltTagRef tag, int32_t* tagId);
/* 0 and the type (text tags answer KELT_ASCII), or KEL_ERR_HANDLE. */
KELTIFFN_EXPORT int32_t KELAPI KeltTagGetType(KeltTagRef tag, int32_t* type);
KELTIFFN_EXPORT int32_t KELAPI KeltTagGetFlags(KeltTagRef tag, int32_t* flags);
/* Number of elements; for text the bytes of its UTF-8 form without terminator (UTF-16 units for a
 * tag with KELT_FLAG_UNICODE). */
KELTIFFN_EXPORT int32_t KELAPI KeltTagGetCount(KeltTagRef tag, int32_t* count);
/* Sets the number of elements: cut, or extended with zeros. */
KELTIFFN_EXPORT int32_t KELAPI KeltTagSetCount(KeltTagRef tag, int32_t count);
/* Number of UTF-16 units of a text tag without terminator. */
KELTIFFN_EXPORT int32_t KELAPI KeltTagUnicodeGetCount(KeltTagRef tag, int32_t* count);
/* Copies up to `count` elements from element `index` on into `data`, converted to `type` (between
 * BYTE, SHORT and LONG; text as KELT_ASCII or KELT_UNICODE, without terminator); answers the number
 * copied. KEL_ERR_BADTYPE for a type the value cannot be given as. */
KELTIFFN_EXPORT int32_t KELAPI KeltTagGetData(KeltTagRef tag, int32_t index, int32_t type, int32_t count, void* data);
/* Stores `count` elements of `type` from element `index` on (0 replaces the value); the tag takes
 * `type` (KELT_UNICODE makes a Unicode text tag). Text with count 0 is zero-terminated. */
KELTIFFN_EXPORT int32_t KELAPI KeltTagSetData(KeltTagRef ifTag, int32_t index, int32_t type, int32_t count,
                                              const void* data);

/* ---- Entries: bookmarks ------------------------------------------------------------------- */

KELTIFFN_EXPORT int32_t KELAPI KelBookmarkNew(KelBookmarkRef* phBookmarkRoot);
/* Frees a root and everything below it. */
KELTIFFN_EXPORT int32_t KELAPI KelBookmarkFree(KelBookmarkRef hBookmarkRoot);
/* Frees the children of a bookmark. */
KELTIFFN_EXPORT int32_t KELAPI KelBookmarkRemoveItems(KelBookmarkRef hBookmark);
KELTIFFN_EXPORT int32_t KELAPI KelBookmarkGetCount(KelBookmarkRef hBookmark, int32_t* nCount);
KELTIFFN_EXPORT int32_t KELAPI KelBookmarkGetItem(KelBookmarkRef hBookmark, int32_t nIndex,
                                                  KelBookmarkRef* pBookmarkItem);
/* Adds an empty child at the end; its index in *pnAddedIndex. */
KELTIFFN_EXPORT int32_t KELAPI KelBookmarkAddItem(KelBookmarkRef hBookmark, int32_t* pnAddedIndex);
/* The title, owned by the library, valid until the bookmark's title changes or it is freed. */
KELTIFFN_EXPORT int32_t KELAPI KelBookmarkGetTitle(KelBookmarkRef hBookmark, const char16_t** pTitle);
KELTIFFN_EXPORT int32_t KELAPI KelBookmarkSetTitle(KelBookmarkRef hBookmark, const char16_t* sTitle);
KELTIFFN_EXPORT int32_t KELAPI KelBookmarkGetLinkDestPage(KelBookmarkRef hBookmark, KelLinkDestPage* pLinkDestPage);
KELTIFFN_EXPORT int32_t KELAPI KelBookmarkSetLinkDestPage(KelBookmarkRef hBookmark,
                                                          const KelLinkDestPage* pLinkDestPage);

#ifdef __cplusplus
}
#endif

#endif
