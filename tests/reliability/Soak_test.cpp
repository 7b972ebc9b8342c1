// The soak: pages from the virtual scanner, through the driver chain into an image page, extracted
// at half size as 8-bit grey, appended to a TIFF document that is opened for appending and closed
// again for every page; every 100 pages the document is checked and a new one begun (the old one
// removed). The long form (KELVANE_RELIABILITY_LONG=1) runs 10,000 pages and measures the resident
// memory at page 1,000 and at the end; ctest runs 300. Both count the open descriptors after the
// first page and at the end, which must be equal. No timing is asserted.
#include "ReliabilitySupport.h"
#include "runtime/RuntimeTestSupport.h"
#include "runtime/keltiffn/KeltiffnTestSupport.h"
#include "support/TempFolder.h"

#include <kelmdln/kelmdln.h>
#include <kelsdk/kel_driver_sdk.h>
#include <virtualscanner/virtualscanner_tags.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace Kelvane::Reliability;
using namespace Kelvane::Testing;

namespace {

// The buffer starts zeroed, so the answer is an empty string when the lookup writes nothing, and
// its result can be dropped.
std::string TextOf(int32_t code) {
    char text[512] = {};
    (void)KelmGetErrorText(code, text, sizeof text);
    return text;
}

// Both run lengths, 300 and 10,000, are multiples of this, so the last document is also full,
// checked and removed.
constexpr int32_t kPagesPerDocument = 100;

// The iterator holds a descriptor on the directory while it walks it, and that one is counted too.
// Both counts of the test include it, so their comparison still holds.
long OpenDescriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// What the driver behind the scanner builds: one image page from the page tags and the rows.
struct Receiver {
    // Filled from the tag messages and read at KEL_DRV_START_DATA, so the tags of a page have to
    // arrive before its data starts.
    int32_t width = 0, length = 0, bits = 0, samples = 0, photometric = 0;
    int32_t page = 0;  // the image page of the zone being delivered
    // The last negative kelmdln code. Nothing sets it back to 0, so the test can still report it
    // after the driver chain has ended the zone and page.
    int32_t failure = 0;
};

// Builds the image page while the scanner delivers. Tag messages fill the record,
// KEL_DRV_START_DATA creates the page from it, and each KEL_DRV_DATA stores more rows. ScanPage
// then takes the finished page out of the record.
int32_t KELAPI ReceiverEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) noexcept {
    auto* receiver = static_cast<Receiver*>(KelDrvGetPrivate(KelDrvGetRoot(drv)));
    // Before SetUp has stored the record there is nothing to fill, so messages that arrive while
    // the driver loads get the default handling.
    if (receiver == nullptr) return KelDrvDefaultProc(drv, msg, param1, param2);
    switch (msg) {
        case KEL_TAG_SET_LENGTH:
        case KEL_TAG_SET_RATIONAL: return 0;  // the resolutions and lengths of the page tags
        case KEL_TAG_SET_LONG:
            switch (KelParamTag(param1)) {
                case TAG_IMAGE_WIDTH: receiver->width = int32_t(param2); break;
                case TAG_IMAGE_LENGTH: receiver->length = int32_t(param2); break;
                case TAG_BITS_PER_SAMPLE: receiver->bits = int32_t(param2); break;
                case TAG_SAMPLES_PER_PIXEL: receiver->samples = int32_t(param2); break;
                case TAG_PHOTOMETRIC: receiver->photometric = int32_t(param2); break;
                // Other long tags are accepted with 0, since an error answer here would be
                // reported to the sender for a value the image page does not need.
                default: break;
            }
            return 0;
        case KEL_DRV_START_DATA: {
            int32_t code = KelmPageNew(&receiver->page);
            // The check of `code` inside the loop keeps the first failure: once a call has failed,
            // the remaining values are skipped and cannot overwrite it.
            for (const auto& [tag, value] : {std::pair{KELM_PAGE_WIDTH, receiver->width},
                                             {KELM_PAGE_HEIGHT, receiver->length},
                                             {KELM_PAGE_BITS_PER_SAMPLE, receiver->bits},
                                             {KELM_PAGE_SAMPLES_PER_PIXEL, receiver->samples},
                                             {KELM_PAGE_PHOTOMETRIC, receiver->photometric}})
                if (code >= 0) code = KelmPageSet(receiver->page, tag, value);
            if (code < 0) receiver->failure = code;
            // The chain gets a packed driver error, while the kelmdln code stays in `failure`,
            // where ScanPage can turn it into text.
            return code < 0 ? KEL_PACKED(KEL_ERR_PARAM) : 0;
        }
        case KEL_DRV_DATA: {
            // param1 carries the number of bytes and param2 the address of the rows.
            const int32_t code = KelmPageStore(receiver->page, reinterpret_cast<const void*>(param2), uint32_t(param1));
            if (code < 0) receiver->failure = code;
            return code < 0 ? KEL_PACKED(KEL_ERR_WRITE) : 0;
        }
        default: return KelDrvDefaultProc(drv, msg, param1, param2);
    }
}

