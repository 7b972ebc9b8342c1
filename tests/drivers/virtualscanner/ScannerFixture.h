// The virtual scanner under test, loaded through the real driver-chain library from the build's
// driver directory, with its configuration store and device file in a temporary folder of the
// test, and a recording driver linked behind it that collects what the scanner delivers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include <virtualscanner/virtualscanner_tags.h>

namespace virtualscanner {

// A folder of its own for one test, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

// What the driver behind the scanner received for one zone: the page tags sent before the start
// of data, and the data blocks after it.
struct DeliveredPage {
    std::map<int32_t, std::vector<intptr_t>> longs;  // by value index
    std::map<int32_t, RAT> rationals;
    std::vector<uint8_t> bytes;
    std::vector<size_t> blockSizes;

    // The first value of a tag; -1 when it was not sent.
    intptr_t Long(int32_t tag) const;
    // The sheet's number in the paper loaded, and in the stack.
    int32_t Sheet() const { return static_cast<int32_t>(Long(VS_PAGE_TAG_PAPER_SHEET)); }
    int32_t StackSheet() const { return static_cast<int32_t>(Long(TAG_SHEET_NUMBER)); }
    int32_t Side() const { return static_cast<int32_t>(Long(TAG_PAGE_SIDE)); }
};

struct SinkRecord {
    std::vector<DeliveredPage> pages;
    std::map<int32_t, std::vector<intptr_t>> pendingLongs;
    std::map<int32_t, RAT> pendingRationals;
    size_t answerAtBlock = 0;  // the block of a page (1 the first) answered with `answer`; 0 none
    int32_t answer = 0;
};

// A driver loaded by entry point that records what it is sent; start and end messages open and end
// its sub-drivers through the SDK's default handler.
class Sink {
public:
    Sink();
    const KelDrvHandle* Get() const { return m_Driver.Get(); }
    SinkRecord& Record() { return m_Record; }

private:
    SinkRecord m_Record;
    keldflt::LoadedDriver m_Driver;
};

// A side as (sheet, side) for comparisons: {3, 1} is the back of sheet 3.
using SideId = std::pair<int32_t, int32_t>;

// What an application's scan loop gets: start of stack, then while a page is loaded a page with one
// zone and its data, then end of stack. `failure` is the first failed start.
struct ScannedBatch {
    std::vector<DeliveredPage> pages;
    int32_t failure = 0;
    std::vector<SideId> Sides() const;
};
// That loop on the chain headed by `head`, whose last driver is `sink`.
ScannedBatch ScanChain(const KelDrvHandle* head, Sink& sink, int32_t maxPages = 1000);

class ScannerTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Loads (or loads again) the scanner, initialises it and links the sink behind it.
    void LoadScanner();
    void WriteDevices(const std::string& text) const;
    std::string DevicesPath() const { return m_Dir.File("devices.txt"); }

    const KelDrvHandle* Scanner() const { return m_Scanner->Get(); }
    intptr_t Long(int32_t tag) const;
    int32_t SetLong(int32_t tag, intptr_t value) const;
    std::string Text(int32_t tag) const;
    int32_t SetText(int32_t tag, const std::string& text) const;
    // The flat choices of an integer tag, or of a text tag.
    std::vector<intptr_t> Choices(int32_t tag) const;
    std::vector<std::string> TextChoices(int32_t tag) const;
    // KEL_DRV_PAGELOADED's result for the feeder flags.
    int32_t PageLoaded(int32_t flags = 0) const;
    // The driver's description of the detail number of a packed code.
    std::string Description(int32_t code) const;

    using Batch = ScannedBatch;
    Batch ScanBatch(int32_t maxPages = 1000) { return ScanFrom(Scanner(), maxPages); }
    // The same loop on the chain headed by `head` (the scanner, or a driver before it).
    Batch ScanFrom(const KelDrvHandle* head, int32_t maxPages = 1000) { return ScanChain(head, m_Sink, maxPages); }

    TempDir m_Dir;
    keldflt::ScopedEnv m_DriverDir{"KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR};
    keldflt::ScopedEnv m_Config{"KELVANE_CONFIG", m_Dir.File("keldflt.ini").c_str()};
    keldflt::ScopedEnv m_Devices{VS_DEVICES_ENVIRONMENT, m_Dir.File("devices.txt").c_str()};
    Sink m_Sink;
    std::optional<keldflt::LoadedDriver> m_Scanner;  // unloaded before the sink
};

// The path of the module file, for KelDrvGetInfo.
std::string ModulePath();

// The folder that KELVANE_PAGE_DUMP_DIR names, where tests write images for a person to look at;
// empty when it is not set.
std::string DumpFolder();
// Writes 8-bit pixels (`channels` 1 grey, 3 RGB, 4 RGBA; rows without padding) as a PNG file.
void WritePng(const std::string& path, int32_t width, int32_t height, int channels, const std::vector<uint8_t>& pixels);

}  // namespace virtualscanner
