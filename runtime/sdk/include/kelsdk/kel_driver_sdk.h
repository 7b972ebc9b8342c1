/* The driver SDK: what a driver module of the driver-chain library includes.
 *
 * A module is a shared object that exports one record (KEL_DRIVER_MODULE below) and answers every
 * message of its drivers in one entry function. Each loaded driver is an instance inside the
 * library; `drv`, the first argument of the entry and of every function here, is the address of the
 * instance's own KelDrvHandle record, valid from KEL_DRV_OPEN until the entry returns from
 * KEL_DRV_CLOSE. A `drv` that names no live instance gives KEL_ERR_HANDLE, never a crash.
 *
 * A typical entry handles the messages it cares about and hands everything else to
 * KelDrvDefaultProc, which answers the tag and choice messages from the instance's tag store, opens
 * and ends sub-drivers for the stack, page and zone messages, saves and restores the whole tag set,
 * and forwards the other pipeline messages to the next driver. Tags and choices are declared in
 * KEL_DRV_OPEN; a driver that answers KEL_DRV_OPEN with a failure is destroyed without
 * KEL_DRV_CLOSE, so it releases whatever it took before it answers. The message protocol that
 * every module follows is docs/driver-protocol.md.
 *
 * Sub-drivers: a start message (KEL_DRV_START_STACK, _PAGE, _ZONE) that reaches KelDrvDefaultProc
 * opens a new instance of the same module, one level deeper, and sends it KEL_DRV_OPEN with
 * param1 = 1. Its tags are already declared then, holding its parent's current values (declaring
 * them again is accepted and changes nothing, so an entry may declare on every KEL_DRV_OPEN); its
 * private data starts null; it shares its root's detail descriptions and choice tree. The end
 * message of its level, handed to KelDrvDefaultProc, passes the message on and then ends the
 * sub-driver: KEL_DRV_CLOSE reaches the entry before KelDrvDefaultProc returns, so after that call
 * the entry must not touch what it freed in KEL_DRV_CLOSE (KelDrvGetPrivate gives null by then).
 *
 * Threads: every function may be called from the thread that runs the entry; the messages of one
 * driver chain never overlap (see keldfltn.h). Declarations and the tag store are internally locked. */
#ifndef KELSDK_KEL_DRIVER_SDK_H
#define KELSDK_KEL_DRIVER_SDK_H

#include <keldfltn/keldfltn.h>
#include <kelsdk/keldrv_module.h>
#include <kelsdk/module_resources.h>