// Opens the next level below `parent` (stack, page or zone). The new level's handle comes back in
// `block`, whose address travels as param2.
int32_t Start(const KelDrvHandle* parent, int32_t msg, KelDrvHandle& block) {
    return KelDrvSend(parent, msg, 0, reinterpret_cast<intptr_t>(&block));
}

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        // The list has to exist before the scanner driver is loaded; m_Devices has already pointed
        // the environment at it.
        std::ofstream(m_Folder.Path() / "devices.txt") << "Kelvane;VS Soak;SN-0001\n";
        ASSERT_EQ(m_Receiver.Code(), 0);
        // Attached before the scanner is linked, so the receiver has its record by the time page
        // messages can reach it.
        ASSERT_EQ(KelDrvSetPrivate(m_Receiver.Drv(), &m_Record), 0);
        m_Scanner.emplace("virtualscanner");
        ASSERT_EQ(m_Scanner->Code(), 0);
        ASSERT_EQ(KelDrvInitialize(m_Scanner->Get(), "virtualscanner", 0), 0);
        ASSERT_EQ(KelDrvLink(m_Scanner->Get(), m_Receiver.Get()), 0);
        // A small grey page (200 x 300 pixels), rendered once and delivered again.
        for (const auto& [tag, value] : {std::pair{VS_TAG_MODEL_NUMBER, 2},
                                         {VS_TAG_COLOR_MODE, VS_COLOR_GRAY8},
                                         {VS_TAG_PAGE_SIZE, VS_PAGE_CUSTOM},
                                         {VS_TAG_CUSTOM_PAGE_WIDTH, 2000},
                                         {VS_TAG_CUSTOM_PAGE_HEIGHT, 3000},
                                         {VS_TAG_AREA_LEFT, 0},
                                         {VS_TAG_AREA_TOP, 0},
                                         {VS_TAG_AREA_WIDTH, 2000},
                                         {VS_TAG_AREA_HEIGHT, 3000},
                                         {VS_TAG_X_RESOLUTION, 100},
                                         {VS_TAG_Y_RESOLUTION, 100},
                                         {VS_TAG_REPEAT_CONTENT, 1}})
            ASSERT_EQ(KelTagSetLong(m_Scanner->Get(), tag, 0, value), 0) << "tag 0x" << std::hex << tag;
        ASSERT_EQ(KelmSettingsNew(&m_Settings, 1), 0);
        int32_t half = 0;
        // One half, packed into a single value that serves both axes. AppendExtraction halves its
        // rectangle to match, so the two have to change together.
        ASSERT_EQ(KelmPackRational(1, 2, &half), 0);
        ASSERT_EQ(KelmSettingsSet(m_Settings, TAG_SCALE_X, 0, 1, half), 0);
        ASSERT_EQ(KelmSettingsSet(m_Settings, TAG_SCALE_Y, 0, 1, half), 0);
    }
    void TearDown() override {
        EXPECT_EQ(KelmSettingsFree(m_Settings), 0);
        m_Scanner.reset();
    }

    // Scans one page into an image page (the caller frees it); 0 when the feeder is empty.
    int32_t ScanPage(KelDrvHandle& stack) {
        int32_t loaded = 0;
        EXPECT_EQ(KelDrvPageLoaded(m_Scanner->Get(), 0, &loaded), 0);
        // Asked before a page is started, so an empty feeder ends the stack without an open page
        // or zone to close.
        if (loaded != KEL_PAGE_LOADED) return 0;
        KelDrvHandle sheet{}, zone{};
        EXPECT_EQ(Start(&stack, KEL_DRV_START_PAGE, sheet), 0);
        EXPECT_EQ(Start(&sheet, KEL_DRV_START_ZONE, zone), 0);
        // Starts the delivery: the scanner's tags and rows pass along the link to ReceiverEntry,
        // which leaves the page in m_Record. The zone and the page are then ended in the reverse
        // order of their start.
        EXPECT_EQ(KelDrvSend(&zone, KEL_DRV_START_DATA, 0, 0), 0);
        EXPECT_EQ(KelDrvSend(&zone, KEL_DRV_END_ZONE, 0, 0), 0);
        EXPECT_EQ(KelDrvSend(&sheet, KEL_DRV_END_PAGE, 0, 0), 0);
        // Takes the page out of the record, so ownership moves to the caller and the next sheet
        // cannot hand out the same page again.
        const int32_t page = std::exchange(m_Record.page, 0);
        EXPECT_EQ(m_Record.failure, 0) << m_Record.width << " x " << m_Record.length << ", " << m_Record.samples
                                       << " x " << m_Record.bits << " bits: " << TextOf(m_Record.failure);
        EXPECT_EQ(KelmPageEnd(page), 0) << TextOf(page);
        return page;
    }

    // The page at half size as 8-bit grey, appended to the document, which is closed again.
    void AppendExtraction(int32_t page, const std::string& document) {
        int32_t width = 0, height = 0;
        ASSERT_EQ(KelmPageGet(page, KELM_PAGE_WIDTH, &width), 0);
        ASSERT_EQ(KelmPageGet(page, KELM_PAGE_HEIGHT, &height), 0);
        // The rectangle is in pixels of the scaled result: a page of 200 x 300 gives 100 x 150,
        // and the buffer below gets 15,000 bytes, one per pixel.
        const RECT rect{0, 0, width / 2, height / 2};
        std::vector<uint8_t> grey(size_t(rect.right) * size_t(rect.bottom));
        ASSERT_EQ(KelmRectGetEx(page, m_Settings, 0, &rect, grey.data(), 0, 0, KELM_FORMAT_GRAY8), 0);
        KelIFDocRef doc = 0;
        // The first page of each document is opened this way too, when the file does not exist
        // yet, so the open must also create it.
        ASSERT_EQ(OpenDocument(m_Env.Get(), document, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_APPEND, doc), 0)
            << ErrorText(doc);
        TestPage out{uint32_t(rect.right), uint32_t(rect.bottom), 1, 8, 1, KEL_IF_COMPRESSION_DEFLATE, std::move(grey)};
        // From here on the checks are EXPECT, not ASSERT: after a failed write the document must
        // still be closed and freed, or its descriptor would stay open.
        EXPECT_EQ(WritePage(doc, out), 0) << ErrorText(doc);
        EXPECT_EQ(KelIFDocClose(doc), 0) << ErrorText(doc);
        EXPECT_EQ(KelIFFree(doc), 0);
    }

    // The member order matters. The folder comes first because later members build paths in it,
    // and the environment is set before m_Receiver loads its driver. Destruction runs backwards,
    // so the folder goes after the drivers.
    TempFolder m_Folder;
    keldflt::ScopedEnv m_DriverDir{"KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR};
    keldflt::ScopedEnv m_Config{"KELVANE_CONFIG", (m_Folder.Path() / "keldflt.ini").c_str()};
    keldflt::ScopedEnv m_Devices{VS_DEVICES_ENVIRONMENT, (m_Folder.Path() / "devices.txt").c_str()};
    // Declared before m_Receiver, so it outlives the driver that holds a pointer to it.
    Receiver m_Record;
    keldflt::LoadedDriver m_Receiver{&ReceiverEntry};
    std::optional<keldflt::LoadedDriver> m_Scanner;  // unloaded before the receiver
    TestEnvironment m_Env;
    int32_t m_Settings = 0;
};

}  // namespace

