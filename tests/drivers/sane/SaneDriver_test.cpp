// The SANE driver through the real driver-chain library and the real libsane, on SANE's own test
// backend. The pixels are held against
// what scanimage writes for the same settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "sane/SaneFixture.h"

namespace {

using sanetest::DeliveredPage;
using sanetest::SaneDriverTest;

// An image as scanimage writes it: PBM, PGM or PPM, 16-bit samples big-endian.
struct Pnm {
    int width = 0;
    int height = 0;
    int channels = 1;
    int bits = 8;
    // Samples in file order with rows one after another, including any padding scanimage wrote at
    // the end of each row.
    std::vector<uint8_t> bytes;
};

// Empty or broken input does not throw: the numbers come out as 0, and the caller detects a failed
// scan by the width of 0.
Pnm ReadPnm(const std::string& data) {
    std::istringstream in(data);
    // The header's numbers, past the comment lines scanimage writes between them.
    const auto number = [&in] {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
        // On a stream that has already ended the extraction stores nothing, so this initial 0 is
        // what is returned.
        int value = 0;
        in >> value;
        return value;
    };
    std::string magic;
    Pnm pnm;
    in >> magic;
    pnm.width = number();
    pnm.height = number();
    // A P4 header has no maximum value. Reading a number there would consume pixel bytes.
    const int maxValue = magic == "P4" ? 1 : number();
    // Skipping white space with std::ws here would also swallow first samples that happen to be
    // 0x20 or 0x0A.
    in.get();  // the one white-space character before the samples
    pnm.channels = magic == "P6" ? 3 : 1;
    pnm.bits = magic == "P4" ? 1 : maxValue > 255 ? 16 : 8;
    // Stream buffer iterators take the bytes raw, whereas formatted reading would drop those that
    // look like white space.
    pnm.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The swap suits a little-endian host: the file's 12 34 becomes 34 12 in memory, which reads
    // as 0x1234.
    if (pnm.bits == 16)  // to host order, as SANE delivers them
        for (size_t i = 0; i + 1 < pnm.bytes.size(); i += 2) std::swap(pnm.bytes[i], pnm.bytes[i + 1]);
    return pnm;
}

// Returns what the command writes to standard output, or an empty string when the pipe cannot be
// opened.
std::string Output(const std::string& command) {
    std::string output;
    // popen runs the command through the shell, so quotes and redirections in it take effect.
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[65536];
    // Image data contains zero bytes, so each piece is appended by its length and not as a C
    // string. A read of 0 bytes ends the loop.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    static_cast<void>(pclose(pipe));  // a failed scan shows as an empty image
    return output;
}

TEST_F(SaneDriverTest, TheTestDevicesAreConnectedAndTheFirstIsOpen) {
    int32_t count = 0;
    ASSERT_EQ(KelChoiceGetCount(Scanner(), SANE_TAG_CONNECTED_DEVICE, &count), 0);
    EXPECT_EQ(count, 2);
    // The identity is vendor, model and SANE name together; the device name tag below holds the
    // SANE name alone.
    EXPECT_EQ(Text(SANE_TAG_CONNECTED_DEVICE), "Noname frontend-tester test:0");
    EXPECT_EQ(Text(SANE_TAG_DEVICE_NAME), "test:0");
    // Chosen by its SANE name, a device is held by its identity.
    ASSERT_EQ(KelTagSetAscii(Scanner(), SANE_TAG_CONNECTED_DEVICE, "test:1"), 0);
    EXPECT_EQ(Text(SANE_TAG_CONNECTED_DEVICE), "Noname frontend-tester test:1");
    EXPECT_EQ(Text(SANE_TAG_DEVICE_NAME), "test:1");
}

// ---- Pixels against scanimage ---------------------------------------------------------------------

struct PixelCase {
    const char* name;
    // The order matters twice: the driver gets the options one by one in this sequence, and the
    // scanimage command subtracts the corner seen so far, so tl-x and tl-y must stand before br-x
    // and br-y.
    std::vector<std::pair<const char*, const char*>> options;  // SANE option, value; in this order
};

// Printed by its name: the test's name in ctest stays the same from build to build.
void PrintTo(const PixelCase& settings, std::ostream* out) { *out << settings.name; }

class SanePixels : public SaneDriverTest, public ::testing::WithParamInterface<PixelCase> {};

// Each option goes to the driver and, translated, into a scanimage command line. Both then scan
// the same test device, and the two images are compared by tags and row by row.
TEST_P(SanePixels, PagesEqualWhatScanimageWrites) {
    std::string command = "scanimage -d test:0 --format=pnm";
    // Left and top of the scan area, kept for turning the opposite corner into a size. They stay 0
    // for cases that set no corner.
    int corners[2] = {0, 0};
    for (const auto& [option, value] : GetParam().options) {
        ASSERT_EQ(SetOption(option, value), 0) << option;
        const std::string text = value;
        // scanimage takes the scan area as a corner and a size.
        static const std::map<std::string, std::string> kGeometry = {{"tl-x", "-l"}, {"tl-y", "-t"}};
        const std::string name = option;
        // In the Area case br-x 60 with tl-x 10 becomes -x 50, and br-y 50 with tl-y 20 becomes -y
        // 30.
        if (name == "br-x" || name == "br-y") {
            command += std::string(name == "br-x" ? " -x " : " -y ") +
                       std::to_string(std::stoi(text) - corners[name == "br-x" ? 0 : 1]);
        } else if (const auto geometry = kGeometry.find(name); geometry != kGeometry.end()) {
            corners[name == "tl-x" ? 0 : 1] = std::stoi(text);
            command += " " + geometry->second + " " + text;
        } else {
            // The quotes keep values with a space, such as Color pattern, in one shell argument.
            command += " --" + name + "='" + text + "'";
        }
    }
    const Pnm expected = ReadPnm(Output(command + " 2>/dev/null"));
    // A scanimage that fails or is not installed gives width 0. Stopping here names the command
    // instead of reporting differences in every later check.
    ASSERT_GT(expected.width, 0) << command;

    const auto batch = Scan();
    ASSERT_EQ(batch.failure, 0) << Description(batch.failure);
    ASSERT_EQ(batch.pages.size(), 1u);
    const DeliveredPage& page = batch.pages.front();
    EXPECT_EQ(page.Long(TAG_IMAGE_WIDTH), expected.width);
    EXPECT_EQ(page.Long(TAG_IMAGE_LENGTH), expected.height);
    EXPECT_EQ(page.Long(TAG_SAMPLES_PER_PIXEL), expected.channels);
    EXPECT_EQ(page.Long(TAG_BITS_PER_SAMPLE), expected.bits);
    // Colour is 2. Bilevel is 0, because a 1 bit is black in PBM, and grey is 1, because 0 is
    // black in PGM.
    EXPECT_EQ(page.Long(TAG_PHOTOMETRIC), expected.channels == 3 ? 2 : expected.bits == 1 ? 0 : 1);
    // scanimage keeps the padding SANE sends beyond a line's pixels; the driver's rows have none.
    const size_t height = static_cast<size_t>(expected.height);
    // The row length is taken from the data itself, separately for each side. The maximum with 1
    // only keeps an empty image from dividing by zero.
    const size_t rowBytes = page.bytes.size() / std::max<size_t>(1, height);
    const size_t stride = expected.bytes.size() / std::max<size_t>(1, height);
    // The division above drops a remainder, so this catches a page that does not consist of whole
    // rows.
    ASSERT_EQ(rowBytes * height, page.bytes.size());
    // The comparison below reads rowBytes from each expected row; a shorter stride would take it
    // into the next row and past the end in the last one.
    ASSERT_GE(stride, rowBytes);
    // The bits of a last byte beyond the row's pixels are no pixels: the driver clears them,
    // scanimage writes what the backend left there.
    const int usedBits = static_cast<int>((static_cast<size_t>(expected.width) * expected.channels * expected.bits) % 8);
    // A bilevel row of 236 pixels uses 4 bits of its last byte, which gives the mask 0xF0. With 8
    // or 16 bit samples no bits are left over and the mask is 0xFF.
    const auto lastByteMask = static_cast<uint8_t>(usedBits == 0 ? 0xFF : 0xFF << (8 - usedBits));
    // Differing rows are counted and checked once, so a wrong image gives one failure with a
    // number instead of one for every row.
    size_t differentRows = 0;
    for (size_t row = 0; row < height; ++row) {
        const auto ours = page.bytes.begin() + static_cast<std::ptrdiff_t>(row * rowBytes);
        const auto theirs = expected.bytes.begin() + static_cast<std::ptrdiff_t>(row * stride);
        // All bytes but the last are compared as they are. In the last one only scanimage's side
        // is masked, so the driver's page passes only if its own spare bits are already 0.
        const bool same = std::equal(ours, ours + static_cast<std::ptrdiff_t>(rowBytes - 1), theirs) &&
                          ours[static_cast<std::ptrdiff_t>(rowBytes - 1)] ==
                              (theirs[static_cast<std::ptrdiff_t>(rowBytes - 1)] & lastByteMask);
        differentRows += same ? 0 : 1;
    }
    EXPECT_EQ(differentRows, 0u);
    for (const size_t block : page.blockSizes) EXPECT_LE(block, 64u * 1024u);
}

// In the three-pass cases SANE sends each colour as a frame of its own, yet one page with three
// interleaved samples must come out, whatever the frame order. A hand scanner does not announce
// its number of lines, so the page length has to come from the data. The case names also become
// test names, so they may hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Settings, SanePixels,
    ::testing::Values(
        PixelCase{"Gray8Pattern", {{"test-picture", "Color pattern"}}},
        PixelCase{"Gray1Grid", {{"test-picture", "Grid"}, {"depth", "1"}, {"resolution", "75"}}},
        PixelCase{"Gray16Pattern", {{"test-picture", "Color pattern"}, {"depth", "16"}, {"resolution", "40"}}},
        PixelCase{"Color8Pattern", {{"test-picture", "Color pattern"}, {"mode", "Color"}}},
        PixelCase{"Color16Grid", {{"test-picture", "Grid"}, {"mode", "Color"}, {"depth", "16"}, {"resolution", "30"}}},
        PixelCase{"ThreePass", {{"test-picture", "Color pattern"}, {"mode", "Color"}, {"three-pass", "yes"}}},
        PixelCase{"ThreePassGbr",
                  {{"test-picture", "Color pattern"}, {"mode", "Color"}, {"three-pass", "yes"}, {"three-pass-order", "GBR"}}},
        PixelCase{"HandScanner", {{"test-picture", "Grid"}, {"hand-scanner", "yes"}, {"resolution", "30"}}},
        PixelCase{"Area", {{"test-picture", "Color pattern"}, {"mode", "Color"}, {"resolution", "100"}, {"tl-x", "10"},
                           {"tl-y", "20"}, {"br-x", "60"}, {"br-y", "50"}}},
        PixelCase{"LinesWithPadding", {{"test-picture", "Grid"}, {"ppl-loss", "7"}}},
        PixelCase{"SmallReads", {{"test-picture", "Color pattern"}, {"read-limit", "yes"}, {"read-limit-size", "333"}}}),
    [](const ::testing::TestParamInfo<PixelCase>& settings) { return std::string(settings.param.name); });

