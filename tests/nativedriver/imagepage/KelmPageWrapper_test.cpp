// KelmPageWrapper: ownership of the native page, tags, Store and SetBufferData, against the
// recording fake where the call order is the point and against the real library otherwise.
#include "imagepage/KelmPageWrapper.h"

#include "support/FakeKelmdln.h"
#include "ImagePageTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace Kelvane {
namespace {

using ::testing::_;
using Testing::EmptyPage;
using Testing::ExpectError;
using Testing::ExpectNativeError;
using Testing::FakeKelmdln;
using ::testing::InSequence;
using ::testing::NiceMock;
using Testing::PackedRows;
using ::testing::Return;
using Testing::StoredPage;

// Fills the buffer with 1, 2, 3 and so on, so that a row stored at the wrong place or in the wrong
// order changes the comparison. The values are bytes and wrap to 0 after 255; the longest buffer
// asked for here is 120, so each byte in it is distinct.
std::vector<uint8_t> Counting(size_t count, uint8_t first = 1) {
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST(KelmPageWrapper, ANewPageIsEmptyWithWidthZero) {
    NiceMock<FakeKelmdln> fake;
    {
        // The sequence applies to expectations created while this object lives, not to the calls.
        // The block can therefore close before the page is made, and the order is still enforced.
        InSequence order;
        EXPECT_CALL(fake, KelmPageNew(_));
        EXPECT_CALL(fake, KelmPageSet(_, 256, 0));
    }
    const KelmPageWrapper page;
    EXPECT_NE(page.KelmPageHandle(), 0);
    EXPECT_EQ(page.Width(), 0);
    EXPECT_EQ(page.Height(), 0);
}

TEST(KelmPageWrapper, InitialisationRunsOnceWhenPagesAreMadeFromSeveralThreads) {
    NiceMock<FakeKelmdln> fake;
    // At most one rather than exactly one: an earlier test in the same process may already have
    // made a page, and then no call is due here.
    EXPECT_CALL(fake, KelmInitialize()).Times(::testing::AtMost(1));
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            const KelmPageWrapper page;
            // Threads only count their successes; the check itself is made once on the main
            // thread. The counter is atomic because eight threads may increment it together.
            if (page.KelmPageHandle() != 0) ++made;
        });
    }
    // Joining comes before the read of the counter, and also before the locals that the lambdas
    // hold by reference go out of scope.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(made.load(), 8);
}

// When the constructor throws, the caller has no object left to release, so the page already made
// must be given back before the exception leaves.
TEST(KelmPageWrapper, AFailureAfterKelmPageNewFreesThePage) {
    NiceMock<FakeKelmdln> fake;
    int32_t made = 0;
    // Makes a real page and remembers its number, so that the free further down can be checked
    // against this very page.
    EXPECT_CALL(fake, KelmPageNew(_)).WillOnce([&](int32_t* page) {
        const int32_t code = fake.Real().KelmPageNew(page);
        made = *page;
        return code;
    });
    // Returns the error without reaching the library, which puts the failure right after the page
    // has come into being.
    EXPECT_CALL(fake, KelmPageSet(_, 256, 0)).WillOnce(Return(KEL_ERR_NOMEM));
    EXPECT_CALL(fake, KelmPageFree(_)).WillOnce([&](int32_t page) {
        EXPECT_EQ(page, made);
        return fake.Real().KelmPageFree(page);
    });
    ExpectNativeError([] { KelmPageWrapper page; }, KEL_ERR_NOMEM);
}

TEST(KelmPageWrapper, AFailingFreeStillReleasesTheDefaultSettingsAndIsReportedAfterwards) {
    NiceMock<FakeKelmdln> fake;
    KelmPageWrapper page;
    // Asking with null makes the page create its default settings, which it then owns. Both
    // handles are read now because Release clears the page handle.
    const int32_t settings = page.CheckSettings(nullptr).SettingsHandle();
    const int32_t handle = page.KelmPageHandle();
    // The page is really freed and only the answer is falsified, so the wrapper sees a failure
    // while the library keeps no leftover page.
    EXPECT_CALL(fake, KelmPageFree(handle)).WillOnce([&](int32_t freed) {
        EXPECT_EQ(fake.Real().KelmPageFree(freed), 0);
        return KEL_ERR_HANDLE;
    });
    // This call is due although the page's free reports an error: the error may be thrown only
    // once the settings are gone too.
    EXPECT_CALL(fake, KelmSettingsFree(settings));
    ExpectNativeError([&] { page.Release(); }, KEL_ERR_HANDLE);
    EXPECT_EQ(page.KelmPageHandle(), 0);
    ::testing::Mock::VerifyAndClearExpectations(&fake);
    // These zero counts hold until the fake is destroyed. It was declared before the page and so
    // outlives it, which means the page's destructor is covered as well as the second Release.
    EXPECT_CALL(fake, KelmPageFree(_)).Times(0);
    EXPECT_CALL(fake, KelmSettingsFree(_)).Times(0);
    page.Release();  // nothing left
}

