/* The flat C interface of the driver-chain library (libkeldfltn).
 *
 * This header is the one declaration of the library's records, constants and entries; result codes
 * are kelbase's (kel_result.h). Driver modules call it through the SDK (kelsdk/kel_driver_sdk.h).
 * It is plain C so that driver modules may be written in C.
 *
 * Widths (64-bit Linux): every value that carries an address or a pointer-sized handle is intptr_t
 * (message parameters, long-tag values, callback arguments). Result codes are int32_t, plain or
 * packed (kel_result.h). Text is NUL-terminated UTF-8 unless a declaration says UTF-16.
 *
 * Threads: no entry takes a lock of its own except where it says so; calls on different drivers may
 * run at once, calls on one driver chain must not overlap. */
#ifndef KELDFLTN_KELDFLTN_H
#define KELDFLTN_KELDFLTN_H

#include <kelbase/kel_result.h>

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t of the UTF-16 entries */
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KELDFLTN_BUILDING)
#define KELDFLTN_EXPORT KEL_EXPORT_SYMBOL
#else
#define KELDFLTN_EXPORT
#endif

/* The upper half that asks KelDrvGetError for the driver's description of a detail number. */
#define KEL_DETAIL_QUERY(detail) KEL_PACK_ERROR(-128, (detail))

/* ---- Records ------------------------------------------------------------------------------ */

/* A driver's main entry. `drv` is the address of the driver's own KelDrvHandle record; the entry
 * answers every message sent to the driver. */
typedef int32_t(KELAPI* KelDrvEntry)(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2);

/* The handle record of a loaded driver, filled by KelDrvLoad (root drivers) or by a parent driver
 * in answer to a start message (sub-drivers), in a block owned by the caller. */
typedef struct KelDrvHandle {
    KelDrvEntry lpCode; /* the driver's entry */
    void* hModule;      /* the module (dlopen handle) that holds the driver; 0 for an entry point */
    void* hData;        /* the driver's data: identifies the driver instance inside the library */
    void* hHelp;        /* reserved, 0 */
} KelDrvHandle;

#define KELDRV_HADLE_SIZE KEL_CAST(uint32_t, sizeof(KelDrvHandle))

/* A rational tag value. */
typedef struct RAT {
    int32_t numerator;
    int32_t denominator;
} RAT;

/* A buffer handed to a driver with its size, for messages that fill text. */
typedef struct KelTextBuffer {
    char* text;
    int32_t size; /* bytes, terminator included */
} KelTextBuffer;

KEL_STATIC_ASSERT(sizeof(KelDrvHandle) == 4 * sizeof(void*), "KelDrvHandle is four pointers");
KEL_STATIC_ASSERT(offsetof(KelDrvHandle, hModule) == sizeof(void*), "hModule is the second field");
KEL_STATIC_ASSERT(offsetof(KelDrvHandle, hData) == 2 * sizeof(void*), "hData is the third field");
KEL_STATIC_ASSERT(offsetof(KelDrvHandle, hHelp) == 3 * sizeof(void*), "hHelp is the fourth field");
KEL_STATIC_ASSERT(sizeof(RAT) == 8 && offsetof(RAT, denominator) == 4, "RAT is numerator, denominator");

/* ---- Tag types and flags ------------------------------------------------------------------ */

enum {
    KELTAG_BYTE = 1,
    KELTAG_ASCII = 2,
    KELTAG_SHORT = 3,
    KELTAG_LONG = 4, /* pointer-sized on this platform */
    KELTAG_RATIONAL = 5
};

/* KELTAG_NOSAVE: the tag is left out when the whole tag set is saved or restored
 * (KelTagSaveFileEx, KelTagRestoreFileEx), e.g. a callback address or a test hook. */
enum { KELTAG_ANYCHOICE = 0x1, KELTAG_UNICODE = 0x10, KELTAG_NOSAVE = 0x100 };

/* Flags of a flat choice and of a choice-tree node. */
enum { KELCHOICEFLAG_BRANCH = 0x10000, KELCHOICEFLAG_RANGE = 0x20000, KELCHOICEFLAG_LIST = 0x40000 };
/* Indexes that read the bounds of a range choice. */
enum { KELCHOICE_RANGE_MIN = 0xFFFF, KELCHOICE_RANGE_STEP = 0xFFFE, KELCHOICE_RANGE_MAX = 0xFFFD };

/* ---- Messages ----------------------------------------------------------------------------- */
/* Parameters: "tag|index" is the tag number in the lower 16 bits and the value index in the upper
 * 16 bits of param1. The message protocol between drivers is described in docs/driver-protocol.md. */
enum {
    /* life cycle, sent by the library to the driver's entry */
    KEL_DRV_OPEN = 0x100,       /* instance created: declare tags; param1 = 0 root, 1 sub-driver */
    KEL_DRV_CLOSE = 0x101,      /* instance about to be destroyed */
    KEL_DRV_INIT = 0x102,       /* param1 = const char* name, param2 = init parameter */
    KEL_DRV_GETLEVEL = 0x103,   /* param2 = int32_t* level */
    KEL_DRV_PAGELOADED = 0x104, /* param1 = feeder flags, param2 = int32_t* result */
    KEL_DRV_GETSTRING = 0x105,  /* param1 = string id, param2 = char[KEL_DRV_STRING_SIZE] */