// ---- The scanner tags an application of the virtual scanner uses ---------------------------------

TEST_F(SaneDriverTest, TheScannerTagsSetTheWellKnownOptions) {
    ASSERT_EQ(KelTagSetLong(Scanner(), SANE_TAG_COLOR_MODE, 0, SANE_COLOR_RGB24), 0);
    EXPECT_EQ(Text(Tag("mode")), "Color");
    // Bilevel is not a mode of its own here: one tag value sets two options, mode Gray and depth
    // 1.
    ASSERT_EQ(KelTagSetLong(Scanner(), SANE_TAG_COLOR_MODE, 0, SANE_COLOR_BILEVEL), 0);
    EXPECT_EQ(Text(Tag("mode")), "Gray");
    EXPECT_EQ(Long("depth"), 1);
    ASSERT_EQ(KelTagSetLong(Scanner(), SANE_TAG_X_RESOLUTION, 0, 150), 0);
    RAT resolution{};
    ASSERT_EQ(KelTagGetRational(Scanner(), Tag("resolution"), 0, &resolution), 0);
    // The quotient is compared because the fraction need not be in lowest terms.
    EXPECT_EQ(resolution.numerator / resolution.denominator, 150);
    ASSERT_EQ(KelTagSetLong(Scanner(), SANE_TAG_SOURCE, 0, SANE_SOURCE_FEEDER), 0);
    EXPECT_EQ(Text(Tag("source")), "Automatic Document Feeder");
    // 40 mm across, from 10 mm in: the width stays when the left edge moves.
    ASSERT_EQ(KelTagSetLong(Scanner(), SANE_TAG_AREA_WIDTH, 0, 1575), 0);
    // The area tags count thousandths of an inch: 394 is 10.008 mm and 1575 is 40.005 mm. The
    // device has a right edge rather than a width, so moving the left edge must move br-x too.
    ASSERT_EQ(KelTagSetLong(Scanner(), SANE_TAG_AREA_LEFT, 0, 394), 0);
    RAT right{};
    ASSERT_EQ(KelTagGetRational(Scanner(), Tag("br-x"), 0, &right), 0);
    // The edge lies near 50.01 mm; the integer division cuts off the fraction.
    EXPECT_EQ(right.numerator / right.denominator, 50);
    // The feeder is selected and would go on delivering sheets, so the scan is limited to one
    // page.
    const auto batch = Scan(1);
    ASSERT_EQ(batch.pages.size(), 1u);
    // 40 / 25.4 * 150 is 236.2, cut to whole pixels.
    EXPECT_EQ(batch.pages[0].Long(TAG_IMAGE_WIDTH), 236);  // 40 mm at 150 dpi
    EXPECT_EQ(batch.pages[0].rationals.at(TAG_X_RESOLUTION).numerator, 150);
}