TEST(KelmPageWrapper, AdoptionMakesNoCallAndDetachKeepsThePageAlive) {
    int32_t handle = 0;
    // Made directly, outside any wrapper, so nothing but the test owns the handle until one adopts
    // it.
    ASSERT_EQ(KelmPageNew(&handle), 0);
    {
        NiceMock<FakeKelmdln> fake;
        EXPECT_CALL(fake, KelmPageFree(_)).Times(0);
        KelmPageWrapper adopted(handle);
        EXPECT_EQ(adopted.KelmPageHandle(), handle);
        // Detach sets the handle to 0, and the destructor at the end of this block then has
        // nothing to free.
        adopted.Detach();
        EXPECT_EQ(adopted.KelmPageHandle(), 0);
    }
    {
        NiceMock<FakeKelmdln> fake;
        // Met by the owner's destructor at the end of the block, which runs before the fake checks
        // its expectations.
        EXPECT_CALL(fake, KelmPageFree(handle));
        KelmPageWrapper owner(handle);
        EXPECT_EQ(owner.Width(), 0);  // still alive after the detached wrapper went
    }
    EXPECT_EQ(KelmPageFree(handle), KEL_ERR_HANDLE);  // freed exactly once, by the owner
}

TEST(KelmPageWrapper, SetTagWritesOnly32BitTags) {
    NiceMock<FakeKelmdln> fake;
    KelmPageWrapper page;
    // Set only after the page exists, because the constructor itself writes tag 256 and would
    // break the zero count. The three refusals below must happen before any native call.
    EXPECT_CALL(fake, KelmPageSet(_, _, _)).Times(0);
    ExpectError<ArgumentNullError>([&] { page.SetTag(nullptr); }, "tag");
    const Tag<Rational> rational(TagId(282), Rational(300, 1));
    EXPECT_THROW(page.SetTag(&rational), KelInvalidTypeException);
    // The type is right but there is no value, so this gives an argument error and not the invalid
    // type error of the rational tag.
    const Tag<int32_t> empty(TagId(256));
    EXPECT_THROW(page.SetTag(&empty), ArgumentError);
    ::testing::Mock::VerifyAndClearExpectations(&fake);

    EXPECT_CALL(fake, KelmPageSet(page.KelmPageHandle(), 256, 17));
    const Tag<int32_t> width(TagId(256), 17);
    page.SetTag(&width);
    EXPECT_EQ(page.GetTag(TagId(256))->Value().has_value(), true);
    EXPECT_EQ(page.GetTag(TagId(256))->ValueAsInt32(0), 17);
}

TEST(KelmPageWrapper, GetTagReadsEveryTagAs32BitsAndRefusesIdZero) {
    KelmPageWrapper page;
    // Id 0 is turned down with the wrapper's own argument error, whereas the unknown id 9999 at
    // the end comes back with the library's error code.
    ExpectError<ArgumentError>([&] { (void)page.GetTag(TagId(0)); }, "TagId cannot be 0.");
    page.SetXResolution(Rational(300, 1));
    const auto tag = page.GetTag(TagId(282));
    EXPECT_EQ(tag->TagId(), TagId(282));
    // The packed form holds the numerator in the low 16 bits and the denominator in the high 16:
    // 300 is 0x012C and 1 is 0x0001, giving 0x0001012C.
    EXPECT_EQ(tag->ValueAsInt32(0), 0x0001012C);
    EXPECT_EQ(page.XResolution(), Rational(300, 1));
    ExpectNativeError([&] { (void)page.GetTag(TagId(9999)); }, KEL_ERR_BADTAG);
}