    KEL_DRV_SETNEXT = 0x110, /* param2 = const KelDrvHandle* of the next driver, or 0 */
    KEL_DRV_SETDUP = 0x111,
    KEL_DRV_GETNEXT = 0x112,
    KEL_DRV_GETDUP = 0x113,

    KEL_DRV_SET_DIALOG = 0x120, /* dialogs: param1 = parent window, param2 = settings word */
    KEL_DRV_ABOUT = 0x121,
    KEL_DRV_CONFIGURE = 0x122,
    KEL_DRV_SET_MORE = 0x123,
    KEL_DRV_AREA_DIALOG = 0x124,
    KEL_DRV_EXTENDED_DIALOG = 0x125,
    KEL_DRV_SET_PAINT_CALLBACK = 0x126, /* param1 = area-paint callback */
    KEL_DRV_WIA_DIALOG = 0x129,

    KEL_TAG_GET_LONG = 0x310,     /* param1 = tag|index, param2 = intptr_t* value */
    KEL_TAG_GET_RATIONAL = 0x311, /* param1 = tag|index, param2 = RAT* */
    KEL_TAG_GET_ASCII = 0x312,    /* param1 = tag, param2 = KelTextBuffer* */
    KEL_TAG_GET_ASCIILEN = 0x313, /* param1 = tag, param2 = int32_t* bytes */
    KEL_TAG_GET_LENGTH = 0x314,   /* param1 = tag, param2 = int32_t* number of values */
    KEL_TAG_GET_TYPE = 0x315,     /* param1 = tag, param2 = int32_t* KELTAG_ type */
    KEL_TAG_GET_NAME = 0x316,     /* param1 = tag, param2 = KelTextBuffer* */
    KEL_TAG_DEFAULT = 0x008,      /* added to a GET message: read the default value instead */

    KEL_TAG_SET_ASCII = 0x320,    /* param1 = tag, param2 = const char* text */
    KEL_TAG_SET_LONG = 0x321,     /* param1 = tag|index, param2 = value */
    KEL_TAG_SET_RATIONAL = 0x322, /* param1 = tag|index, param2 = const RAT* */
    KEL_TAG_SET_LENGTH = 0x323,   /* param1 = tag, param2 = number of values about to be set */

    KEL_TAG_SAVE_VALUE = 0x330,    /* param1 = tag */
    KEL_TAG_RESTORE_VALUE = 0x331, /* param1 = tag */
    KEL_TAG_FLUSH_VALUE = 0x332,   /* param1 = tag */
    KEL_TAG_SET_DEFAULT = 0x340,   /* param1 = tag */
    KEL_TAG_SAVE_FILE = 0x350,     /* param1 = KelTagSaveCallback, param2 = its parameter */
    KEL_TAG_RESTORE_FILE = 0x351,  /* param1 = KelTagLoadCallback, param2 = its parameter */

    KEL_CHOICE_GET_COUNT = 0x360,    /* param1 = tag, param2 = int32_t* */
    KEL_CHOICE_GET_FLAGS = 0x361,    /* param1 = tag, param2 = int32_t* */
    KEL_CHOICE_GET_LONG = 0x362,     /* param1 = tag|index, param2 = intptr_t* */
    KEL_CHOICE_GET_ASCIILEN = 0x363, /* param1 = tag|index, param2 = int32_t* */
    KEL_CHOICE_GET_ASCII = 0x364,    /* param1 = tag|index, param2 = KelTextBuffer* */
    KEL_CHOICE_GET_RATIONAL = 0x365, /* param1 = tag|index, param2 = RAT* */

    KEL_TAG_SET_LONG_MANY = 0x370,  /* param1 = tag|count, param2 = const intptr_t* */
    KEL_TAG_SET_SHORT_MANY = 0x371, /* param1 = tag|count, param2 = const int16_t* */
    KEL_TAG_SET_BYTE_MANY = 0x372,  /* param1 = tag|count, param2 = const uint8_t* */

    /* pipeline commands; a start message carries in param2 the KelDrvHandle block that the
     * receiver fills with the record of the sub-driver it opens */
    KEL_DRV_START_STACK = 0x511,
    KEL_DRV_START_PAGE = 0x512,
    KEL_DRV_START_ZONE = 0x513,
    KEL_DRV_SZONE = 0x523,
    KEL_DRV_END_STACK = 0x531, /* sent to the sub-driver of that level */
    KEL_DRV_END_PAGE = 0x532,
    KEL_DRV_END_ZONE = 0x533,
    KEL_DRV_START_DATA = 0x600,
    KEL_DRV_DATA = 0x602, /* param1 = bytes, param2 = const uint8_t* */
    KEL_DRV_FORWARD_TAGS = 0x603,

    /* page tags that a source sends before the data of a zone (the numbers of the image-file
     * formats); resolutions are rationals in dots per inch */
    TAG_IMAGE_WIDTH = 0x100,
    TAG_IMAGE_LENGTH = 0x101,
    TAG_BITS_PER_SAMPLE = 0x102,
    TAG_PHOTOMETRIC = 0x106,
    TAG_SAMPLES_PER_PIXEL = 0x115,
    TAG_X_RESOLUTION = 0x11A,
    TAG_Y_RESOLUTION = 0x11B,
    TAG_PAGE_SIDE = 0x7101,    /* 0 front, 1 back of the sheet */
    TAG_SHEET_NUMBER = 0x7102, /* 1 for the first sheet of the stack */

