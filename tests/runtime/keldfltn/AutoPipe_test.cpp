// The automatic pipe through its entries: the chains it proposes from the processing drivers of
// the build for a source of this test, the order among equal chains (with fixture modules that
// only declare rules), and its refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "RuntimeTestSupport.h"
#include <kelsdk/kel_driver_sdk.h>

namespace {

using keldflt::LoadedDriver;
using keldflt::ScopedEnv;

// A source whose page-format tags the tests set; it declares them with any value allowed.
int32_t KELAPI SourceEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    // The tags are declared before the message goes on to the default handling. Messages that do
    // not match both conditions skip this and are only passed on.
    if (msg == KEL_DRV_OPEN && param1 == 0) {
        // The starting page is RGB colour with 3 samples of 8 bits at 300 by 300; the pipes
        // expected in the tests follow from these values.
        static const intptr_t eight = 8, three = 3, rgb = 2;
        static const RAT dpi{300, 1};
        const KelTagDeclaration tags[] = {
            {TAG_BITS_PER_SAMPLE, KELTAG_SHORT, KELTAG_ANYCHOICE, "BitsPerSample", 1, &eight},
            {TAG_SAMPLES_PER_PIXEL, KELTAG_SHORT, KELTAG_ANYCHOICE, "SamplesPerPixel", 1, &three},
            {TAG_PHOTOMETRIC, KELTAG_SHORT, KELTAG_ANYCHOICE, "Photometric", 1, &rgb},
            {TAG_X_RESOLUTION, KELTAG_RATIONAL, KELTAG_ANYCHOICE, "XResolution", 1, &dpi},
            {TAG_Y_RESOLUTION, KELTAG_RATIONAL, KELTAG_ANYCHOICE, "YResolution", 1, &dpi},
        };
        // A negative code is returned at once, which leaves the default handling out; otherwise
        // the message continues below.
        if (const int32_t code = KelDrvDeclareTags(drv, tags, std::size(tags)); code < 0) return code;
    }
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

// A source without any tags: every page tag is unknown to the search.
int32_t KELAPI BareSourceEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

// Fills the list in the order given and keeps repeated tags as separate pairs, which some tests
// rely on. For example, one pair for TAG_BITS_PER_SAMPLE lands in pairs[0] and leaves count at 1.
// Callers must stay within the KEL_AUTOPIPE_MAX_TAGS pairs that a list may hold.
TAGLIST Request(std::initializer_list<std::pair<int32_t, int32_t>> pairs) {
    TAGLIST list{};
    for (const auto& [tag, value] : pairs) list.pairs[list.count++] = {tag, value};
    return list;
}

// Each test runs with a loaded source and a started pipe search. The order matters: the driver
// directory is set in the constructor, before SetUp starts the search that depends on it, and
// TearDown ends the search while the source is still loaded.
class AutoPipeTest : public ::testing::Test {
protected:
    // The default argument lets gtest create the fixture without arguments, while a derived
    // fixture can name another directory.
    explicit AutoPipeTest(const char* directory = KELVANE_TEST_DRIVER_DIR)
        : m_DriverDir("KELVANE_DRIVER_DIR", directory) {}
    void SetUp() override {
        ASSERT_EQ(m_Source.Code(), 0);
        ASSERT_EQ(KelAutoPipeInitEx(0), 0);
    }
    void TearDown() override { KelAutoPipeDone(); }

    // The pipe text for `request` from `source`, or the error code as text.
    std::string Pipe(const TAGLIST& request, const KelDrvHandle* source = nullptr) {
        // Filled with x so that an empty text after a failure must have been written by the call
        // and cannot be left over from before.
        std::memset(m_Text, 'x', sizeof m_Text);
        const int32_t code = KelAutoPipeVarn(source != nullptr ? source : m_Source.Get(), &request, m_Text);
        // A failure whose text was not emptied gets a suffix, so it no longer equals what Error()
        // gives. Each comparison with Error() therefore checks the code and the empty text
        // together.
        if (code < 0) return "error " + std::to_string(code) + (m_Text[0] == '\0' ? "" : ", text left behind");
        return m_Text;
    }