TEST(KelmPageWrapper, ResolutionsArePackedAndRefuseWhatThePackedFormCannotHold) {
    KelmPageWrapper page;
    page.SetYResolution(Rational(254, 2));
    EXPECT_EQ(page.YResolution(), Rational(254, 2));
    // 70000 does not fit in 16 bits as numerator or as denominator, a negative numerator is
    // refused, and a zero denominator is refused although its bits would fit.
    for (const Rational bad : {Rational(70000, 1), Rational(-1, 2), Rational(1, 0), Rational(1, 70000)}) {
        ExpectError<ArgumentError>([&] { page.SetYResolution(bad); }, "value");
    }
    // A refused value must leave the resolution set earlier untouched.
    EXPECT_EQ(page.YResolution(), Rational(254, 2));
}

TEST(KelmPageWrapper, StoreChecksItsArgumentsInOrder) {
    KelmPageWrapper page;
    // Six bytes are exactly one row once the page is 2 pixels wide with 3 samples of 8 bits. Each
    // setter below removes one obstacle, so the next check in line is the one that answers.
    const std::vector<uint8_t> row = Counting(6);
    ExpectError<ArgumentNullError>([&] { page.Store({}); }, "buffer");
    ExpectError<ArgumentError>([&] { page.Store(row); }, "Page width is incorrect.");
    page.SetWidth(2);
    ExpectError<ArgumentError>([&] { page.Store(row); }, "Incorrect sample per pixel.");
    page.SetSamplesPerPixel(3);
    ExpectError<ArgumentError>([&] { page.Store(row); }, "Incorrect bits per sample.");
    page.SetBitsPerSample(8);
    page.SetPhotometric(KelPhotometric::Rgb);
    page.Store(row);
    EXPECT_EQ(page.Height(), 1);
    // The same valid row is refused the second time because the page now has content; the
    // comparison after it shows that the first row survived.
    ExpectError<InvalidOperationError>([&] { page.Store(row); },
                                       "The Store method can be called only on an empty KelImage.");
    EXPECT_EQ(PackedRows(page), row);
}

TEST(KelmPageWrapper, StoreHandsOverTheWholeBufferEndsAndWritesTheFormatBack) {
    NiceMock<FakeKelmdln> fake;
    auto page = EmptyPage(ColorFormat::Gray8White1, 4);
    const std::vector<uint8_t> rows = Counting(12);
    const int32_t handle = page->KelmPageHandle();
    {
        InSequence order;
        // Matching on the pointer proves that the caller's buffer itself is handed over, not a
        // copy. Its 12 bytes at 4 bytes a row give the height of 3 expected below.
        EXPECT_CALL(fake, KelmPageStoreHuge(handle, rows.data(), 12));
        EXPECT_CALL(fake, KelmPageEnd(handle));
        // Bits per sample, samples per pixel and photometric are written again once the page has
        // been ended; the sequence fails if they come earlier.
        EXPECT_CALL(fake, KelmPageSet(handle, 258, 8));
        EXPECT_CALL(fake, KelmPageSet(handle, 277, 1));
        EXPECT_CALL(fake, KelmPageSet(handle, 262, 1));
    }
    page->Store(rows);
    EXPECT_EQ(page->Height(), 3);
    EXPECT_EQ(page->PageColorFormat(), ColorFormat::Gray8White1);
}

TEST(KelmPageWrapper, SetBufferDataStoresForwardRowsInOneCall) {
    NiceMock<FakeKelmdln> fake;
    auto page = EmptyPage(ColorFormat::Gray8White1, 40);
    const std::vector<uint8_t> rows = Counting(120);
    {
        InSequence order;
        // The stride of 40 equals the row length, so the rows lie without gaps and 40 * 3 = 120
        // bytes can go in a single call.
        EXPECT_CALL(fake, KelmPageStoreHuge(page->KelmPageHandle(), rows.data(), 120));
        EXPECT_CALL(fake, KelmPageEnd(page->KelmPageHandle()));
    }
    page->SetBufferData(rows.data(), 40, 3);
    EXPECT_EQ(PackedRows(*page), rows);
}

