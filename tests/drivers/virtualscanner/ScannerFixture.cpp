/*
 * Runs a scan loop on a driver chain and records what reaches the driver at its end. The sink's
 * private pointer leads to a SinkRecord: page tags collect in its pending maps, a start of data
 * moves them into a new page, and data blocks are appended to that page. ScanChain sends the
 * stack, page and zone messages to the head of the chain, then takes the finished pages out of the
 * record. ScannerTest writes the device file, loads and initialises the scanner and links the sink
 * behind it, in that order, before a test scans.
 */
#include "virtualscanner/ScannerFixture.h"

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <kelsdk/kel_driver_sdk.h>

namespace virtualscanner {
namespace {

// The recording sink's entry: page tags, starts of data and data blocks go to the record of its
// root driver; everything else to the default handler.
int32_t KELAPI SinkEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) noexcept {
    // The record is attached only after the sink has loaded; messages that find none get the
    // default handling.
    auto* record = static_cast<SinkRecord*>(KelDrvGetPrivate(KelDrvGetRoot(drv)));
    if (record == nullptr) return KelDrvDefaultProc(drv, msg, param1, param2);
    const int32_t tag = KelParamTag(param1);
    const auto index = static_cast<size_t>(KelParamIndex(param1));
    switch (msg) {
        // A new length discards the tag's earlier values: length 3 gives {0, 0, 0}, which the
        // following messages fill by index.
        case KEL_TAG_SET_LENGTH: record->pendingLongs[tag].assign(static_cast<size_t>(param2), 0); return 0;
        case KEL_TAG_SET_LONG: {
            std::vector<intptr_t>& values = record->pendingLongs[tag];
            // A value may come without a length before it: index 2 on an empty list makes {0, 0,
            // value}.
            if (values.size() <= index) values.resize(index + 1);
            values[index] = param2;
            return 0;
        }
        // The rational is copied, since param2 is only a pointer to the sender's value. The index
        // is ignored, so the last one sent stays.
        case KEL_TAG_SET_RATIONAL: record->pendingRationals[tag] = *reinterpret_cast<const RAT*>(param2); return 0;
        case KEL_DRV_START_DATA:
            // The exchange empties the pending maps, so a tag that is not sent again for the next
            // page reads as -1 there instead of keeping this page's value.
            record->pages.push_back(DeliveredPage{
                std::exchange(record->pendingLongs, {}), std::exchange(record->pendingRationals, {}), {}, {}});
            return 0;
        case KEL_DRV_DATA: {
            if (record->pages.empty()) return KEL_PACKED(KEL_ERR_NOTOPEN);
            DeliveredPage& page = record->pages.back();
            const auto* bytes = reinterpret_cast<const uint8_t*>(param2);
            page.bytes.insert(page.bytes.end(), bytes, bytes + param1);
            page.blockSizes.push_back(static_cast<size_t>(param1));
            // The block is counted before the comparison, so with answerAtBlock 2 the second block
            // of each page gets the answer, and its bytes are recorded all the same. The size is
            // at least 1 here, so 0 matches no block.
            return page.blockSizes.size() == record->answerAtBlock ? record->answer : 0;
        }
        default: return KelDrvDefaultProc(drv, msg, param1, param2);
    }
}

// Sends a start message with the address of `block`, which serves as the handle for the messages
// that follow. Callers treat a negative result as failure.
int32_t Start(const KelDrvHandle* parent, int32_t msg, KelDrvHandle& block) {
    return KelDrvSend(parent, msg, 0, reinterpret_cast<intptr_t>(&block));
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so the pattern must be a writable string and holds the
    // real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-vs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    m_Path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;  // a folder left behind in /tmp harms no later test
    // The overload with an error code reports a file system error instead of throwing it out of
    // the destructor.
    std::filesystem::remove_all(m_Path, ignored);
}

intptr_t DeliveredPage::Long(int32_t tag) const {
    const auto found = longs.find(tag);
    // A tag sent with length 0 has an entry without values, which has to be caught before front().
    return found == longs.end() || found->second.empty() ? -1 : found->second.front();
}

// The record is declared before the driver, so it is destroyed after it and the private pointer
// stays valid while the driver unloads. Failure throws because gtest's ASSERT macros cannot be
// used in a constructor.
Sink::Sink() : m_Driver(&SinkEntry) {
    if (m_Driver.Code() != 0 || KelDrvSetPrivate(m_Driver.Drv(), &m_Record) != 0)
        throw std::runtime_error("the recording sink did not load");
}

std::vector<SideId> ScannedBatch::Sides() const {
    std::vector<SideId> sides;
    for (const DeliveredPage& page : pages) sides.emplace_back(page.Sheet(), page.Side());
    return sides;
}

void ScannerTest::SetUp() {
    WriteDevices("Kelvane;VS Test;SN-0001\n");
    LoadScanner();
}

void ScannerTest::LoadScanner() {
    m_Scanner.reset();
    m_Scanner.emplace("virtualscanner");
    ASSERT_EQ(m_Scanner->Code(), 0);
    ASSERT_EQ(KelDrvInitialize(Scanner(), "virtualscanner", 0), 0);
    ASSERT_EQ(KelDrvLink(Scanner(), m_Sink.Get()), 0);
}

// The stream is a temporary: the file is written out and closed when the statement ends, before a
// driver can read it.
void ScannerTest::WriteDevices(const std::string& text) const { std::ofstream(DevicesPath(), std::ios::trunc) << text; }

intptr_t ScannerTest::Long(int32_t tag) const {
    intptr_t value = 0;
    EXPECT_EQ(KelTagGetLong(Scanner(), tag, 0, &value), 0) << "tag 0x" << std::hex << tag;
    return value;
}

int32_t ScannerTest::SetLong(int32_t tag, intptr_t value) const { return KelTagSetLong(Scanner(), tag, 0, value); }

std::string ScannerTest::Text(int32_t tag) const {
    char text[512] = {};
    EXPECT_EQ(KelTagGetAscii(Scanner(), tag, sizeof text, text), 0) << "tag 0x" << std::hex << tag;
    return text;
}

int32_t ScannerTest::SetText(int32_t tag, const std::string& text) const {
    return KelTagSetAscii(Scanner(), tag, text.c_str());
}

std::vector<intptr_t> ScannerTest::Choices(int32_t tag) const {
    int32_t count = 0;
    EXPECT_EQ(KelChoiceGetCount(Scanner(), tag, &count), 0);
    std::vector<intptr_t> values(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        EXPECT_EQ(KelChoiceGetLong(Scanner(), tag, i, &values[static_cast<size_t>(i)]), 0);
    return values;
}

std::vector<std::string> ScannerTest::TextChoices(int32_t tag) const {
    int32_t count = 0;
    EXPECT_EQ(KelChoiceGetCount(Scanner(), tag, &count), 0);
    std::vector<std::string> texts;
    for (int32_t i = 0; i < count; ++i) {
        char text[256] = {};
        EXPECT_EQ(KelChoiceGetAscii(Scanner(), tag, i, text, sizeof text), 0);
        texts.emplace_back(text);
    }
    return texts;
}

int32_t ScannerTest::PageLoaded(int32_t flags) const {
    int32_t result = -1;
    EXPECT_EQ(KelDrvPageLoaded(Scanner(), flags, &result), 0);
    return result;
}

std::string ScannerTest::Description(int32_t code) const {
    char text[512] = {};
    if (KelDrvGetError(nullptr, Scanner(), KEL_DETAIL_QUERY(KelErrorDetail(code)), text, sizeof text) != 0) return {};
    return text;
}

ScannedBatch ScanChain(const KelDrvHandle* head, Sink& sink, int32_t maxPages) {
    ScannedBatch batch;
    KelDrvHandle stack{};
    batch.failure = Start(head, KEL_DRV_START_STACK, stack);
    // No stack was opened, so none is ended.
    if (batch.failure < 0) return batch;
    for (int32_t i = 0; i < maxPages; ++i) {
        int32_t loaded = 0;
        EXPECT_EQ(KelDrvPageLoaded(head, 0, &loaded), 0);
        // Paper is checked before each page, so an empty feeder gives a batch without pages and no
        // failure. With five sheets loaded and maxPages 2, the loop ends after two and leaves the
        // rest.
        if (loaded != KEL_PAGE_LOADED) break;
        KelDrvHandle page{}, zone{};
        batch.failure = Start(&stack, KEL_DRV_START_PAGE, page);
        // Leaves the loop but not the function: the stack is still ended below, and the pages
        // delivered so far are returned together with the failure.
        if (batch.failure < 0) break;
        EXPECT_EQ(Start(&page, KEL_DRV_START_ZONE, zone), 0);
        EXPECT_EQ(KelDrvSend(&zone, KEL_DRV_START_DATA, 0, 0), 0);
        EXPECT_EQ(KelDrvSend(&zone, KEL_DRV_END_ZONE, 0, 0), 0);
        EXPECT_EQ(KelDrvSend(&page, KEL_DRV_END_PAGE, 0, 0), 0);
    }
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
    batch.pages = std::exchange(sink.Record().pages, {});
    return batch;
}

std::string ModulePath() { return std::string(KELVANE_TEST_DRIVER_DIR) + "/keldrv_virtualscanner.so"; }

std::string DumpFolder() {
    const char* folder = std::getenv("KELVANE_PAGE_DUMP_DIR");
    return folder != nullptr ? folder : "";
}

void WritePng(const std::string& path, int32_t width, int32_t height, int channels,
              const std::vector<uint8_t>& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = channels == 4 ? PNG_FORMAT_RGBA : channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    // libpng gets only a pointer, so the size is checked first: 10 x 5 RGB pixels need exactly 150
    // bytes. The stride of 0 in the call below means rows without padding.
    ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels));
    ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0) << image.message;
}

}  // namespace virtualscanner