    static std::string Error(int32_t code) { return "error " + std::to_string(code); }

    ScopedEnv m_DriverDir;
    LoadedDriver m_Source{&SourceEntry};
    char m_Text[KEL_AUTOPIPE_TEXT_SIZE];
};

TEST_F(AutoPipeTest, ProposesGrayconvertWithBilevelOutputForBilevelFromColour) {
    EXPECT_EQ(Pipe(Request({{TAG_BITS_PER_SAMPLE, 1}})), "grayconvert(0x7501=1)");
    // Asking for one sample and photometric 1 as well changes nothing, since the one conversion
    // step brings all three values.
    EXPECT_EQ(Pipe(Request({{TAG_SAMPLES_PER_PIXEL, 1}, {TAG_BITS_PER_SAMPLE, 1}, {TAG_PHOTOMETRIC, 1}})),
              "grayconvert(0x7501=1)");
}

TEST_F(AutoPipeTest, AddsResampleForAResolutionAfterTheCheaperConversion) {
    // Both resolutions go into a single resample step. Tag 0x11A is the X resolution and 0x11B the
    // Y resolution, each lowered from the source's 300 to 150.
    EXPECT_EQ(Pipe(Request({{TAG_BITS_PER_SAMPLE, 1}, {TAG_X_RESOLUTION, 150}, {TAG_Y_RESOLUTION, 150}})),
              "grayconvert(0x7501=1)|resample(0x11A=150,0x11B=150)");
    // Scaling grey costs less than scaling colour, so the conversion comes first here too.
    EXPECT_EQ(Pipe(Request({{TAG_SAMPLES_PER_PIXEL, 1}, {TAG_BITS_PER_SAMPLE, 8}, {TAG_X_RESOLUTION, 200}})),
              "grayconvert(0x7501=8)|resample(0x11A=200)");
    // Asked for one sample only, bilevel is the cheapest way there.
    EXPECT_EQ(Pipe(Request({{TAG_SAMPLES_PER_PIXEL, 1}, {TAG_X_RESOLUTION, 200}})),
              "grayconvert(0x7501=1)|resample(0x11A=200)");
}

TEST_F(AutoPipeTest, SetsOnlyTheResolutionThatIsAskedFor) {
    // The X resolution is not in the request, so it is not set, and the colour format needs no
    // conversion step either.
    EXPECT_EQ(Pipe(Request({{TAG_Y_RESOLUTION, 100}})), "resample(0x11B=100)");
}

TEST_F(AutoPipeTest, AnswersAnEmptyPipeWhenTheSourceDeliversWhatIsAsked) {
    EXPECT_EQ(Pipe(Request({})), "");
    // Both values are those the source declares, 8 bits and 300, so there is nothing to convert.
    // An empty pipe is a success and differs from a request that cannot be met.
    EXPECT_EQ(Pipe(Request({{TAG_BITS_PER_SAMPLE, 8}, {TAG_X_RESOLUTION, 300}})), "");
}

TEST_F(AutoPipeTest, FollowsTheSourcesCurrentSettings) {
    // The tags are changed after the search was started and it is not started again, so the values
    // must be read from the source at the time of each request.
    ASSERT_EQ(KelTagSetLong(m_Source.Get(), TAG_SAMPLES_PER_PIXEL, 0, 1), 0);
    ASSERT_EQ(KelTagSetLong(m_Source.Get(), TAG_PHOTOMETRIC, 0, 1), 0);
    ASSERT_EQ(KelTagSetLong(m_Source.Get(), TAG_BITS_PER_SAMPLE, 0, 1), 0);
    EXPECT_EQ(Pipe(Request({{TAG_BITS_PER_SAMPLE, 1}})), "");
    EXPECT_EQ(Pipe(Request({{TAG_X_RESOLUTION, 150}})), "resample(0x11A=150)");
    // Nothing makes grey out of bilevel.
    EXPECT_EQ(Pipe(Request({{TAG_BITS_PER_SAMPLE, 8}})), Error(KEL_ERR_DRIVERNOTINPIPE));
}

TEST_F(AutoPipeTest, AnImpossibleRequestIsNotFoundWithAnEmptyText) {
    EXPECT_EQ(Pipe(Request({{TAG_BITS_PER_SAMPLE, 16}})), Error(KEL_ERR_DRIVERNOTINPIPE));
    // The pairs must all hold at once, so 1 and 8 for the same tag exclude each other, although 1
    // alone can be reached.
    EXPECT_EQ(Pipe(Request({{TAG_BITS_PER_SAMPLE, 1}, {TAG_BITS_PER_SAMPLE, 8}})), Error(KEL_ERR_DRIVERNOTINPIPE));
}

TEST_F(AutoPipeTest, ATagTheSourceDoesNotHaveMatchesOnlyAnyValue) {
    LoadedDriver bare(&BareSourceEntry);
    ASSERT_EQ(bare.Code(), 0);
    // The conversions need known colour formats; the resolution rules need known samples.
    EXPECT_EQ(Pipe(Request({{TAG_BITS_PER_SAMPLE, 1}}), bare.Get()), Error(KEL_ERR_DRIVERNOTINPIPE));
    EXPECT_EQ(Pipe(Request({{TAG_X_RESOLUTION, 150}}), bare.Get()), Error(KEL_ERR_DRIVERNOTINPIPE));
}

TEST_F(AutoPipeTest, RefusesBadArguments) {
    TAGLIST tooMany = Request({});
    // The count alone is out of range here and must be refused before any pair is read by it.
    tooMany.count = KEL_AUTOPIPE_MAX_TAGS + 1;
    EXPECT_EQ(Pipe(tooMany), Error(KEL_ERR_PARAM));
    tooMany.count = -1;
    EXPECT_EQ(Pipe(tooMany), Error(KEL_ERR_PARAM));
    // The largest allowed count, with the same pair in each place: the limit itself is accepted,
    // and a repeated tag with an equal value is no contradiction. The source already gives 8 bits,
    // so the pipe is empty.
    const TAGLIST full = [] {
        TAGLIST list{};
        list.count = KEL_AUTOPIPE_MAX_TAGS;
        for (auto& pair : list.pairs) pair = {TAG_BITS_PER_SAMPLE, 8};
        return list;
    }();
    EXPECT_EQ(Pipe(full), "");

    const TAGLIST request = Request({{TAG_BITS_PER_SAMPLE, 1}});
    EXPECT_EQ(KelAutoPipeVarn(m_Source.Get(), &request, nullptr), KEL_ERR_PARAM);
    EXPECT_EQ(KelAutoPipeVarn(m_Source.Get(), nullptr, m_Text), KEL_ERR_PARAM);
    const KelDrvHandle zeroed{};
    EXPECT_EQ(KelAutoPipeVarn(&zeroed, &request, m_Text), KEL_ERR_HANDLE);
    EXPECT_EQ(KelAutoPipeVarn(nullptr, &request, m_Text), KEL_ERR_HANDLE);
    KelDrvHandle unloaded{};
    {
        const LoadedDriver gone(&SourceEntry);
        // Copied inside the block, because the driver is unloaded at its end. What remains is a
        // record with its old values but no live driver behind it.
        unloaded = *gone.Get();
    }
    EXPECT_EQ(KelAutoPipeVarn(&unloaded, &request, m_Text), KEL_ERR_HANDLE);
}

TEST_F(AutoPipeTest, NeedsInitialisingAndStartsAgainAfterDone) {
    const TAGLIST request = Request({{TAG_BITS_PER_SAMPLE, 1}});
    KelAutoPipeDone();
    // Once ended, the search must say that it is not started and not that no chain was found.
    EXPECT_EQ(Pipe(request), Error(KEL_ERR_NOTLOADED));
    KelAutoPipeDone();  // harmless twice
    ASSERT_EQ(KelAutoPipeInitEx(0), 0);
    // Starting again without ending first is allowed, and the strict check passes for these
    // modules; the request afterwards shows that the search still works.
    ASSERT_EQ(KelAutoPipeInitEx(1), 0);  // the build's modules are all intact
    EXPECT_EQ(Pipe(request), "grayconvert(0x7501=1)");
}

// The fixture modules of this test, which declare rules and nothing else.
class AutoPipeOrderTest : public AutoPipeTest {
protected:
    AutoPipeOrderTest() : AutoPipeTest(KELVANE_TEST_AUTOPIPE_DRIVER_DIR) {}
};

TEST_F(AutoPipeOrderTest, PrefersTheShortestChainThenTheLowestRankThenTheFirstName) {
    EXPECT_EQ(Pipe(Request({{0x7300, 2}})), "bigstep()");
    EXPECT_EQ(Pipe(Request({{0x7200, 1}})), "zcheap(0x7F01=1)");
    EXPECT_EQ(Pipe(Request({{0x7100, 1}})), "tiealpha(0x7F00=1)");
    // The request names 0x7200 first, yet tiealpha, which serves 0x7100, comes first in the pipe:
    // the order of the request does not set the order of the chain.
    EXPECT_EQ(Pipe(Request({{0x7200, 1}, {0x7100, 1}})), "tiealpha(0x7F00=1)|zcheap(0x7F01=1)");
}

TEST_F(AutoPipeOrderTest, ChainsTheRulesOfOneDriver) {
    EXPECT_EQ(Pipe(Request({{0x7300, 1}})), "smallsteps()");
    // The answer here is KEL_ERR_TOOSMALL and not the code for a missing chain, and the text must
    // be empty, with no part of a pipe left in it.
    EXPECT_EQ(Pipe(Request({{0x7400, 4}})), Error(KEL_ERR_TOOSMALL));
}

TEST_F(AutoPipeOrderTest, SkipsDamagedRulesUnlessAskedToCheck) {
    EXPECT_EQ(Pipe(Request({{0x7500, 1}})), "damaged()");
    // The fixture started the search with 0, which skipped the damaged rules; the same directory
    // fails with 1.
    EXPECT_EQ(KelAutoPipeInitEx(1), KEL_ERR_FBADFMT);
    // A failed start keeps what the previous one kept.
    EXPECT_EQ(Pipe(Request({{0x7500, 1}})), "damaged()");
}

TEST(AutoPipeDirectoryTest, AMissingDirectoryHoldsNoDriversUnlessAskedToCheck) {
    // Set before any start, and without the AutoPipeTest fixture, whose SetUp would already have
    // started the search.
    ScopedEnv missing("KELVANE_DRIVER_DIR", "/nonexistent/kelvane-drivers");
    EXPECT_EQ(KelAutoPipeInitEx(1), KEL_ERR_NOTFOUND);
    ASSERT_EQ(KelAutoPipeInitEx(0), 0);
    // Loaded by its entry address, so it does not need the missing directory.
    LoadedDriver source(&SourceEntry);
    const TAGLIST request = Request({{TAG_BITS_PER_SAMPLE, 1}});
    char text[KEL_AUTOPIPE_TEXT_SIZE];
    // The search did start but has no drivers to use, so it reports that no chain was found and
    // not KEL_ERR_NOTLOADED.
    EXPECT_EQ(KelAutoPipeVarn(source.Get(), &request, text), KEL_ERR_DRIVERNOTINPIPE);
    // No fixture ends the search here, so the test does it itself and leaves nothing started for
    // the next one.
    KelAutoPipeDone();
}

}  // namespace