TEST(KelmPageWrapper, SetBufferDataStoresBackwardRowsOneByOne) {
    NiceMock<FakeKelmdln> fake;
    auto page = EmptyPage(ColorFormat::Gray8White1, 40);
    const std::vector<uint8_t> memory = Counting(120);
    const uint8_t* firstRow = memory.data() + 80;  // the top row is last in memory
    {
        InSequence order;
        // With a negative stride the pointer names the top row and each next row lies 40 bytes
        // lower: offsets 80, 40, then 0. One block call would store them upside down, hence a call
        // for each row and a single end after the last.
        EXPECT_CALL(fake, KelmPageStore(_, firstRow, 40u));
        EXPECT_CALL(fake, KelmPageStore(_, firstRow - 40, 40u));
        EXPECT_CALL(fake, KelmPageStore(_, firstRow - 80, 40u));
        EXPECT_CALL(fake, KelmPageEnd(_));
    }
    page->SetBufferData(firstRow, -40, 3);
    // Rebuilds the picture from the top down: bytes 81 to 120, then 41 to 80, then 1 to 40.
    std::vector<uint8_t> expected(memory.begin() + 80, memory.end());
    expected.insert(expected.end(), memory.begin() + 40, memory.begin() + 80);
    expected.insert(expected.end(), memory.begin(), memory.begin() + 40);
    EXPECT_EQ(PackedRows(*page), expected);
}

// A 24-bit page of width 5 in rows of 16 bytes: 15 bytes of pixels and one of padding.
class PaddedRows : public ::testing::TestWithParam<bool> {};

TEST_P(PaddedRows, ComeOutStraightInBothDirections) {
    const bool backwards = GetParam();
    constexpr int32_t kStride = 16;
    constexpr int32_t kRow = 15;
    constexpr int32_t kHeight = 3;
    std::vector<uint8_t> memory(kStride * kHeight, 0xEE);  // padding marked
    std::vector<uint8_t> expected;
    for (int32_t y = 0; y < kHeight; ++y) {
        // Places picture row y in memory. Backwards, row 0 goes to slot 2 at byte 32 and row 2 to
        // slot 0, so both directions must yield the same expected rows.
        const int32_t slot = backwards ? kHeight - 1 - y : y;
        for (int32_t x = 0; x < kRow; ++x) {
            // Runs from 0 to 46 without repeats and never equals the padding mark 0xEE, so a
            // padding byte that slips into a row is noticed.
            const auto value = static_cast<uint8_t>(16 * y + x);
            memory[static_cast<size_t>(slot * kStride + x)] = value;
            expected.push_back(value);
        }
    }
    auto page = EmptyPage(ColorFormat::Rgb, 5);
    if (backwards) {
        // Points at the last slot, byte 32, where the top row lies; the negative stride then walks
        // down to the start of the buffer.
        page->SetBufferData(memory.data() + (kHeight - 1) * kStride, -kStride, kHeight);
    } else {
        page->SetBufferData(memory.data(), kStride, kHeight);
    }
    EXPECT_EQ(page->Height(), kHeight);
    EXPECT_EQ(PackedRows(*page), expected);
}