// ---- Options as tags ------------------------------------------------------------------------------

TEST_F(SaneDriverTest, EveryOptionTypeAndConstraintIsATagWithItsChoices) {
    EXPECT_EQ(Tag("int"), 0);  // inactive until the test options are enabled
    ASSERT_EQ(SetLong("enable-test-options", 1), 0);  // the backend reloads its options
    // The map must be taken after the reload: before it the test options are not in the list, and
    // at() would throw for them.
    const auto tags = Tags();
    int32_t flags = 0;
    ASSERT_EQ(KelChoiceGetFlags(Scanner(), tags.at("int-constraint-range"), &flags), 0);
    EXPECT_NE(flags & KELCHOICEFLAG_RANGE, 0);
    intptr_t bound = 0;
    ASSERT_EQ(KelChoiceGetLong(Scanner(), tags.at("int-constraint-range"), KELCHOICE_RANGE_STEP, &bound), 0);
    EXPECT_EQ(bound, 2);
    ASSERT_EQ(SetLong("int-constraint-range", 50), 0);
    EXPECT_EQ(Long("int-constraint-range"), 50);

    int32_t count = 0;
    ASSERT_EQ(KelChoiceGetCount(Scanner(), tags.at("int-constraint-word-list"), &count), 0);
    // A SANE word list keeps its length in its first word. That word must not be counted as a
    // choice.
    EXPECT_EQ(count, 9);
    ASSERT_EQ(SetLong("int-constraint-word-list", 256), 0);
    EXPECT_EQ(Long("int-constraint-word-list"), 256);

    // A fixed value is exact as a rational: 129.5 is 259/2.
    ASSERT_EQ(KelChoiceGetCount(Scanner(), tags.at("fixed-constraint-word-list"), &count), 0);
    EXPECT_EQ(count, 4);
    const RAT value{259, 2};
    ASSERT_EQ(KelTagSetRational(Scanner(), tags.at("fixed-constraint-word-list"), 0, &value), 0);
    RAT read{};
    ASSERT_EQ(KelTagGetRational(Scanner(), tags.at("fixed-constraint-word-list"), 0, &read), 0);
    // Multiplying crosswise accepts any equal fraction. Read back in 65536ths, 129.5 would be
    // 8486912/65536, and both sides would be 16973824.
    EXPECT_EQ(read.numerator * 2, read.denominator * 259);
    // Off the range's grid (-42.17 in steps of 2), the device's own value is read back: 1.83.
    const RAT half{3, 2};
    // 1.5 lies between the grid values -0.17 and 1.83 and is nearer to the upper one, -42.17 + 22
    // * 2.
    ASSERT_EQ(KelTagSetRational(Scanner(), tags.at("fixed-constraint-range"), 0, &half), 0);
    ASSERT_EQ(KelTagGetRational(Scanner(), tags.at("fixed-constraint-range"), 0, &read), 0);
    // SANE's fixed values are multiples of 1/65536, which cannot hold 1.83 exactly, hence the
    // tolerance.
    EXPECT_NEAR(static_cast<double>(read.numerator) / read.denominator, 1.83, 0.001);

    ASSERT_EQ(SetText("string-constraint-string-list", "Second entry"), 0);
    EXPECT_EQ(Text(tags.at("string-constraint-string-list")), "Second entry");

    // An array option: one value of several set.
    int32_t length = 0;
    ASSERT_EQ(KelTagGetLength(Scanner(), tags.at("int-constraint-array"), &length), 0);
    EXPECT_GT(length, 1);
    // SANE writes an array option as a whole, while the tag call addresses a single value by its
    // index.
    ASSERT_EQ(KelTagSetLong(Scanner(), tags.at("int-constraint-array"), 1, 77), 0);
    intptr_t second = 0;
    ASSERT_EQ(KelTagGetLong(Scanner(), tags.at("int-constraint-array"), 1, &second), 0);
    EXPECT_EQ(second, 77);

    // A button is pressed by a 1 and reads 0 again.
    ASSERT_EQ(SetLong("button", 1), 0);
    EXPECT_EQ(Long("button"), 0);
}