#ifdef __cplusplus
extern "C" {
#define KEL_SDK_EXTERN_C extern "C"
#else
#define KEL_SDK_EXTERN_C
#endif

/* ---- Default message handler -------------------------------------------------------------- */

/* Answers `msg` the standard way:
 * - tag and choice messages from the tag store (failures are packed codes: KEL_ERR_BADTAG for an
 *   unknown tag, KEL_ERR_BADTYPE, KEL_ERR_PARAM, KEL_ERR_TOOSMALL, KEL_ERR_NOT_AVAILABLE,
 *   KEL_ERR_VALUE_AT_MOST/_AT_LEAST, KEL_ERR_NOCHANGE; a failed message changes nothing);
 * - life-cycle, link and dialog messages with 0; KEL_DRV_SET_PAINT_CALLBACK stores param1 (and
 *   param2) as KelAreaDialogSetCallback does; KEL_DRV_GETLEVEL with the module's level;
 *   KEL_DRV_GETSTRING with KEL_ERR_NOTFOUND (packed);
 * - a start message (param2: the caller's block of KELDRV_HADLE_SIZE bytes, packed KEL_ERR_PARAM
 *   when null) opens a sub-driver, passes the message on to the next driver and fills the block
 *   with the sub-driver's record; a refusal of the sub-driver's KEL_DRV_OPEN or a failure of the
 *   next driver undoes everything and is the answer;
 * - the end message of a level, sent to a sub-driver, goes to its next driver first and then ends
 *   the sub-driver (also when the next driver failed; its answer is the answer); sent to a root
 *   driver it is only passed on;
 * - KEL_TAG_SAVE_FILE / KEL_TAG_RESTORE_FILE save and restore the whole tag set (see
 *   KelTagSaveFileEx in keldfltn.h and docs/driver-protocol.md);
 * - every other message is sent to the next driver and its answer returned (0 when there is none,
 *   KEL_ERR_HANDLE when it has been unloaded). */
KELDFLTN_EXPORT int32_t KELAPI KelDrvDefaultProc(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2);

/* Sends `msg` to the driver that `drv` is linked to and returns its answer; 0 when `drv` has no next
 * driver, KEL_ERR_HANDLE when the next driver has been unloaded. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvSendNext(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2);

/* ---- Tag and choice declarations (results: 0 or a plain negative code) --------------------- */

typedef struct KelTagDeclaration {
    int32_t tag;          /* 1..0xFFFF, unique within the driver */
    int32_t type;         /* KELTAG_BYTE .. KELTAG_RATIONAL */
    int32_t flags;        /* KELTAG_ANYCHOICE: sets are not checked against the choices;
                             KELTAG_NOSAVE: left out of whole tag-set save and restore */
    const char* name;     /* copied; null gives an empty name */
    int32_t count;        /* number of default values (0..KEL_TAG_MAX_VALUES); unused for ASCII */
    const void* defaults; /* intptr_t[count] for BYTE/SHORT/LONG, RAT[count] for RATIONAL, a C text
                             (or null for no value) for ASCII; copied */
} KelTagDeclaration;

/* Declares a tag; its current values start as the defaults. An ASCII default holds the text and
 * its terminator. KEL_ERR_PARAM for a bad or duplicate tag number, a bad type or count, or a
 * default out of the type's range. In a sub-driver, a tag it inherited may be declared again with
 * the same type: that answers 0 and keeps the inherited values. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvDeclareTag(intptr_t drv, const KelTagDeclaration* declaration);

/* Declares the `count` tags of `declarations` in their order, each as KelDrvDeclareTag would. The
 * first failure stops the declarations and is the answer; the tags before it stay declared (a
 * module that refuses KEL_DRV_OPEN for it is destroyed with them). KEL_ERR_PARAM for a negative
 * count or a null list of a positive count; no tags is 0. The usual form in KEL_DRV_OPEN:
 *   static const KelTagDeclaration tags[] = {{...}, {...}};
 *   code = KelDrvDeclareTags(drv, tags, sizeof tags / sizeof tags[0]); */
KELDFLTN_EXPORT int32_t KELAPI KelDrvDeclareTags(intptr_t drv, const KelTagDeclaration* declarations, int32_t count);

/* Declares the flat choices of `tag` as a list of `count` values (an array of the declaration's
 * value type; for ASCII an array of C texts), replacing earlier choices. `count` may be 0: then no
 * value is available. Copied. KEL_ERR_BADTAG for an undeclared tag, KEL_ERR_PARAM otherwise. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvDeclareChoiceList(intptr_t drv, int32_t tag, int32_t count, const void* values);

/* Declares the flat choices of an integer tag as the range min..max (step is reported to callers;
 * sets are checked against the bounds). KEL_ERR_BADTYPE for a tag that is not BYTE, SHORT or LONG;
 * KEL_ERR_PARAM when min > max or step < 0. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvDeclareChoiceRange(intptr_t drv, int32_t tag, intptr_t min, intptr_t max,
                                                        intptr_t step);

/* The same for a RATIONAL tag; the three records are copied. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvDeclareChoiceRangeRational(intptr_t drv, int32_t tag, const RAT* min,
                                                                const RAT* max, const RAT* step);

/* ---- Instance data ------------------------------------------------------------------------ */

/* One pointer that the module keeps per instance; the module owns what it points to and frees it
 * in KEL_DRV_CLOSE. KelDrvGetPrivate gives null for an unknown `drv` or when nothing is set. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvSetPrivate(intptr_t drv, void* data);
KELDFLTN_EXPORT void* KELAPI KelDrvGetPrivate(intptr_t drv);

/* Records the description of the module's detail number `detail` (0..0xFFFF) in the table of the
 * instance's root driver; callers read it with KelDrvGetError(0, root, KEL_DETAIL_QUERY(detail), ...)
 * after the driver answered a packed code with that detail number. The text is copied. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvSetErrorDescription(intptr_t drv, int32_t detail, const char* text);

/* The area-dialog paint callback and its parameter set by KelAreaDialogSetCallback (both 0 when
 * none is set). Either output may be null. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvGetAreaDialogCallback(intptr_t drv, KelAreaDialogCallback* callback,
                                                           intptr_t* param);

/* ---- Sub-drivers ---------------------------------------------------------------------------- */

/* The levels of KelDrvGetDepth: a root driver and the sub-drivers of a stack, a page and a zone. */
enum { KEL_DRV_DEPTH_ROOT = 0, KEL_DRV_DEPTH_STACK = 1, KEL_DRV_DEPTH_PAGE = 2, KEL_DRV_DEPTH_ZONE = 3 };

/* The `drv` of the driver that opened sub-driver `drv`; 0 for a root driver or an unknown `drv`.
 * The value stays usable while that driver is open (it is ended after its sub-drivers). */
KELDFLTN_EXPORT intptr_t KELAPI KelDrvGetParent(intptr_t drv);

/* The `drv` of the root driver of `drv` (`drv` itself for a root driver); 0 for an unknown `drv`.
 * Keep batch state that the stack, page and zone share in the root's private data. */
KELDFLTN_EXPORT intptr_t KELAPI KelDrvGetRoot(intptr_t drv);

/* The depth of `drv` (KEL_DRV_DEPTH_ROOT + 1 per start message it was opened by); KEL_ERR_HANDLE for
 * an unknown `drv`. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvGetDepth(intptr_t drv);

/* ---- Choice tree ---------------------------------------------------------------------------- */

/* Installs the choice tree of the root driver of `drv` (allowed values that depend on other tags,
 * keldfltn.h), read by callers through KelDrvDnChoiceSize and KelDrvDhChoiceList. `table` is indexed
 * by node number (entry 0 unused) and has `count` + 1 entries; the table and its nodes stay the
 * module's memory and must outlive the driver (static data is the usual form). Sub-drivers see
 * their root's tree. `count` 0 removes the tree. Set it in KEL_DRV_OPEN, before callers read it.
 * KEL_ERR_PARAM (the old tree stays) for a bad tree: a negative count, a null table, a null node,
 * a type outside KELTAG_BYTE..KELTAG_RATIONAL, a negative node count, values without data, a
 * branch on a text or rational tag (its children could not be found), a child or next number
 * outside 1..count (next may be 0), a cycle through children or next numbers, or a tree whose
 * expansion would visit more than 65536 nodes or has a path longer than 64 nodes. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvSetChoiceTree(intptr_t drv, const KelChoiceNode* const* table, int16_t count);

/* ---- Area dialog painting ------------------------------------------------------------------- */

/* Describes `pixels`, a block of width * height * 4 bytes that the module allocates and owns, as a
 * paint surface (stride width * 4). KEL_ERR_PARAM for a null argument or a size that is not
 * positive or does not fit. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvInitPaintSurface(KelPaintSurface* surface, uint8_t* pixels, int32_t width,
                                                      int32_t height);

/* Calls the area-dialog paint callback of `drv` (set by KelAreaDialogSetCallback or
 * KEL_DRV_SET_PAINT_CALLBACK) with KEL_AREA_PAINT_MESSAGE and a KelAreaPaintInfo holding `surface`
 * and the two rectangles (x, y, width, height), synchronously, and returns its answer; 0 when no
 * callback is set. The record lives for the call only. KEL_ERR_PARAM for a null argument. */
KELDFLTN_EXPORT int32_t KELAPI KelDrvPaintArea(intptr_t drv, KelPaintSurface* surface, const int32_t firstRect[4],
                                               const int32_t secondRect[4]);

/* ---- The module record -------------------------------------------------------------------- */

/* Writes the module's exported record function and its resource record (file version, model
 * descriptions, capability rules and the module record's size, ABI version and name, readable
 * without loading the file: the library refuses a module whose resource record does not fit before
 * it loads it, and one whose record function then answers other values than the file carries).
 * Use once per module at file scope:
 *   KEL_DRIVER_MODULE("sampledrv", SampleEntry, 1, 1, 2, 3, 4, "Model A\0+Model B");
 * `name_` is a string literal equal to the name the module is loaded by; `models` is a string
 * literal of NUL-separated model descriptions. The function name is KEL_DRIVER_MODULE_SYMBOL.
 * KEL_DRIVER_MODULE_EX adds `capabilities`, the NUL-separated conversion rules of a processing
 * driver that the automatic pipe reads (docs/automatic-pipe.md). */
#define KEL_DRIVER_MODULE_EX(name_, entry_, level_, major, minor, build, revision, models, capabilities)           \
    KEL_MODULE_RESOURCES_DRIVER(KEL_CAST(uint32_t, sizeof(KelDriverModule)), KEL_DRIVER_ABI_MAJOR,                 \
                                KEL_DRIVER_ABI_MINOR, name_, major, minor, build, revision, models, capabilities); \
    KEL_DRIVER_MODULE_RECORD(name_, entry_, level_)
#define KEL_DRIVER_MODULE(name_, entry_, level_, major, minor, build, revision, models) \
    KEL_DRIVER_MODULE_EX(name_, entry_, level_, major, minor, build, revision, models, "")
#define KEL_DRIVER_MODULE_RECORD(name_, entry_, level_)                                                        \
    KEL_SDK_EXTERN_C KEL_EXPORT_SYMBOL const KelDriverModule* kel_driver_module(void);                         \
    KEL_SDK_EXTERN_C KEL_EXPORT_SYMBOL const KelDriverModule* kel_driver_module(void) {                        \
        static const KelDriverModule module = {                                                                \
            sizeof(KelDriverModule), KEL_DRIVER_ABI_MAJOR, KEL_DRIVER_ABI_MINOR, (name_), (entry_), (level_)}; \
        return &module;                                                                                        \
    }                                                                                                          \
    typedef int kel_driver_module_record_end /* takes the caller's semicolon */

#ifdef __cplusplus
}
#endif

#endif