    TAG_SCANNER_CHOICE = 0x600,   /* tag: the scanner selection */
    TAG_CONNECTED_DEVICE = 0x601, /* tag: the connected device; its choices list the devices */
    TAG_EDRIVER_CALLBACK = 0x76A  /* tag of the stub driver: the KelDrvEntry it calls */
};

/* ---- Message parameters and kinds ----------------------------------------------------------- */

/* param1 of a tag or choice message: the tag number in the lower 16 bits, the value index (or, for
 * the _MANY forms, the count of values) in the upper 16 bits. */
#define KEL_TAG_PARAM(tag, index) \
    KEL_CAST(intptr_t,            \
             KEL_CAST(uint32_t, KEL_CAST(uint16_t, tag)) | (KEL_CAST(uint32_t, KEL_CAST(uint16_t, index)) << 16))
KEL_INLINE int32_t KelParamTag(intptr_t param1) { return KEL_CAST(int32_t, KEL_CAST(uintptr_t, param1) & 0xFFFFu); }
KEL_INLINE int32_t KelParamIndex(intptr_t param1) {
    return KEL_CAST(int32_t, (KEL_CAST(uintptr_t, param1) >> 16) & 0xFFFFu);
}

/* A tag read (KEL_TAG_GET_*), in its current or its KEL_TAG_DEFAULT form. */
KEL_INLINE int KelIsTagGetMessage(int32_t msg) {
    return (msg & ~KEL_TAG_DEFAULT) >= KEL_TAG_GET_LONG && (msg & ~KEL_TAG_DEFAULT) <= KEL_TAG_GET_NAME;
}
/* A tag write of one value or of the announced length (KEL_TAG_SET_ASCII .. KEL_TAG_SET_LENGTH). */
KEL_INLINE int KelIsTagSetMessage(int32_t msg) { return msg >= KEL_TAG_SET_ASCII && msg <= KEL_TAG_SET_LENGTH; }
/* A write of a whole array of values (KEL_TAG_SET_*_MANY). */
KEL_INLINE int KelIsTagSetManyMessage(int32_t msg) {
    return msg >= KEL_TAG_SET_LONG_MANY && msg <= KEL_TAG_SET_BYTE_MANY;
}
/* A save, restore or flush of a tag's value, or its return to the default. */
KEL_INLINE int KelIsTagKeepMessage(int32_t msg) {
    return (msg >= KEL_TAG_SAVE_VALUE && msg <= KEL_TAG_FLUSH_VALUE) || msg == KEL_TAG_SET_DEFAULT;
}
/* A read of a tag's flat choices (KEL_CHOICE_GET_*). */
KEL_INLINE int KelIsChoiceMessage(int32_t msg) { return msg >= KEL_CHOICE_GET_COUNT && msg <= KEL_CHOICE_GET_RATIONAL; }
/* Every message that a driver's tag store answers. */
KEL_INLINE int KelIsTagMessage(int32_t msg) {
    return KelIsTagGetMessage(msg) || KelIsTagSetMessage(msg) || KelIsTagSetManyMessage(msg) ||
           KelIsTagKeepMessage(msg) || KelIsChoiceMessage(msg);
}
/* A dialog request: KEL_DRV_SET_DIALOG .. KEL_DRV_EXTENDED_DIALOG or KEL_DRV_WIA_DIALOG (the paint
 * callback and the unassigned numbers between are none). */
KEL_INLINE int KelIsDialogMessage(int32_t msg) {
    return (msg >= KEL_DRV_SET_DIALOG && msg <= KEL_DRV_EXTENDED_DIALOG) || msg == KEL_DRV_WIA_DIALOG;
}

/* The answers to KEL_DRV_PAGELOADED (and KelDrvPageLoaded's result). */
enum { KEL_PAGE_NOT_LOADED = 0, KEL_PAGE_LOADED = 2 };

#define KEL_DRV_STRING_SIZE 261
/* Driver strings that describe a tag, for drivers that have them: the id plus the tag number gives
 * the tag's unit ("dpi", "mm", "%", ...) or its title; a driver without one answers
 * KEL_ERR_NOTFOUND. */
enum { KEL_DRV_STRING_TAG_UNIT = 0x10000, KEL_DRV_STRING_TAG_TITLE = 0x20000 };
#define KEL_TAG_MAX_VALUES 0xFFFF

/* ---- Entries ------------------------------------------------------------------------------ */

/* Library start; idempotent. */
KELDFLTN_EXPORT int32_t KELAPI KeldfltInit(void);

/* A zeroed block of `count` bytes (flags: 1 = zeroed, the only form), or 0. */
KELDFLTN_EXPORT void* KELAPI KelMemAllocPtr(uint32_t count, uint32_t flags);
KELDFLTN_EXPORT void KELAPI KelMemFreePtr(void* block);

/* Loads a driver into `block` (KELDRV_HADLE_SIZE bytes). param 0: `nameOrEntry` is a driver name
 * (letters, digits, '_' and '-'), found in the driver directory; param 1: it is a KelDrvEntry. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvLoad(intptr_t root, const void* nameOrEntry, void* block, int32_t param);
KELDFLTN_EXPORT int32_t KELAPI KelDrvInitialize(const KelDrvHandle* drv, const char* name, int32_t param);
/* Ends a root driver, after its open sub-drivers (deepest first), and clears its record; the block
 * stays the caller's. */
KELDFLTN_EXPORT void KELAPI KelDrvUnload(void* block);
/* Makes `next` (or nobody, for 0) the driver that `drv` sends its output to; KEL_ERR_PARAM for a
 * link that would close a circle (checked and made under one lock). */
