// The file writer driver: appends every page that reaches it through the pipeline to its image
// document, in the document's file type and the compression of its Compression tag, and hands
// the page on unchanged to its next driver. A page is opened in the document at the start of
// data (or with the first data block), gets the format of the zone's page tags, takes the rows as
// they arrive (blocks may end inside a row) and is added at the end of the zone; the document
// raises its insert notification then. A zone that ends before all rows arrived adds no page.
// A next driver that needs no more data (packed KEL_ERR_ENDZONE) gets none, but the writer takes
// the rest of the page from the source all the same.
#include "FileDocument.h"
#include "PageFormat.h"

#include <filewriter/filewriter_tags.h>
#include <keldfltn/keldfltn.h>
#include <kelsdk/kel_driver_entry.hpp>
#include <kelsdk/kel_driver_helpers.hpp>
#include <kelsdk/kel_driver_sdk.h>

#include <cstring>
#include <string>
#include <vector>

namespace filewriter {
namespace {

using kelfile::Fail;

struct RootState {
    kelfile::HeldDocument document;
};

// The page of one zone being written.
struct ZoneState {
    kelprocessing::PageTagCollector tags;
    KelIFDocRef doc = 0;
    KelIFPageRef page = 0;
    size_t rowBytes = 0;
    uint32_t rowsLeft = 0;
    std::vector<uint8_t> partialRow;
    int32_t nextAnswer = 0;  // the first failure of the next driver: it gets nothing more
};

RootState* RootOf(intptr_t drv) { return static_cast<RootState*>(KelDrvGetPrivate(KelDrvGetRoot(drv))); }

ZoneState* ZoneOf(intptr_t drv) {
    return KelDrvGetDepth(drv) == KEL_DRV_DEPTH_ZONE ? static_cast<ZoneState*>(KelDrvGetPrivate(drv)) : nullptr;
}

int32_t SetPageLong(KeltListRef list, int32_t id, int32_t type, int32_t value) {
    KeltTagRef tag = KeltListFind(list, id);
    if (tag == 0) {
        tag = KeltTagNew(id, type, KELT_FLAG_WRITE);
        if (tag == 0) return KEL_ERR_NOMEM;
        if (const int32_t code = KeltListInsert(list, tag); code < 0) return code;
    }
    if (type == KELT_SHORT) {
        const auto shortValue = static_cast<int16_t>(value);
        return KeltTagSetData(tag, 0, KELT_SHORT, 1, &shortValue);
    }
    return KeltTagSetData(tag, 0, KELT_LONG, 1, &value);
}

int32_t SetPageRational(KeltListRef list, int32_t id, const RAT& value) {
    KeltTagRef tag = KeltTagNew(id, KELT_RATIONAL, KELT_FLAG_WRITE);
    if (tag == 0) return KEL_ERR_NOMEM;
    if (const int32_t code = KeltListInsert(list, tag); code < 0) return code;
    const int32_t pair[2] = {value.numerator, value.denominator};
    return KeltTagSetData(tag, 0, KELT_RATIONAL, 1, pair);
}

// Opens the zone's page in the document with the format of the page tags.
int32_t OpenPage(intptr_t drv, ZoneState& zone) {
    const RootState* root = RootOf(drv);
    const KelIFDocRef doc = root != nullptr ? root->document.Get() : 0;
    if (doc == 0)
        return Fail(drv, KEL_ERR_NODOCUMENT, FILEWRITER_DETAIL_NO_DOCUMENT,
                    "The file writer has no document to write to.");
    const kelprocessing::PageFormat& format = zone.tags.Format();
    const auto rowBytes = kelprocessing::RowBytes(format);
    if (!rowBytes || format.height <= 0 || format.bitsPerSample <= 0)
        return Fail(drv, KEL_ERR_PARAMERR, FILEWRITER_DETAIL_FORMAT,
                    "The page tags give no image format the file writer can write.");
    intptr_t compression = 0;
    if (const int32_t code = KelDrvDefaultProc(drv, KEL_TAG_GET_LONG, FILEWRITER_TAG_COMPRESSION,
                                               reinterpret_cast<intptr_t>(&compression));
        code < 0)
        return code;
    KelIFPageRef page = 0;
    if (const int32_t code = KelIFPageOpen(doc, &page, 0, KEL_IF_MODE_APPEND); code < 0)
        return Fail(drv, code, FILEWRITER_DETAIL_WRITE, kelfile::DocumentErrorText(doc));
    const KeltListRef tags = KelIFPageTags(page);
    int32_t code = 0;
    const auto set = [&](int32_t id, int32_t type, int32_t value) {
        if (code >= 0) code = SetPageLong(tags, id, type, value);
    };
    set(KEL_IF_TAG_IMAGE_WIDTH, KELT_LONG, format.width);
    set(KEL_IF_TAG_IMAGE_LENGTH, KELT_LONG, format.height);
    set(KEL_IF_TAG_BITS_PER_SAMPLE, KELT_SHORT, format.bitsPerSample);
    set(KEL_IF_TAG_SAMPLES_PER_PIXEL, KELT_SHORT, format.samplesPerPixel);
    set(KEL_IF_TAG_PHOTOMETRIC, KELT_SHORT, kelprocessing::PhotometricOf(format));
    set(KEL_IF_TAG_COMPRESSION, KELT_LONG, static_cast<int32_t>(compression));
    if (format.xResolution.denominator != 0 && format.yResolution.denominator != 0) {
        set(KEL_IF_TAG_RESOLUTION_UNIT, KELT_SHORT, 2);
        if (code >= 0) code = SetPageRational(tags, KEL_IF_TAG_X_RESOLUTION, format.xResolution);
        if (code >= 0) code = SetPageRational(tags, KEL_IF_TAG_Y_RESOLUTION, format.yResolution);
    }
    if (code < 0) {
        static_cast<void>(KelIFPageClose(page));  // a page without rows is not added
        return Fail(drv, code, FILEWRITER_DETAIL_WRITE, "The page's tags cannot be set.");
    }
    zone.doc = doc;
    zone.page = page;
    zone.rowBytes = *rowBytes;
    zone.rowsLeft = static_cast<uint32_t>(format.height);
    zone.partialRow.clear();
    return 0;
}

int32_t WriteRows(intptr_t drv, ZoneState& zone, const uint8_t* rows, size_t count) {
    if (count == 0) return 0;
    if (const int32_t code = KelIFPageWriteRows(zone.page, static_cast<int32_t>(count), rows, count * zone.rowBytes);
        code < 0)
        return Fail(drv, code, FILEWRITER_DETAIL_WRITE, kelfile::DocumentErrorText(zone.doc));
    zone.rowsLeft -= static_cast<uint32_t>(count);
    return 0;
}

// Takes a data block: whole rows straight from the block, a row split between blocks through
// the partial-row buffer; bytes past the page's last row are ignored.
int32_t TakeData(intptr_t drv, ZoneState& zone, const uint8_t* bytes, size_t size) {
    if (!zone.partialRow.empty()) {
        const size_t take = std::min(size, zone.rowBytes - zone.partialRow.size());
        zone.partialRow.insert(zone.partialRow.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        if (zone.partialRow.size() < zone.rowBytes) return 0;
        if (const int32_t code = WriteRows(drv, zone, zone.partialRow.data(), 1); code < 0) return code;
        zone.partialRow.clear();
    }
    const size_t whole = std::min<size_t>(size / zone.rowBytes, zone.rowsLeft);
    if (const int32_t code = WriteRows(drv, zone, bytes, whole); code < 0) return code;
    bytes += whole * zone.rowBytes;
    size -= whole * zone.rowBytes;
    if (zone.rowsLeft > 0 && size > 0) zone.partialRow.assign(bytes, bytes + std::min(size, zone.rowBytes));
    return 0;
}

// Passes a message on unless the next driver has already failed; a failure other than the end of
// the zone is the answer.
int32_t PassOn(intptr_t drv, ZoneState& zone, int32_t msg, intptr_t param1, intptr_t param2) {
    if (zone.nextAnswer < 0) return 0;
    const int32_t answer = KelDrvSendNext(drv, msg, param1, param2);
    if (answer < 0) zone.nextAnswer = answer;
    const bool endOfZone = KelIsPacked(answer) && KelErrorNumber(answer) == KEL_ERR_ENDZONE;
    return answer < 0 && !endOfZone ? answer : 0;
}

int32_t Data(intptr_t drv, ZoneState& zone, intptr_t size, intptr_t block) {
    if (size < 0 || (size > 0 && block == 0)) return KEL_PACKED(KEL_ERR_PARAM);
    if (zone.page == 0) {
        if (const int32_t code = OpenPage(drv, zone); code < 0) return code;
    }
    if (const int32_t code = TakeData(drv, zone, reinterpret_cast<const uint8_t*>(block), static_cast<size_t>(size));
        code < 0)
        return code;
    return PassOn(drv, zone, KEL_DRV_DATA, size, block);
}

// Adds the zone's page to the document (a page that lacks rows is dropped by the document).
int32_t ClosePage(intptr_t drv, ZoneState& zone) {
    if (zone.page == 0) return 0;
    const KelIFPageRef page = std::exchange(zone.page, 0);
    if (const int32_t code = KelIFPageClose(page); code < 0)
        return Fail(drv, code, FILEWRITER_DETAIL_WRITE, kelfile::DocumentErrorText(zone.doc));
    return 0;
}

int32_t Open(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    if (param1 == 0) {
        static const intptr_t noCompression = 0;
        static const KelTagDeclaration compression{
            FILEWRITER_TAG_COMPRESSION, KELTAG_LONG, KELTAG_ANYCHOICE, "Compression", 1, &noCompression};
        if (const int32_t code = kelfile::DeclareDocumentTag(drv); code < 0) return code;
        if (const int32_t code = KelDrvDeclareTag(drv, &compression); code < 0) return code;
        return kelsdk::AdoptPrivate(drv, std::make_unique<RootState>());
    }
    if (const int32_t code = KelDrvDefaultProc(drv, msg, param1, param2); code < 0) return code;
    if (KelDrvGetDepth(drv) == KEL_DRV_DEPTH_ZONE) return kelsdk::AdoptPrivate(drv, std::make_unique<ZoneState>());
    return 0;
}

void Close(intptr_t drv) {
    const int32_t depth = KelDrvGetDepth(drv);
    if (depth == KEL_DRV_DEPTH_ROOT) {
        static_cast<void>(kelsdk::TakePrivate<RootState>(drv));  // freed here
    } else if (const std::unique_ptr<ZoneState> zone = kelsdk::TakePrivate<ZoneState>(drv)) {
        // A zone unloaded before its end adds no page: the document drops a page that lacks rows.
        if (zone->page != 0) static_cast<void>(KelIFPageClose(zone->page));
    }
}

int32_t Dispatch(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    if (msg == KEL_DRV_OPEN) return Open(drv, msg, param1, param2);
    if (msg == KEL_DRV_CLOSE) {
        Close(drv);
        return 0;
    }
    if (kelfile::IsDocumentTagSet(msg, param1)) {
        RootState* root = RootOf(drv);
        if (root == nullptr) return KEL_PACKED(KEL_ERR_NOTREADY);
        return kelfile::SetDocumentTag(drv, root->document, msg, param1, param2);
    }
    ZoneState* zone = ZoneOf(drv);
    if (zone == nullptr) return KelDrvDefaultProc(drv, msg, param1, param2);
    // In a zone: the page tags and data of the driver before.
    if (KelIsTagSetMessage(msg) || KelIsTagSetManyMessage(msg)) {
        const int32_t tag = KelParamTag(param1);
        if (tag == FILEWRITER_TAG_COMPRESSION) return KelDrvDefaultProc(drv, msg, param1, param2);
        if (kelprocessing::IsFormatTag(tag) && zone->page == 0) {
            if (const int32_t code = zone->tags.Take(msg, param1, param2); code < 0) return code;
        }
        return PassOn(drv, *zone, msg, param1, param2);
    }
    switch (msg) {
        case KEL_DRV_START_DATA:
            if (zone->page == 0) {
                if (const int32_t code = OpenPage(drv, *zone); code < 0) return code;
            }
            return PassOn(drv, *zone, msg, param1, param2);
        case KEL_DRV_DATA: return Data(drv, *zone, param1, param2);
        case KEL_DRV_END_ZONE: {
            const int32_t closed = ClosePage(drv, *zone);
            // The zone ends inside the default handler: `zone` is gone after it.
            const int32_t ended = KelDrvDefaultProc(drv, msg, param1, param2);
            return closed < 0 ? closed : ended;
        }
        default: return KelDrvDefaultProc(drv, msg, param1, param2);
    }
}

int32_t KELAPI FileWriterEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) noexcept {
    return kelsdk::GuardedEntry([&] { return Dispatch(drv, msg, param1, param2); });
}

}  // namespace
}  // namespace filewriter

// No models: the file writer is no scanner, and scanner selections leave it out.
KEL_DRIVER_MODULE("filewriter", filewriter::FileWriterEntry, 0, 1, 0, 0, 0, "");
