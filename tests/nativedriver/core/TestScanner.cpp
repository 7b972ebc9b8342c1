/*
 * Simulates a scanner whose pages are calculated, so that a test can work out each sample again
 * and compare it. Commands arrive in OnKelMain, which logs them, calls the test's hook, raises the
 * faults that were set up and keeps track of the stack, the sheet and the side. On StartData,
 * DeliverPage sends the tags and then the page data to the linked drivers, using the sheet and
 * side that StartPage stored. PatternRows and ShowsPattern both take their samples from
 * PatternSample, so sender and checker agree on the picture.
 */
#include "TestScanner.h"

#include "core/BaseData.h"
#include "core/Exceptions.h"
#include "core/PageTags.h"
#include "core/Tag.h"

#include <algorithm>
#include <any>
#include <memory>

namespace Kelvane::Testing {

uint8_t PatternSample(int32_t sheet, SheetSide side, int32_t x, int32_t y, int32_t channel, int32_t bitsPerSample) {
    // A small integer hash: neighbouring inputs give unrelated values in every bit.
    uint32_t h = static_cast<uint32_t>(x + 1) * 2654435761u;
    h ^= static_cast<uint32_t>(y + 1) * 40503u;
    // With 2 sides and at most 3 channels the sum differs for each combination: 31 is more than 2
    // * 7, and 131 is more than 31 + 14.
    h ^= static_cast<uint32_t>(sheet * 131 + static_cast<int32_t>(side) * 31 + channel * 7 + 1) * 2246822519u;
    h ^= h >> 13;
    h *= 3266489917u;
    h ^= h >> 16;
    // Keeps the top bits: h >> 31 for 1 bit, h >> 24 for 8 bits. The number of bits must be from 1
    // to 8, since a shift by 32 is undefined and a longer sample would not fit the result.
    return static_cast<uint8_t>(h >> (32 - bitsPerSample));
}

// Packs the samples from the high bit of each byte downwards. Each row starts on a new byte, and
// unused bits at its end stay 0.
std::vector<uint8_t> PatternRows(const TestScannerSetup& setup, int32_t sheet, SheetSide side) {
    const ColorFormat format = setup.format;
    const int32_t bits = format.BitsPerSample();
    const size_t bytesPerRow = PageImage::BytesPerRow(setup.width, format);
    std::vector<uint8_t> rows(bytesPerRow * static_cast<size_t>(setup.height));
    for (int32_t y = 0; y < setup.height; ++y) {
        uint8_t* row = rows.data() + static_cast<size_t>(y) * bytesPerRow;
        for (int32_t x = 0; x < setup.width; ++x)
            for (int32_t c = 0; c < format.SamplesPerPixel(); ++c) {
                const size_t bit = static_cast<size_t>((x * format.SamplesPerPixel() + c) * bits);
                // At 4 bits the second sample starts at bit 4, so the shift is 8 - 4 - 4 = 0 and
                // it lands in the low half. This holds for 1, 2, 4 and 8 bits, where no sample
                // crosses a byte.
                const int shift = 8 - bits - static_cast<int>(bit % 8);
                row[bit / 8] =
                    static_cast<uint8_t>(row[bit / 8] | (PatternSample(sheet, side, x, y, c, bits) << shift));
            }
    }
    return rows;
}

// Reverses the packing of PatternRows and must use the same bit order. With one 1-bit sample per
// pixel, x = 9 is found in byte 1 with a shift of 8 - 1 - 1 = 6.
uint8_t ReadSample(std::span<const uint8_t> row, int32_t x, int32_t channel, ColorFormat format) {
    const int32_t bits = format.BitsPerSample();
    const size_t bit = static_cast<size_t>((x * format.SamplesPerPixel() + channel) * bits);
    const int shift = 8 - bits - static_cast<int>(bit % 8);
    return static_cast<uint8_t>((row[bit / 8] >> shift) & ((1 << bits) - 1));
}

::testing::AssertionResult ShowsPattern(const PageImage& page, int32_t sheet, SheetSide side) {
    // Format and size come from the page itself, so a page of the wrong size can still pass here;
    // callers check the size on their own.
    const ColorFormat format = page.Format();
    for (int32_t y = 0; y < page.Height(); ++y)
        for (int32_t x = 0; x < page.Width(); ++x)
            for (int32_t c = 0; c < format.SamplesPerPixel(); ++c) {
                const int expected = PatternSample(sheet, side, x, y, c, format.BitsPerSample());
                const int actual = ReadSample(page.Row(y), x, c, format);
                if (actual != expected)
                    return ::testing::AssertionFailure()
                           << "sample " << c << " of pixel (" << x << ", " << y << ") is " << actual << ", not "
                           << expected << " (sheet " << sheet << ", side " << static_cast<int>(side) << ")";
            }
    return ::testing::AssertionSuccess();
}

TestScanner::TestScanner(TestScannerSetup setup) : m_Setup(setup) {}

// Sheets count from 1 again, while the log, the faults and an open stack stay as they are.
void TestScanner::Load(int32_t sheets) {
    m_Setup.sheets = sheets;
    m_PagesTaken = 0;
}

void TestScanner::FailAt(CommandId command, int32_t sheet, std::exception_ptr failure) {
    m_Faults.push_back(Fault{command, sheet, std::move(failure)});
}

void TestScanner::ClearFaults() { m_Faults.clear(); }

// The first match in the order of FailAt wins, and a fault fires again each time until
// ClearFaults. A fault with sheet 0 matches any sheet.
void TestScanner::RaiseFault(CommandId command, int32_t sheet) const {
    for (const Fault& fault : m_Faults)
        if (fault.command == command && (fault.sheet == 0 || fault.sheet == sheet))
            std::rethrow_exception(fault.failure);
}

StackPage TestScanner::OnCheckPage(FeederType) {
    log.emplace_back("CheckPage");
    // m_PagesTaken counts sides, so 3 duplex sheets are used up at 6.
    const bool sideLeft = m_PagesTaken < m_Setup.sheets * SidesPerSheet();
    return sideLeft || !m_Setup.sensesPaper ? StackPage::PageLoaded : StackPage::NoPage;
}

// A command is logged and shown to the hook before it can fail, so a failing command is the last
// one in the log at that moment and does not reach the base class.
KelObject TestScanner::OnKelMain(CommandId commandId, const KelObject& payload) {
    log.push_back(ToString(commandId));
    if (beforeCommand) beforeCommand(commandId);
    switch (commandId) {
        case CommandId::StartStack:
            // Raised before the flag is set, so a StartStack that fails leaves no stack open.
            RaiseFault(commandId, 0);
            if (m_StackOpen) throw KelException("The scanner's last stack was not ended");
            m_StackOpen = true;
            break;
        case CommandId::StartPage: {
            const int32_t sheet = SheetOfPage(m_PagesTaken);
            RaiseFault(commandId, sheet);
            if (!m_StackOpen) throw KelException("A start of page outside a stack");
            if (m_PagesTaken >= m_Setup.sheets * SidesPerSheet()) throw KelFeederEmptyException("The feeder is empty");
            // Stored only after all the checks, so a StartPage that fails takes no sheet from the
            // feeder and leaves the current sheet and side alone.
            m_Sheet = sheet;
            m_Side = static_cast<SheetSide>(m_PagesTaken % SidesPerSheet());
            ++m_PagesTaken;
            break;
        }
        case CommandId::StartData:
            RaiseFault(commandId, m_Sheet);
            // The base class handles the command before the page is sent. This case then returns
            // by itself, or the call at the end would pass StartData on a second time.
            VarnDriver::OnKelMain(commandId, payload);
            DeliverPage();
            return {};
        case CommandId::EndStack:
            m_StackOpen = false;  // ended even when the end fails, as a driver's level is
            RaiseFault(commandId, m_Sheet);
            break;
        default: RaiseFault(commandId, m_Sheet); break;
    }
    return VarnDriver::OnKelMain(commandId, payload);
}

void TestScanner::DeliverPage() {
    // The tags go out before the data, so the receiver knows the size and format of the page when
    // the first block arrives.
    const auto send = [this](std::shared_ptr<ITag> tag) { SendToLinkedDrivers(CommandId::SetTag, KelObject{tag}); };
    send(std::make_shared<TagInt>(PageTags::ImageWidth, m_Setup.width));
    send(std::make_shared<TagInt>(PageTags::ImageLength, m_Setup.height));
    send(std::make_shared<TagInt>(PageTags::BitsPerSample, m_Setup.format.BitsPerSample()));
    send(std::make_shared<TagInt>(PageTags::SamplesPerPixel, m_Setup.format.SamplesPerPixel()));
    send(std::make_shared<TagInt>(PageTags::Photometric, static_cast<int32_t>(m_Setup.format.Photometric())));
    send(std::make_shared<Tag<Rational>>(PageTags::XResolution, m_Setup.resolution));
    send(std::make_shared<Tag<Rational>>(PageTags::YResolution, m_Setup.resolution));
    send(std::make_shared<TagInt>(PageTags::PageSide, static_cast<int32_t>(m_Side)));
    send(std::make_shared<TagInt>(PageTags::SheetNumber, m_Sheet));

    std::vector<uint8_t> bytes = PatternRows(m_Setup, m_Sheet, m_Side);
    // A positive extraBytes adds zeros at the end and a negative one cuts the page short. It must
    // not take away more bytes than there are.
    bytes.resize(static_cast<size_t>(static_cast<std::ptrdiff_t>(bytes.size()) + m_Setup.extraBytes));
    // Each block starts with 2 bytes that are not page data, so a receiver that ignores the passed
    // index gets shifted rows.
    constexpr size_t kLead = 2;
    // The last block may be shorter: 10 bytes in blocks of 4 go out as 4, 4 and 2. The block size
    // must not be 0, or the loop would not advance.
    for (size_t offset = 0; offset < bytes.size(); offset += m_Setup.blockSize) {
        // Fails only from the middle on, when part of the page is already out: with 10 bytes in
        // blocks of 4, offsets 0 and 4 are sent and 8 raises the fault. A page of 2 or more bytes
        // that fits into one block never gets there.
        if (offset >= bytes.size() / 2) RaiseFault(CommandId::Data, m_Sheet);
        const size_t size = std::min(m_Setup.blockSize, bytes.size() - offset);
        auto block = std::make_shared<BaseData>(kLead + size);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), size, block->Buffer().begin() + kLead);
        block->SetPassedIndex(kLead);
        block->SetPassedDataSize(size);
        const KelObject answer = SendToLinkedDrivers(CommandId::Data, KelObject{std::shared_ptr<IData>(block)});
        // An empty answer means carry on. Any other answer has to be a bool, or any_cast throws.
        if (answer.has_value() && !std::any_cast<bool>(answer)) break;  // the receiver ended the zone
    }
}

}  // namespace Kelvane::Testing