TEST_F(SaneDriverTest, ReadOnlyAndInactiveOptionsAreRefusedWithTheirReason) {
    ASSERT_EQ(SetLong("enable-test-options", 1), 0);
    const int32_t readOnly = SetLong("bool-soft-detect", 1);
    // The packed answer carries a general error number and a driver detail; both are compared
    // here, and the description is looked up from the same code.
    EXPECT_EQ(readOnly, KEL_PACK_ERROR(KEL_ERR_NOCHANGE, SANE_DETAIL_READ_ONLY));
    EXPECT_NE(Description(readOnly).find("read only"), std::string::npos);
    // The tag number is kept while the option is active. Once it is inactive, Tag() gives 0 and
    // the option could no longer be addressed.
    const int32_t int_tag = Tag("int");
    ASSERT_EQ(SetLong("enable-test-options", 0), 0);
    EXPECT_EQ(Tag("int"), 0);  // gone from the list
    const int32_t inactive = KelTagSetLong(Scanner(), int_tag, 0, 5);
    // An inactive option answers with another error than a read-only one: it may become settable
    // later, a read-only one does not through this call.
    EXPECT_EQ(inactive, KEL_PACK_ERROR(KEL_ERR_NOTNOW, SANE_DETAIL_INACTIVE));
    EXPECT_NE(Description(inactive).find("inactive"), std::string::npos);
}