KELDFLTN_EXPORT int32_t KELAPI KelDrvLink(const KelDrvHandle* drv, const KelDrvHandle* next);
/* Sends a message to the driver's entry. KEL_ERR_TOOMANY when 256 messages are already running
 * inside one another on this thread (a message passed along a chain counts once per driver). */
KELDFLTN_EXPORT int32_t KELAPI KelDrvSend(const KelDrvHandle* drv, int32_t msg, intptr_t param1, intptr_t param2);
KELDFLTN_EXPORT int32_t KELAPI KelDrvConfigure(const KelDrvHandle* drv, intptr_t parentWindow);
KELDFLTN_EXPORT int32_t KELAPI KelDrvGetLevel(const KelDrvHandle* drv, int32_t* level);
KELDFLTN_EXPORT int32_t KELAPI KelDrvPageLoaded(const KelDrvHandle* drv, int32_t flags, int32_t* result);
/* `text` receives at most KEL_DRV_STRING_SIZE bytes. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvGetString(const KelDrvHandle* drv, int32_t stringId, char* text);
/* Model entry `index` of the driver file at `path`, read from the file without running its code.
 * Returns 0 while an entry is returned, KEL_ERR_NOTFOUND past the last one. `versionMS`/`versionLS`
 * receive the file version (major<<16|minor, build<<16|revision); `libraryVersion`/`driverVersion`
 * receive at most KEL_VERSION_TEXT_SIZE bytes. Optional outputs may be null. */
#define KEL_VERSION_TEXT_SIZE 32
KELDFLTN_EXPORT int32_t KELAPI KelDrvGetInfo(const char* path, int32_t date, int32_t time, char* description,
                                             int32_t descriptionSize, int32_t index, int32_t* versionMS,
                                             int32_t* versionLS, char* libraryVersion, char* driverVersion,
                                             int32_t flags);

/* The text of a code (8-bit form) or, for KEL_DETAIL_QUERY(detail), the description that driver
 * `drv` gave for its detail number. Returns KEL_ERR_NOTFOUND when there is no such text. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvGetError(const char* root, const KelDrvHandle* drv, int32_t code, char* text,
                                              int32_t size);
/* The message of a code as UTF-16; `size` in UTF-16 units, terminator included. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvGetErrorUnicode(const char* root, const KelDrvHandle* drv, int32_t code,
                                                     char16_t* text, int32_t size);

/* Tags. The "Default" forms read the default value. Tag 0: its length is the number of tags of the
 * driver and its long value at an index is the tag number at that index. */
KELDFLTN_EXPORT int32_t KELAPI KelTagGetType(const KelDrvHandle* drv, int32_t tag, int32_t* type);
KELDFLTN_EXPORT int32_t KELAPI KelTagGetLength(const KelDrvHandle* drv, int32_t tag, int32_t* length);
KELDFLTN_EXPORT int32_t KELAPI KelTagGetLengthDefault(const KelDrvHandle* drv, int32_t tag, int32_t* length);
KELDFLTN_EXPORT int32_t KELAPI KelTagGetLong(const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t* value);
KELDFLTN_EXPORT int32_t KELAPI KelTagGetLongDefault(const KelDrvHandle* drv, int32_t tag, int32_t index,
                                                    intptr_t* value);
KELDFLTN_EXPORT int32_t KELAPI KelTagGetRational(const KelDrvHandle* drv, int32_t tag, int32_t index, RAT* value);
KELDFLTN_EXPORT int32_t KELAPI KelTagGetRationalDefault(const KelDrvHandle* drv, int32_t tag, int32_t index,
                                                        RAT* value);
KELDFLTN_EXPORT int32_t KELAPI KelTagGetAscii(const KelDrvHandle* drv, int32_t tag, int32_t size, char* text);
KELDFLTN_EXPORT int32_t KELAPI KelTagGetAsciiDefault(const KelDrvHandle* drv, int32_t tag, int32_t size, char* text);
KELDFLTN_EXPORT int32_t KELAPI KelTagSetLength(const KelDrvHandle* drv, int32_t tag, int32_t length);
KELDFLTN_EXPORT int32_t KELAPI KelTagSetLong(const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t value);
KELDFLTN_EXPORT int32_t KELAPI KelTagSetRational(const KelDrvHandle* drv, int32_t tag, int32_t index, const RAT* value);
KELDFLTN_EXPORT int32_t KELAPI KelTagSetAscii(const KelDrvHandle* drv, int32_t tag, const char* text);
KELDFLTN_EXPORT int32_t KELAPI KelTagSaveValue(const KelDrvHandle* drv, int32_t tag);
KELDFLTN_EXPORT int32_t KELAPI KelTagRestoreValue(const KelDrvHandle* drv, int32_t tag);
KELDFLTN_EXPORT int32_t KELAPI KelTagFlushValue(const KelDrvHandle* drv, int32_t tag);

/* Flat choices of a tag. */
KELDFLTN_EXPORT int32_t KELAPI KelChoiceGetCount(const KelDrvHandle* drv, int32_t tag, int32_t* count);
KELDFLTN_EXPORT int32_t KELAPI KelChoiceGetFlags(const KelDrvHandle* drv, int32_t tag, int32_t* flags);
KELDFLTN_EXPORT int32_t KELAPI KelChoiceGetLong(const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t* value);
KELDFLTN_EXPORT int32_t KELAPI KelChoiceGetAsciiLen(const KelDrvHandle* drv, int32_t tag, int32_t index,
                                                    int32_t* length);
