// The file reader driver: a source that delivers the pages of its image document as a sheet-fed
// scanner delivers sheets. A stack delivers the pages the document has when the stack starts, one
// page per start of page (then packed KEL_ERR_NOPAGE, as an empty feeder), one zone per page. At
// the start of data the zone sends the page tags of the page (format, resolutions, side 0 and the
// sheet number from 1), the start of data and the rows in blocks of whole rows of at most 64 KiB,
// as the driver protocol has it; a packed KEL_ERR_ENDZONE from the next driver ends the page early.
#include "FileDocument.h"
#include "PageFormat.h"

#include <filereader/filereader_tags.h>
#include <keldfltn/keldfltn.h>
#include <kelsdk/kel_driver_entry.hpp>
#include <kelsdk/kel_driver_helpers.hpp>
#include <kelsdk/kel_driver_sdk.h>

#include <algorithm>
#include <string>
#include <vector>

namespace filereader {
namespace {

using kelfile::Fail;

constexpr size_t kBlockBytes = 64 * 1024;

// The batch state: the document, the pages of the running stack and the next one to deliver.
struct RootState {
    kelfile::HeldDocument document;
    int32_t stackPages = 0;
    int32_t next = 0;
    bool inStack = false;
    bool zoneOpened = false;  // the current page has had its zone
};

RootState& RootOf(intptr_t drv) {
    auto* root = static_cast<RootState*>(KelDrvGetPrivate(KelDrvGetRoot(drv)));
    if (root == nullptr) throw kelsdk::CodeError(KEL_PACKED(KEL_ERR_NOTREADY));
    return *root;
}

int32_t LongOf(KeltListRef tags, int32_t id, int32_t fallback) {
    int32_t value = fallback;
    const KeltTagRef tag = KeltListFind(tags, id);
    if (tag == 0 || KeltTagGetData(tag, 0, KELT_LONG, 1, &value) != 1) return fallback;
    return value;
}

RAT RationalOf(KeltListRef tags, int32_t id) {
    int32_t pair[2] = {0, 0};
    const KeltTagRef tag = KeltListFind(tags, id);
    if (tag == 0 || KeltTagGetData(tag, 0, KELT_RATIONAL, 1, pair) != 1) return {0, 0};
    return {pair[0], pair[1]};
}

// Closes a page of the document once.
struct OpenPage {
    KelIFPageRef page = 0;
    ~OpenPage() {
        if (page != 0) static_cast<void>(KelIFPageClose(page));  // a page read leaves nothing to keep
    }
};

int32_t Deliver(intptr_t drv, RootState& root) {
    const KelIFDocRef doc = root.document.Get();
    const int32_t number = root.next;
    OpenPage open;
    if (const int32_t code = KelIFPageOpen(doc, &open.page, number, KEL_IF_MODE_READ); code < 0)
        return Fail(drv, code, FILEREADER_DETAIL_READ, kelfile::DocumentErrorText(doc));
    const KeltListRef tags = KelIFPageTags(open.page);
    kelprocessing::PageFormat format;
    format.width = LongOf(tags, KEL_IF_TAG_IMAGE_WIDTH, 0);
    format.height = LongOf(tags, KEL_IF_TAG_IMAGE_LENGTH, 0);
    format.bitsPerSample = LongOf(tags, KEL_IF_TAG_BITS_PER_SAMPLE, 1);
    format.samplesPerPixel = LongOf(tags, KEL_IF_TAG_SAMPLES_PER_PIXEL, 1);
    format.photometric = LongOf(tags, KEL_IF_TAG_PHOTOMETRIC, 1);
    format.xResolution = RationalOf(tags, KEL_IF_TAG_X_RESOLUTION);
    format.yResolution = RationalOf(tags, KEL_IF_TAG_Y_RESOLUTION);
    int32_t rowBytes = 0;
    if (const int32_t code = KelIFPageGetRowBytes(open.page, &rowBytes); code < 0 || rowBytes <= 0)
        return Fail(drv, code < 0 ? code : KEL_ERR_FBADFMT, FILEREADER_DETAIL_READ, kelfile::DocumentErrorText(doc));
    // The page is delivered once, whatever happens to it downstream.
    root.next = number + 1;

    if (const int32_t code = kelprocessing::SendFormat(drv, format); code < 0) return code;
    if (const int32_t code = KelDrvSendNext(drv, KEL_TAG_SET_LONG, TAG_PAGE_SIDE, 0); code < 0) return code;
    if (const int32_t code = KelDrvSendNext(drv, KEL_TAG_SET_LONG, TAG_SHEET_NUMBER, number + 1); code < 0) return code;
    if (const int32_t code = KelDrvSendNext(drv, KEL_DRV_START_DATA, 0, 0); code < 0) return code;

    const auto rowsPerBlock = static_cast<int32_t>(std::max<size_t>(1, kBlockBytes / size_t(rowBytes)));
    std::vector<uint8_t> block(size_t(rowsPerBlock) * size_t(rowBytes));
    for (int32_t row = 0; row < format.height; row += rowsPerBlock) {
        const int32_t rows = std::min(rowsPerBlock, format.height - row);
        const size_t bytes = size_t(rows) * size_t(rowBytes);
        if (const int32_t code = KelIFPageReadRows(open.page, row, rows, block.data(), block.size()); code < 0)
            return Fail(drv, code, FILEREADER_DETAIL_READ, kelfile::DocumentErrorText(doc));
        const int32_t answer =
            KelDrvSendNext(drv, KEL_DRV_DATA, static_cast<intptr_t>(bytes), reinterpret_cast<intptr_t>(block.data()));
        if (KelIsPacked(answer) && KelErrorNumber(answer) == KEL_ERR_ENDZONE) break;
        if (answer < 0) return answer;
    }
    return 0;
}

int32_t StartPage(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    RootState& root = RootOf(drv);
    if (root.next >= root.stackPages)
        return Fail(drv, KEL_ERR_NOPAGE, FILEREADER_DETAIL_NO_PAGE, "Every page of the document was delivered.");
    root.zoneOpened = false;
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

int32_t StartStack(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    RootState& root = RootOf(drv);
    const KelIFDocRef doc = root.document.Get();
    if (doc == 0)
        return Fail(drv, KEL_ERR_NODOCUMENT, FILEREADER_DETAIL_NO_DOCUMENT, "The file reader has no document to read.");
    const int32_t pages = KelIFDocPageCount(doc);
    if (pages < 0) return Fail(drv, pages, FILEREADER_DETAIL_READ, kelfile::DocumentErrorText(doc));
    const int32_t code = KelDrvDefaultProc(drv, msg, param1, param2);
    if (code >= 0) {
        root.stackPages = pages;
        root.next = 0;
        root.inStack = true;
    }
    return code;
}

int32_t Dispatch(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    const int32_t depth = KelDrvGetDepth(drv);
    switch (msg) {
        case KEL_DRV_OPEN:
            if (param1 != 0) return KelDrvDefaultProc(drv, msg, param1, param2);
            if (const int32_t code = kelfile::DeclareDocumentTag(drv); code < 0) return code;
            return kelsdk::AdoptPrivate(drv, std::make_unique<RootState>());
        case KEL_DRV_CLOSE:
            if (depth == KEL_DRV_DEPTH_ROOT) {
                static_cast<void>(kelsdk::TakePrivate<RootState>(drv));  // freed here
            }
            return 0;
        case KEL_DRV_PAGELOADED: {
            if (param2 == 0) return KEL_PACKED(KEL_ERR_PARAM);
            const RootState& root = RootOf(drv);
            const int32_t pages = root.document.Get() != 0 ? KelIFDocPageCount(root.document.Get()) : 0;
            // Before a stack, the whole document waits; in a stack, what is left of it.
            const bool loaded = root.inStack ? root.next < root.stackPages : pages > 0;
            *reinterpret_cast<int32_t*>(param2) = loaded ? KEL_PAGE_LOADED : KEL_PAGE_NOT_LOADED;
            return 0;
        }
        case KEL_DRV_START_STACK:
            if (depth != KEL_DRV_DEPTH_ROOT) return KEL_PACKED(KEL_ERR_NOTOPEN);
            return StartStack(drv, msg, param1, param2);
        case KEL_DRV_START_PAGE:
            if (depth != KEL_DRV_DEPTH_STACK) return KEL_PACKED(KEL_ERR_NOTOPEN);
            return StartPage(drv, msg, param1, param2);
        case KEL_DRV_START_ZONE: {
            if (depth != KEL_DRV_DEPTH_PAGE) return KEL_PACKED(KEL_ERR_NOTOPEN);
            RootState& root = RootOf(drv);
            if (root.zoneOpened)
                return Fail(drv, KEL_ERR_ENDPAGE, FILEREADER_DETAIL_ONE_ZONE, "A page of a document has one zone.");
            const int32_t code = KelDrvDefaultProc(drv, msg, param1, param2);
            if (code >= 0) root.zoneOpened = true;
            return code;
        }
        case KEL_DRV_END_STACK:
            if (depth == KEL_DRV_DEPTH_STACK) RootOf(drv).inStack = false;
            return KelDrvDefaultProc(drv, msg, param1, param2);
        case KEL_DRV_START_DATA:
            if (depth != KEL_DRV_DEPTH_ZONE) return KEL_PACKED(KEL_ERR_NOTOPEN);
            return Deliver(drv, RootOf(drv));
        default:
            if (kelfile::IsDocumentTagSet(msg, param1))
                return kelfile::SetDocumentTag(drv, RootOf(drv).document, msg, param1, param2);
            return KelDrvDefaultProc(drv, msg, param1, param2);
    }
}

int32_t KELAPI FileReaderEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) noexcept {
    return kelsdk::GuardedEntry([&] { return Dispatch(drv, msg, param1, param2); });
}

}  // namespace
}  // namespace filereader

// No models: the file reader is a source but no scanner, and scanner selections leave it out.
KEL_DRIVER_MODULE("filereader", filereader::FileReaderEntry, 1, 1, 0, 0, 0, "");