INSTANTIATE_TEST_SUITE_P(Directions, PaddedRows, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Backwards" : "Forwards"; });

// One refused call: stride and height are passed on unchanged, and the name becomes the test's
// suffix.
struct BadBufferData {
    const char* name;
    int32_t stride;
    int32_t height;
    bool nullBuffer;
};

class SetBufferDataRefuses : public ::testing::TestWithParam<BadBufferData> {};

TEST_P(SetBufferDataRefuses, BeforeStoringAnything) {
    NiceMock<FakeKelmdln> fake;
    auto page = EmptyPage(ColorFormat::Gray8White1, 40);
    EXPECT_CALL(fake, KelmPageStore(_, _, _)).Times(0);
    EXPECT_CALL(fake, KelmPageStoreHuge(_, _, _)).Times(0);
    EXPECT_CALL(fake, KelmPageStoreRows(_, _, _, _)).Times(0);
    EXPECT_CALL(fake, KelmPageEnd(_)).Times(0);
    // Far smaller than most of the cases claim, so the arguments must be refused before any pixel
    // is read.
    const std::vector<uint8_t> memory(64);
    const BadBufferData& bad = GetParam();
    EXPECT_THROW(page->SetBufferData(bad.nullBuffer ? nullptr : memory.data(), bad.stride, bad.height), ArgumentError);
    EXPECT_EQ(page->Height(), 0);
}

// A row of this page takes 40 bytes, so 39 is too short in either direction. The totals need
// 64-bit arithmetic: 65536 * 32768 is 2147483648, one above the int32 limit; 65536 * 65536 would
// wrap to 0 and INT32_MAX * 2 to -2, both of which would slip past a plain upper limit.
INSTANTIATE_TEST_SUITE_P(Cases, SetBufferDataRefuses,
                         ::testing::Values(BadBufferData{"NullBuffer", 40, 1, true},
                                           BadBufferData{"NegativeHeight", 40, -1, false},
                                           BadBufferData{"StrideShorterThanARow", 39, 1, false},
                                           BadBufferData{"BackwardStrideShorterThanARow", -39, 1, false},
                                           BadBufferData{"TotalAboveInt32Max", 65536, 32768, false},
                                           BadBufferData{"TotalThatWrapsIn32Bits", 65536, 65536, false},
                                           BadBufferData{"LargestStrideTwice", INT32_MAX, 2, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(KelmPageWrapper, SetBufferDataRefusesBackwardRowsLongerThan32767Bytes) {
    NiceMock<FakeKelmdln> fake;
    auto page = EmptyPage(ColorFormat::Gray8White1, 40);
    EXPECT_CALL(fake, KelmPageStore(_, _, _)).Times(0);
    const std::vector<uint8_t> memory(64);
    // The length that counts is the stride, not the 40 bytes of pixels. -32768 is the first value
    // past the limit, and INT32_MIN has no positive counterpart in 32 bits, so it cannot simply be
    // negated.
    for (const int32_t stride : {-40000, -32768, INT32_MIN}) {
        ExpectError<KelException>([&] { page->SetBufferData(memory.data(), stride, 1); },
                                  "The image has dimension greater than 32K pixels.");
    }
}

TEST(KelmPageWrapper, CheckSettingsGivesTheCallersSettingsOrOneKeptDefault) {
    KelmPageWrapper page;
    KelmSettings mine;
    // Addresses are compared because the caller's own object must come back, not a copy of it.
    EXPECT_EQ(&page.CheckSettings(&mine), &mine);
    KelmSettings& defaults = page.CheckSettings(nullptr);
    // A change made to the default stays visible in later calls with null, since the page keeps
    // that one object.
    defaults.SetInvert(true);
    EXPECT_EQ(&page.CheckSettings(nullptr), &defaults);
    EXPECT_TRUE(page.CheckSettings(nullptr).Invert());
}

struct BadHandle {
    const char* name;
    int32_t handle;
};

class ForgedPageHandles : public ::testing::TestWithParam<BadHandle> {};

TEST_P(ForgedPageHandles, AnswerHandleErrors) {
    // Adopting does not check the handle; a bad one shows up at the first native call.
    KelmPageWrapper page(GetParam().handle);
    ExpectNativeError([&] { (void)page.Width(); }, KEL_ERR_HANDLE);
    ExpectNativeError([&] { page.SetWidth(3); }, KEL_ERR_HANDLE);
    ExpectNativeError([&] { (void)page.GetTag(TagId(258)); }, KEL_ERR_HANDLE);
    // Release clears the handle even when the free fails, so the destructor does not try the bad
    // handle again.
    ExpectNativeError([&] { page.Release(); }, KEL_ERR_HANDLE);
}

TEST(KelmPageWrapper, AFreedHandleAnswersHandleErrors) {
    int32_t handle = 0;
    ASSERT_EQ(KelmPageNew(&handle), 0);
    ASSERT_EQ(KelmPageFree(handle), 0);
    // No page is made between the free and this adoption, so the number cannot have passed to a
    // new page.
    KelmPageWrapper page(handle);
    ExpectNativeError([&] { (void)page.Height(); }, KEL_ERR_HANDLE);
    ExpectNativeError([&] { page.Release(); }, KEL_ERR_HANDLE);
}

// Besides invented numbers, the handles named after other kinds of object must also be refused
// wherever a page is wanted.
INSTANTIATE_TEST_SUITE_P(Cases, ForgedPageHandles,
                         ::testing::Values(BadHandle{"Forged", 12345}, BadHandle{"Negative", -7},
                                           BadHandle{"OfTheSettingsKind", 0x20000001},
                                           BadHandle{"OfThePaletteKind", 0x40000001}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace Kelvane