KELDFLTN_EXPORT int32_t KELAPI KelChoiceGetAscii(const KelDrvHandle* drv, int32_t tag, int32_t index, char* text,
                                                 int32_t size);
KELDFLTN_EXPORT int32_t KELAPI KelChoiceGetRational(const KelDrvHandle* drv, int32_t tag, int32_t index, RAT* value);

/* The configuration store: entries by section and name, text values. An entry never written reads
 * as empty text. Results: KelEnvPut 0 or a negative code; KelEnvGet the number of bytes written
 * (without terminator), or KEL_ERR_GETENV when the store exists but cannot be read (no regular
 * file, larger than 1 MiB): KelDrvGetError without a driver then says why. `size` is the buffer's
 * size in bytes. */
KELDFLTN_EXPORT int16_t KELAPI KelEnvPut(intptr_t reserved, const char* section, const char* entry, const char* value);
KELDFLTN_EXPORT int16_t KELAPI KelEnvGet(intptr_t reserved, const char* section, const char* entry, char* value,
                                         uint16_t size);

/* The callback that the area dialog of `drv` calls to paint its preview:
 * int32_t callback(int32_t message, intptr_t paintInfo, intptr_t unused). */
typedef int32_t(KELAPI* KelAreaDialogCallback)(int32_t message, intptr_t paintInfo, intptr_t unused);
KELDFLTN_EXPORT int32_t KELAPI KelAreaDialogSetCallback(const KelDrvHandle* drv, KelAreaDialogCallback callback,
                                                        intptr_t param);

/* ---- Choice tree ------------------------------------------------------------------------ */
/* A driver may describe allowed values that depend on other tags as a tree of nodes, kept in its
 * data. Node number 0 ends a chain; the first top-level node is number 1. */
typedef struct KelChoiceNode {
    int32_t flags; /* KELCHOICEFLAG_BRANCH marks a branch node, otherwise a value node */
    int16_t tagId; /* the tag whose values the node lists (value node) or tests (branch node) */
    int16_t type;  /* KELTAG_ type of that tag */
    int16_t count; /* values (value node) or branches (branch node) */
    int16_t reserved;
    /* value node: `count` values of `type` (uint8_t, int16_t or int32_t); branch node: `count`
     * values of the tested tag's type immediately followed by `count` int16_t child numbers */
    const void* data;
    int16_t next; /* the next top-level node, 0 for none */
} KelChoiceNode;
KEL_STATIC_ASSERT(offsetof(KelChoiceNode, data) == 16 && offsetof(KelChoiceNode, next) == 24 &&
                      sizeof(KelChoiceNode) == 32,
                  "KelChoiceNode: the data address is pointer-aligned");

/* The address of the driver's 16-bit count of tree nodes (0: no tree), for the hData of its
 * record; null for an unknown hData. Both addresses stay valid while the driver is loaded. */
KELDFLTN_EXPORT int16_t* KELAPI KelDrvDnChoiceSize(void* hData);
/* The address of the variable that holds the address of the driver's node table (indexed by node
 * number); null for an unknown hData. */
KELDFLTN_EXPORT const KelChoiceNode* const* const* KELAPI KelDrvDhChoiceList(void* hData);

/* ---- Saving and restoring a whole tag set ----------------------------------------------- */
/* The driver hands each setting to `save` as section, tag name and text value; on restore it asks
 * `load` for the text of each setting, offering its default, and `load` answers the number of bytes
 * it wrote into `value` (at most valueSize - 1, then a terminator). A negative callback result stops
 * the save or restore and is its result. The callbacks run on the calling thread, inside the call. */
typedef int32_t(KELAPI* KelTagSaveCallback)(const char* section, const char* tag, const char* value, intptr_t params);
typedef int32_t(KELAPI* KelTagLoadCallback)(const char* section, const char* tag, const char* defaultValue, char* value,
                                            int32_t valueSize, intptr_t params);
KELDFLTN_EXPORT int32_t KELAPI KelTagSaveFileEx(const KelDrvHandle* drv, KelTagSaveCallback save, intptr_t params);
KELDFLTN_EXPORT int32_t KELAPI KelTagRestoreFileEx(const KelDrvHandle* drv, KelTagLoadCallback load, intptr_t params);

/* ---- Area dialog painting ------------------------------------------------------------------- */
/* The memory a paint callback draws into, where other systems pass a device context: 4 bytes per
 * pixel (red, green, blue, alpha), rows of `stride` bytes, top to bottom. */
typedef struct KelPaintSurface {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t stride;
} KelPaintSurface;

/* The record whose address the area dialog passes to its callback with message
 * KEL_AREA_PAINT_MESSAGE. Rectangles are x, y, width, height. */
typedef struct KelAreaPaintInfo {
    int32_t reserved;
    KelPaintSurface* surface;
    int32_t secondRect[4];
    int32_t firstRect[4];
} KelAreaPaintInfo;
KEL_STATIC_ASSERT(offsetof(KelAreaPaintInfo, surface) == 8 && offsetof(KelAreaPaintInfo, secondRect) == 16 &&
                      offsetof(KelAreaPaintInfo, firstRect) == 32 && sizeof(KelAreaPaintInfo) == 48,
                  "KelAreaPaintInfo layout");
#define KEL_AREA_PAINT_MESSAGE 5

