// A framework driver that plays a sheet-fed scanner, and the pattern its pages show.
//
// The scanner keeps a feeder of sheets (simplex or duplex: the back of a sheet is the page after
// its front), answers CheckPage from it, takes the next side at each start of page and delivers the
// page at start of data: first the page tags, then the rows in data blocks of a fixed size that do
// not line up with the rows, each block's bytes starting at index 2 of its buffer. It passes every
// command on to the drivers linked behind it, and can be told to fail any command at a given sheet.
// A start of stack while its last stack was not ended fails, so a test sees whether a batch left
// the scanner ready for the next one.
#pragma once

#include "core/ColorFormat.h"
#include "core/PageImage.h"
#include "core/Rational.h"
#include "core/VarnDriver.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace Kelvane::Testing {

struct TestScannerSetup {
    int32_t sheets = 1;
    bool duplex = false;
    ColorFormat format = ColorFormat::Gray8White1;
    int32_t width = 29;
    int32_t height = 7;
    Rational resolution{300, 1};
    size_t blockSize = 50;
    // False: CheckPage always answers PageLoaded, and an empty feeder shows at the start of a page.
    bool sensesPaper = true;
    // Bytes added to (or, negative, left out of) the end of each page's data.
    std::ptrdiff_t extraBytes = 0;
};

// Sample `channel` of pixel (x, y) on a side of a sheet: a value below 2^bitsPerSample that
// differs between neighbouring pixels, rows, channels, sheets and sides.
uint8_t PatternSample(int32_t sheet, SheetSide side, int32_t x, int32_t y, int32_t channel, int32_t bitsPerSample);

// The rows of that side packed as a page holds them.
std::vector<uint8_t> PatternRows(const TestScannerSetup& setup, int32_t sheet, SheetSide side);

// Sample `channel` of pixel `x` read from a packed row.
uint8_t ReadSample(std::span<const uint8_t> row, int32_t x, int32_t channel, ColorFormat format);

// Whether every row of `page` shows the pattern of that sheet and side, sample by sample.
::testing::AssertionResult ShowsPattern(const PageImage& page, int32_t sheet, SheetSide side);

class TestScanner : public VarnDriver {
public:
    explicit TestScanner(TestScannerSetup setup);

    const TestScannerSetup& Setup() const noexcept { return m_Setup; }
    // Fills the feeder with `sheets` sheets.
    void Load(int32_t sheets);
    // Makes `command` raise `failure` (the same object each time) at sheet `sheet`, or at every
    // sheet for 0. A failing Data command fails halfway through the page's data.
    void FailAt(CommandId command, int32_t sheet, std::exception_ptr failure);
    void ClearFaults();

    // Runs before the scanner handles each command it receives.
    std::function<void(CommandId)> beforeCommand;
    // The commands it received by name ("StartPage"), and "CheckPage" for each page check.
    std::vector<std::string> log;

protected:
    KelObject OnKelMain(CommandId commandId, const KelObject& payload) override;
    StackPage OnCheckPage(FeederType feederType) override;

private:
    struct Fault {
        CommandId command;
        int32_t sheet;
        std::exception_ptr failure;
    };

    int32_t SidesPerSheet() const noexcept { return m_Setup.duplex ? 2 : 1; }
    int32_t SheetOfPage(int32_t page) const noexcept { return page / SidesPerSheet() + 1; }
    void RaiseFault(CommandId command, int32_t sheet) const;
    void DeliverPage();

    TestScannerSetup m_Setup;
    std::vector<Fault> m_Faults;
    int32_t m_PagesTaken = 0;  // sides taken from the feeder since it was loaded
    int32_t m_Sheet = 0;       // the page being scanned
    SheetSide m_Side = SheetSide::Front;
    bool m_StackOpen = false;
};

}  // namespace Kelvane::Testing