TEST_F(SaneDriverTest, AnInexactValueReadsBackAsTheDeviceChoseIt) {
    ASSERT_EQ(SetLong("enable-test-options", 1), 0);
    ASSERT_EQ(SetLong("int-inexact", 7), 0);
    // With -A scanimage lists the options with their current values in square brackets, so the
    // expected value comes from the backend and is not written into the test.
    const std::string scanned = Output("scanimage -d test:0 --enable-test-options=yes --int-inexact=7 -A 2>/dev/null");
    const size_t at = scanned.find("--int-inexact");
    ASSERT_NE(at, std::string::npos);
    // Searching from the option's own position skips the bracketed values of options listed before
    // it.
    const size_t open = scanned.find('[', at);
    // The text strictly between the brackets: with [ at 20 and ] at 23 it is 23 - 20 - 1 = 2
    // characters long.
    EXPECT_EQ(std::to_string(Long("int-inexact")), scanned.substr(open + 1, scanned.find(']', open) - open - 1));
}

// ---- Batches, faults and cancel -------------------------------------------------------------------

TEST_F(SaneDriverTest, TheFeederEmptiesAfterTenSheetsAndTheNextBatchScansAgain) {
    ASSERT_EQ(SetText("source", "Automatic Document Feeder"), 0);
    for (int round = 0; round < 2; ++round) {
        const auto batch = Scan();
        EXPECT_EQ(batch.pages.size(), 10u);
        // The empty feeder ends the batch as a failure although all ten pages were delivered, so
        // both are checked.
        EXPECT_EQ(batch.failure, KEL_PACK_ERROR(KEL_ERR_NOPAGE, SANE_DETAIL_STATUS + 7));  // SANE_STATUS_NO_DOCS
        ASSERT_FALSE(batch.pages.empty());
        // Sheets are numbered from 1 and the count starts again with each batch; the second round
        // would otherwise end at 20.
        EXPECT_EQ(batch.pages.back().StackSheet(), 10);
    }
}

struct FaultCase {
    const char* status;
    int32_t error;
    // A part of the error's description, enough to show that the text belongs to this fault.
    const char* words;
};
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.status; }

class SaneFaults : public SaneDriverTest, public ::testing::WithParamInterface<FaultCase> {};