/* ---- Automatic pipe ---------------------------------------------------------------------- */
/* Works out which installed processing drivers must follow a source driver so that its output has
 * the requested page-tag values, and names them as a pipe text (docs/automatic-pipe.md). */
#define KEL_AUTOPIPE_MAX_TAGS 14
#define KEL_AUTOPIPE_TEXT_SIZE 2048 /* bytes of the pipe text buffer, terminator included */

typedef struct KelTagPair {
    int32_t tag;   /* tag number */
    int32_t value; /* the value the output must have */
} KelTagPair;

/* The requested output values: `count` (0..KEL_AUTOPIPE_MAX_TAGS) pairs. */
typedef struct TAGLIST {
    int32_t count;
    KelTagPair pairs[KEL_AUTOPIPE_MAX_TAGS];
} TAGLIST;
KEL_STATIC_ASSERT(sizeof(TAGLIST) == 116 && offsetof(TAGLIST, pairs) == 4 && sizeof(KelTagPair) == 8,
                  "TAGLIST is a count and 14 pairs of tag and value");

/* Reads the declared capabilities of the processing drivers in the driver directory (module
 * resource records only: no module is loaded) and keeps them until KelAutoPipeDone; a second call
 * reads the directory again. checkDriver = 0 skips a module file whose record is damaged and a
 * capability rule that is, and takes a missing directory as one without processing drivers; any
 * other value fails the call for them (KEL_ERR_FBADFMT, KEL_ERR_NOTFOUND). Answers 0 or a negative
 * code; after a failure what was kept before stays. Thread-safe. */
KELDFLTN_EXPORT int32_t KELAPI KelAutoPipeInitEx(int32_t checkDriver);
/* Writes into `pipe` (KEL_AUTOPIPE_TEXT_SIZE bytes) the shortest chain of kept processing drivers
 * that turns the output of `source` into output with every value of `outTags`; the empty text when
 * the source already delivers it. KEL_ERR_PARAM for a null `outTags` or `pipe` or a count outside
 * 0..KEL_AUTOPIPE_MAX_TAGS, KEL_ERR_HANDLE for a null or unknown source, KEL_ERR_NOTLOADED before
 * KelAutoPipeInitEx, KEL_ERR_DRIVERNOTINPIPE when no chain leads there, KEL_ERR_TOOSMALL when the text
 * would not fit; on every failure `pipe` (when given) holds the empty text. Thread-safe. */
KELDFLTN_EXPORT int32_t KELAPI KelAutoPipeVarn(const KelDrvHandle* source, const TAGLIST* outTags, char* pipe);
/* Drops what KelAutoPipeInitEx kept. Thread-safe; harmless when nothing is kept. */
KELDFLTN_EXPORT void KELAPI KelAutoPipeDone(void);

/* ---- Scanner drivers on the machine ------------------------------------------------------ */
/* The driver-directory setting, selections of the installed scanner drivers and of those with a
 * connected device, a monitor of connected devices and the step-wise installation of a driver
 * package (docs/scanners.md). A scanner driver is a module whose resource record lists at least one
 * model and no conversion rules; the stub driver "stubdrv" is not one. */

/* The driver directory that loads, selections and installations use: the library's own setting
 * when one was made, else $KELVANE_DRIVER_DIR when set and not empty, else the default folder
 * beside this library. The setting is kept inside the library under its lock; no entry changes the
 * process environment.
 * KelDriverDirSet: `directory` null drops the library's own setting (the environment counts again,
 * as at start); "" makes the default folder the setting; any other text (shorter than
 * KEL_PATH_SIZE, no control characters) that folder. Answers 0 or KEL_ERR_PARAM.
 * KelDriverDirGet: writes the library's own setting ("" for the default folder) and answers
 * KEL_DRIVER_DIR_OWN, or writes "" and answers KEL_DRIVER_DIR_ENVIRONMENT when there is none;
 * KEL_ERR_TOOSMALL (buffer untouched) or KEL_ERR_PARAM.
 * KelDriverDirGetDefault: writes the default folder; 0, KEL_ERR_TOOSMALL, KEL_ERR_NOTFOUND (the
 * library's file is unknown) or KEL_ERR_PARAM. All three are thread-safe. */
#define KEL_PATH_SIZE 4096
enum { KEL_DRIVER_DIR_ENVIRONMENT = 0, KEL_DRIVER_DIR_OWN = 1 };
KELDFLTN_EXPORT int32_t KELAPI KelDriverDirSet(const char* directory);
KELDFLTN_EXPORT int32_t KELAPI KelDriverDirGet(char* directory, int32_t size);
KELDFLTN_EXPORT int32_t KELAPI KelDriverDirGetDefault(char* directory, int32_t size);

/* One entry of a selection: a driver file and one model it serves. Texts are terminated; a path
 * that does not fit `fullPath` is never cut: such a file is left out of the selection. */
#define KEL_DRIVERINFO_PATH_SIZE 261
#define KEL_DRIVERINFO_MODEL_SIZE 128
#define KEL_DRIVERINFO_NAME_SIZE 143
typedef struct KELDRIVERINFO {
    char fullPath[KEL_DRIVERINFO_PATH_SIZE];   /* the driver's module file */
    char modelName[KEL_DRIVERINFO_MODEL_SIZE]; /* a model of its resource record, without the mark of its kind */
    char drvName[KEL_DRIVERINFO_NAME_SIZE];    /* the driver name */
} KELDRIVERINFO;
KEL_STATIC_ASSERT(sizeof(KELDRIVERINFO) == 532 && offsetof(KELDRIVERINFO, modelName) == 261 &&
                      offsetof(KELDRIVERINFO, drvName) == 389,
                  "KELDRIVERINFO is a path, a model and a name");