TEST_F(Soak, PagesFromTheScannerIntoDocumentsLeakNoDescriptorAndLittleMemory) {
    const int32_t pages = Count(300, 10000);
    constexpr int32_t kSheetsPerStack = 500;
    long descriptorsAfterFirst = 0, rssAt1000 = 0;
    const auto start = std::chrono::steady_clock::now();
    int32_t done = 0;
    while (done < pages && !HasFailure()) {
        // Loads what is still needed, up to 500 sheets: 300 pages take one stack, 10,000 take
        // twenty.
        ASSERT_EQ(KelTagSetLong(m_Scanner->Get(), VS_TAG_SHEET_COUNT, 0, std::min(kSheetsPerStack, pages - done)), 0);
        KelDrvHandle stack{};
        ASSERT_EQ(Start(m_Scanner->Get(), KEL_DRV_START_STACK, stack), 0);
        while (done < pages) {
            const int32_t page = ScanPage(stack);
            // Page 0 is the normal end of a stack. After a failure the page may still exist and is
            // freed before the loop ends.
            if (page == 0 || HasFailure()) {
                if (page != 0) {
                    EXPECT_EQ(KelmPageFree(page), 0);
                }
                break;
            }
            // `done` is still the index of this page, so pages 0 to 99 go to batch0.tif and page
            // 100 begins batch1.tif.
            const std::string document =
                (m_Folder.Path() / ("batch" + std::to_string(done / kPagesPerDocument) + ".tif")).string();
            AppendExtraction(page, document);
            EXPECT_EQ(KelmPageFree(page), 0);
            ++done;
            if (done % kPagesPerDocument == 0) {
                KelIFDocRef doc = 0;
                EXPECT_EQ(OpenDocument(m_Env.Get(), document, KEL_IF_OPEN_READ, doc), 0) << ErrorText(doc);
                // A full count shows that no append replaced the pages written before it.
                EXPECT_EQ(KelIFDocPageCount(doc), kPagesPerDocument);
                KelIFFree(doc);
                std::filesystem::remove(document);
            }
            // Taken after a whole page has gone through, so descriptors opened once on first use
            // belong to the baseline and do not look like a leak.
            if (done == 1) descriptorsAfterFirst = OpenDescriptors();
            // By now ten documents have been finished, so start-up allocations are left out of the
            // growth. The short form never gets here and keeps 0.
            if (done == 1000) rssAt1000 = StatusKiB("VmRSS:");
        }
        ASSERT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
    }
    // A failure ends the loops early, and stopping here keeps figures of an incomplete run from
    // being printed.
    ASSERT_EQ(done, pages);
    const long descriptorsAtEnd = OpenDescriptors(), rssAtEnd = StatusKiB("VmRSS:");
    EXPECT_EQ(descriptorsAtEnd, descriptorsAfterFirst) << "descriptors after the first page and at the end";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (pages >= 10000) {
        // The divisor is the thousands of pages after the first: 9 for 10,000 pages, so 900 KiB of
        // growth prints as 100.0.
        const double kibPerThousand = double(rssAtEnd - rssAt1000) / ((pages - 1000) / 1000.0);
        // Sanitizers keep their own bookkeeping in the process, so its resident size says little
        // about the libraries under test.
        if (!kSanitized) {
            // 5 MiB over 9,000 pages is about 0.6 KiB a page; losing one 15,000-byte grey buffer
            // per page would add over 100 MiB.
            EXPECT_LT(rssAtEnd - rssAt1000, 5 * 1024) << "KiB of growth from page 1,000 to the end";
        }
        Figure(
            "soak | %d pages | RSS %ld KiB at page 1,000, %ld KiB at the end: %.1f KiB per 1,000 pages | "
            "descriptors %ld after the first page, %ld at the end | %.1f s",
            pages, rssAt1000, rssAtEnd, kibPerThousand, descriptorsAfterFirst, descriptorsAtEnd, seconds);
    } else {
        // The short form reports its resident size without a limit, having no value at page 1,000
        // to compare it with.
        Figure(
            "soak | %d pages | descriptors %ld after the first page, %ld at the end | RSS %ld KiB at the end | %.1f s",
            pages, descriptorsAfterFirst, descriptorsAtEnd, rssAtEnd, seconds);
    }
}