// Sends the scan messages one by one instead of calling Scan(), because the pause has to fall
// between starting the zone and asking for its data.
TEST_P(SaneFaults, AFailingReadIsTheTypedErrorAndTheNextScanWorks) {
    ASSERT_EQ(SetText("read-return-value", GetParam().status), 0);
    const int32_t code = [&] {
        // Each start message fills the handle that the next message is sent to.
        KelDrvHandle stack{}, page{}, zone{};
        // EXPECT is used inside the lambda because a fatal ASSERT returns without a value, and
        // this lambda returns the answer.
        EXPECT_EQ(KelDrvSend(Scanner(), KEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack)), 0);
        EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page)), 0);
        EXPECT_EQ(KelDrvSend(&page, KEL_DRV_START_ZONE, 0, reinterpret_cast<intptr_t>(&zone)), 0);
        // The test backend stops its reader thread at the failure with an asynchronous cancel,
        // which hangs the process when it strikes the thread inside malloc; the reader is given
        // the time to be done with its memory first.
        usleep(100'000);
        const int32_t answer = KelDrvSend(&zone, KEL_DRV_START_DATA, 0, 0);
        // The end messages follow in reverse order of the starts, whatever the data call answered,
        // so the stack is closed before the next scan. Their own answers are dropped; the one
        // under test is already saved.
        static_cast<void>(KelDrvSend(&zone, KEL_DRV_END_ZONE, 0, 0));
        static_cast<void>(KelDrvSend(&page, KEL_DRV_END_PAGE, 0, 0));
        static_cast<void>(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0));
        return answer;
    }();
    // Only the error number is compared, so a detail packed with it does not matter here.
    EXPECT_EQ(KelErrorNumber(code), GetParam().error);
    EXPECT_NE(Description(code).find(GetParam().words), std::string::npos) << Description(code);
    // Removes whatever the failed attempt left in the sink, so that the count of one page below is
    // that of the new scan.
    m_Sink.Record().pages.clear();
    ASSERT_EQ(SetText("read-return-value", "Default"), 0);
    const auto batch = Scan();
    EXPECT_EQ(batch.failure, 0);
    EXPECT_EQ(batch.pages.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, SaneFaults,
                         ::testing::Values(FaultCase{"SANE_STATUS_JAMMED", KEL_ERR_JAM, "jammed"},
                                           FaultCase{"SANE_STATUS_COVER_OPEN", KEL_ERR_COVER, "cover"},
                                           FaultCase{"SANE_STATUS_NO_DOCS", KEL_ERR_NOPAGE, "out of documents"},
                                           FaultCase{"SANE_STATUS_DEVICE_BUSY", KEL_ERR_BUSY, "busy"},
                                           FaultCase{"SANE_STATUS_IO_ERROR", KEL_ERR_COMM, "I/O"},
                                           FaultCase{"SANE_STATUS_ACCESS_DENIED", KEL_ERR_ACCESS, "denied"}),
                         [](const ::testing::TestParamInfo<FaultCase>& fault) {
                             // Cuts off the 12 characters of SANE_STATUS_, leaving test names such
                             // as JAMMED.
                             return std::string(fault.param.status).substr(12);
                         });

TEST_F(SaneDriverTest, ACancelInTheMiddleOfAPageLeavesTheDeviceReadyForTheNext) {
    ASSERT_EQ(SetText("test-picture", "Color pattern"), 0);
    ASSERT_EQ(SetText("mode", "Color"), 0);
    // Limiting each read to 4096 bytes makes the page arrive in many small pieces, which gives the
    // cancel a place in the middle.
    ASSERT_EQ(SetLong("read-limit", 1), 0);
    ASSERT_EQ(SetLong("read-limit-size", 4096), 0);
    const auto whole = Scan();
    ASSERT_EQ(whole.pages.size(), 1u);
    // With two blocks or fewer, an answer at the second would come at the end of the page and
    // cancel nothing.
    ASSERT_GT(whole.pages[0].blockSizes.size(), 2u);

    // The sink gives the answer set below at its second block, so exactly two blocks must have
    // arrived.
    m_Sink.Record().answerAtBlock = 2;
    m_Sink.Record().answer = KEL_PACKED(KEL_ERR_ENDZONE);  // the receiver has what it wants
    const auto cancelled = Scan();
    // The receiver ending the zone early is a normal end of the page, not a failed batch.
    EXPECT_EQ(cancelled.failure, 0);
    ASSERT_EQ(cancelled.pages.size(), 1u);
    EXPECT_EQ(cancelled.pages[0].blockSizes.size(), 2u);

    // Setting 0 turns the early answer off again; otherwise the next scan would stop at its second
    // block too.
    m_Sink.Record().answerAtBlock = 0;
    const auto after = Scan();
    ASSERT_EQ(after.pages.size(), 1u);
    // The same settings must give the first scan's bytes again: data left over from the cancelled
    // page would shift or change them.
    EXPECT_TRUE(after.pages[0].bytes == whole.pages[0].bytes);
}

}  // namespace