/* Selection types of KelSelectionInit; scanner type of KelSelectionConnectedInit for all kinds. */
enum { KEL_SELECTION_DEFAULT_DIR = 0, KEL_SELECTION_GIVEN_DIR = 1 };
#define KEL_SELECTION_ALL_SCANNERS 0xFFFF

/* A selection is made in three steps. Init names the candidates and answers how many there are
 * (the scanner drivers among the module files keldrv_<name>.so of the directory, told by their
 * resource records, read without running their code: the driver directory for
 * KEL_SELECTION_DEFAULT_DIR, `directory` for KEL_SELECTION_GIVEN_DIR; either may be a search path
 * of folders separated by ':', searched in their order, as the loader does) and writes the selection's
 * handle, or answers a negative code with the handle 0. Each Build takes the next candidate, adds one
 * entry per model, writes the file's path (terminated, `size` bytes at most) and answers 0;
 * KEL_ERR_NOTFOUND when no candidate is left. The iteration runs over the entries built so far:
 * IterateInit writes the first into `record` and the iteration's handle, IterateNext the next; both
 * answer 0 for an entry and KEL_ERR_NOTFOUND past the last. Done releases a handle and sets the
 * variable to 0; a handle of 0 or one already released is ignored there and answered KEL_ERR_HANDLE
 * elsewhere. The connected selection is the same over the driver directory, with the drivers that
 * report at least one connected device (each candidate is loaded for a moment to ask it: the choices
 * of its TAG_CONNECTED_DEVICE tag). Handles of the two kinds are not interchangeable. Thread-safe;
 * one handle must not be used by two threads at once.
 * A scanner driver whose path does not fit KELDRIVERINFO's fullPath is no candidate, and one whose
 * path does not fit the `path` buffer of Build is skipped by it: a cut path could name another file.
 * KelSelectionLeftOut, for a selection of either kind, writes the path of the `index`-th driver left
 * out so far (0 first; terminated, cut to `size` - 1 bytes; nothing for a null buffer of size 0) and
 * answers the path's length, or KEL_ERR_NOTFOUND past the last. */
KELDFLTN_EXPORT int32_t KELAPI KelSelectionInit(intptr_t* selection, int32_t selectionType, const char* directory);
KELDFLTN_EXPORT int32_t KELAPI KelSelectionBuild(intptr_t* selection, char* path, int32_t size);
KELDFLTN_EXPORT void KELAPI KelSelectionDone(intptr_t* selection);
KELDFLTN_EXPORT int32_t KELAPI KelSelectionIterateInit(const intptr_t* selection, intptr_t* iteration,
                                                       KELDRIVERINFO* record);
KELDFLTN_EXPORT int32_t KELAPI KelSelectionIterateNext(intptr_t* iteration, KELDRIVERINFO* record);
KELDFLTN_EXPORT void KELAPI KelSelectionIterateDone(intptr_t* iteration);
KELDFLTN_EXPORT int32_t KELAPI KelSelectionLeftOut(const intptr_t* selection, int32_t index, char* path, int32_t size);

KELDFLTN_EXPORT int32_t KELAPI KelSelectionConnectedInit(intptr_t* selection, uint32_t scannerType);
KELDFLTN_EXPORT int32_t KELAPI KelSelectionConnectedBuild(intptr_t* selection, char* path, int32_t size);
KELDFLTN_EXPORT void KELAPI KelSelectionConnectedDone(intptr_t* selection);
KELDFLTN_EXPORT int32_t KELAPI KelSelectionIterateConnectedInit(const intptr_t* selection, intptr_t* iteration,
                                                                KELDRIVERINFO* record);
KELDFLTN_EXPORT int32_t KELAPI KelSelectionIterateConnectedNext(intptr_t* iteration, KELDRIVERINFO* record);
KELDFLTN_EXPORT void KELAPI KelSelectionIterateConnectedDone(intptr_t* iteration);

/* The connected-device monitor: a thread of the library watches the virtual scanner's device list
 * (the file or folder that $KELVANE_VIRTUAL_DEVICES names, through inotify) and, where libudev is
 * there at run time, USB devices being added and removed; once a burst of changes has settled it
 * calls `callback(param)` on that thread. Start answers 1 and writes the monitor's handle, or 0
 * (handle 0) when nothing can be watched. Stop ends the monitor and sets the variable to 0: it
 * waits for a running callback and no callback starts after it returns; called from inside the
 * callback it returns at once and the monitor's thread ends when the callback returns. A handle of
 * 0 or one already stopped is ignored. Thread-safe. */
#define KEL_CONNECTED_ALL_SCANNERS 0xFFFFFFFFu
typedef void(KELAPI* KelConnectedScannerCallback)(intptr_t param);
KELDFLTN_EXPORT int32_t KELAPI KelConnectedScannerMonitorStart(intptr_t* monitor, KelConnectedScannerCallback callback,
                                                               uint32_t scannerType, intptr_t param);
KELDFLTN_EXPORT void KELAPI KelConnectedScannerMonitorStop(intptr_t* monitor);

/* Installing a driver package (a folder with a manifest and a module file, docs/scanners.md) as a
 * dialogue. Init reads and checks the manifest of the package folder `package` and writes the
 * installation's handle (0 on failure): 0, or KEL_ERR_PARAM, KEL_ERR_IMPROPER_PATH (a name or file
 * that could lead out of its folder), KEL_ERR_NOTFOUND, KEL_ERR_FBADFMT (a damaged manifest).
 * Step runs the installation up to its next request or its end: 1 when it asks the user (the kind
 * in KEL_INSTALL_REQUEST, texts in the tags below; the answer is set before the next Step), 0 when
 * the driver is installed, a negative code when it failed or was declined (nothing installed). The
 * first Step checks the package's module before it asks anything (KEL_ERR_NOTFOUND when it is
 * missing, KEL_ERR_FBADFMT when it is no regular file, KEL_ERR_EXEHDR_BAD or KEL_ERR_NAME when its
 * record does not match the manifest).
 * Done releases the handle and answers KEL_INSTALL_RESTART when the driver was installed and needs
 * a restart, 0 when it was installed (or the dialogue never ran to its end), or the failure.
 * SetLong / GetLong / SetAscii / GetAscii read and write the tags; GetAscii answers the text's
 * length without terminator and writes at most `size` - 1 bytes and a terminator (nothing for a
 * null buffer or a size below 1). KEL_ERR_HANDLE for an unknown or released handle, KEL_ERR_BADTAG
 * for an unknown tag. Thread-safe; one installation must not be used by two threads at once. */
enum {
    KEL_INSTALL_REQUEST = 102,           /* long: kind of the current request */
    KEL_INSTALL_TITLE = 103,             /* text: title of the current request */
    KEL_INSTALL_DRIVER_NAME = 104,       /* text: the package's driver name */
    KEL_INSTALL_DRIVER_VERSION = 105,    /* text: the package's version, "1.2.0.0" */
    KEL_INSTALL_TARGET = 110,            /* text: folder to install into; default the driver directory */
    KEL_INSTALL_ANSWERED = 199,          /* long: 1 once the request was answered */
    KEL_INSTALL_YESNO_MESSAGE = 201,     /* text: question of a yes/no request */
    KEL_INSTALL_YESNO_DEFAULT = 202,     /* long: its default answer */
    KEL_INSTALL_YESNO_ANSWER = 299,      /* long: 1 yes, 0 no (the default when not set) */
    KEL_INSTALL_SHOW_MESSAGE = 301,      /* text: message to show */
    KEL_INSTALL_ASKSTRING_MESSAGE = 401, /* text: prompt of a text request */
    KEL_INSTALL_ASKSTRING_DEFAULT = 402, /* text: its default */
    KEL_INSTALL_ASKSTRING_ANSWER = 499   /* text: the answer (the default when not set) */
};
/* Kinds of request, and the answer of Done for a driver that needs a restart. */
enum {
    KEL_INSTALL_ASK_YESNO = 100,
    KEL_INSTALL_ASK_MESSAGE = 101,
    KEL_INSTALL_ASK_STRING = 102,
    KEL_INSTALL_ASK_NOTICE = 108,
    KEL_INSTALL_RESTART = 50
};
#define KEL_INSTALL_TEXT_SIZE 1024 /* longest text of an installation tag, terminator included */
KELDFLTN_EXPORT int32_t KELAPI KelInstallDriverInit(int32_t* install, const char* package);
KELDFLTN_EXPORT int32_t KELAPI KelInstallDriverStep(int32_t install);
KELDFLTN_EXPORT int32_t KELAPI KelInstallDriverDone(int32_t install);
KELDFLTN_EXPORT int32_t KELAPI KelInstallDriverSetLong(int32_t install, int32_t tag, int32_t value);
KELDFLTN_EXPORT int32_t KELAPI KelInstallDriverGetLong(int32_t install, int32_t tag, int32_t* value);
KELDFLTN_EXPORT int32_t KELAPI KelInstallDriverSetAscii(int32_t install, int32_t tag, const char* text);
KELDFLTN_EXPORT int32_t KELAPI KelInstallDriverGetAscii(int32_t install, int32_t tag, char* text, int32_t size);

/* ---- Image documents for file drivers ------------------------------------------------------ */
/* A file driver (the file writer, the file reader) works on a document of the image-file library.
 * The document travels as its pointer-sized handle in the driver's long tag KEL_TAG_IF_DOCUMENT
 * (0x1314, index 0); this library never looks inside it. A file driver checks the handle with the
 * image-file library when the tag is set (a handle that names no document is refused with
 * KEL_ERR_HANDLE), holds the document from then on and lets go of it when the tag changes (0
 * unbinds) or the driver is unloaded. */
#define KEL_TAG_IF_DOCUMENT 0x1314

/* Binds the document whose handle `ifDriverHandle` holds to the file driver `driverHandle`:
 * KEL_TAG_IF_DOCUMENT is set through the driver's entry, which checks and keeps the document. The
 * slot keeps the handle it held. `userOpen` 1: the caller opened the document (the one form
 * offered). KEL_ERR_PARAM for a null slot or another `userOpen`, KEL_ERR_HANDLE for an unknown
 * driver, the driver's answer otherwise (a packed KEL_ERR_BADTAG from a driver that is no file
 * driver). */
KELDFLTN_EXPORT int32_t KELAPI KelDrvCreateIF(const KelDrvHandle* driverHandle, intptr_t* ifDriverHandle,
                                              int32_t userOpen);

#ifdef __cplusplus
}
#endif

#endif
