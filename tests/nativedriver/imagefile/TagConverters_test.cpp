// The tag converters: the native calls each conversion makes (against the recording fake) and
// values going both ways through the real runtime's tag lists.
#include "imagefile/TagConverters.h"

#include "core/Exceptions.h"
#include "core/Tag.h"
#include "imagefile/KelIFEnvironment.h"
#include "native/KeltiffnNative.h"
#include "support/FakeKelDflt.h"
#include "support/FakeKeltiffn.h"
#include "support/TempFolder.h"

#include <tiffio.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace Kelvane::Drivers {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SetArgPointee;

// Checks the conversion between framework tags and native tags in both directions. The tests on
// the fake fixture pin the type, count and order of the native calls; there kTag and kList are
// only handle numbers for the mocks to match on. The round-trip and file tests below set up no
// fakes: they store values in the tag list of a document, or open a page of a file, and read the
// tags back. NativeTagToITag turns a handle into a framework tag or null; ITagToNativeTag stores a
// framework tag into a list and returns the handle it used.
constexpr KeltTagRef kTag = 40;
constexpr KeltListRef kList = 41;

// The mocks are members, so each test starts with fresh ones and no left-over expectation.
// NiceMock lets calls without an expectation pass silently, which is why a test names only the
// native calls it cares about.
class TagConverterFakeTest : public ::testing::Test {
protected:
    // A native tag `kTag` with id 700, `type`, `count` and `flags`.
    void NativeTag(int32_t type, int32_t count, int32_t flags = KELT_FLAG_WRITE) {
        // ON_CALL sets an answer without demanding the call. A later ON_CALL for the same
        // arguments wins, so a test may call NativeTag again to turn the same handle into a
        // different tag.
        ON_CALL(tiffn, KeltTagGetType(kTag, _)).WillByDefault(DoAll(SetArgPointee<1>(type), Return(0)));
        ON_CALL(tiffn, KeltTagGetCount(kTag, _)).WillByDefault(DoAll(SetArgPointee<1>(count), Return(0)));
        // Unicode texts have a count query of their own; both queries give the same count, so a
        // test does not depend on which one the converter asks.
        ON_CALL(tiffn, KeltTagUnicodeGetCount(kTag, _)).WillByDefault(DoAll(SetArgPointee<1>(count), Return(0)));
        ON_CALL(tiffn, KeltTagGetFlags(kTag, _)).WillByDefault(DoAll(SetArgPointee<1>(flags), Return(0)));
        ON_CALL(tiffn, KeltTagGetTag(kTag, _)).WillByDefault(DoAll(SetArgPointee<1>(700), Return(0)));
    }

    NiceMock<Testing::FakeKelDflt> dflt;
    NiceMock<Testing::FakeKeltiffn> tiffn;
};

TEST_F(TagConverterFakeTest, ALongTagReadsAsTagIntInOrder) {
    NativeTag(KELT_LONG, 3);
    // Counts are in elements, not bytes: 3 values of KELT_LONG need a block of 12 bytes, and the
    // mock reports 3 as read.
    EXPECT_CALL(tiffn, KeltTagGetData(kTag, 0, KELT_LONG, 3, _))
        .WillOnce([](KeltTagRef, int32_t, int32_t, int32_t, void* data) {
            const int32_t values[] = {7, 8, 9};
            std::memcpy(data, values, sizeof values);
            return 3;
        });
    // The cast gives null for a tag of another element type, so the ASSERT below checks the kind
    // of tag as well as its presence.
    const auto tag = std::dynamic_pointer_cast<TagInt>(NativeTagToITag(kTag, TagVariant::Document));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->TagId(), TagId(700));
    EXPECT_EQ(tag->TypedValues(), (std::vector<int32_t>{7, 8, 9}));
}

TEST_F(TagConverterFakeTest, AnAsciiTagIsReadIntoABlockWithAZeroAfterItsCount) {
    NativeTag(KELT_ASCII, 5);
    // The mock fills exactly the 5 bytes it was asked for. The third is a zero, so the text ends
    // after "ab" and the "cd" behind it is dropped.
    EXPECT_CALL(tiffn, KeltTagGetData(kTag, 0, KELT_ASCII, 5, _))
        .WillOnce([](KeltTagRef, int32_t, int32_t, int32_t, void* data) {
            std::memcpy(data, "ab\0cd", 5);
            return 5;
        });
    const auto tag = std::dynamic_pointer_cast<TagString>(NativeTagToITag(kTag, TagVariant::Environment));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->TypedValue(), "ab");
}

TEST_F(TagConverterFakeTest, AUnicodeFlaggedTextIsReadAsUtf16TypedByVariant) {
    // The count of 2 is in UTF-16 units, which take 4 bytes. In UTF-8 the value grows to 3 bytes:
    // U+00FC becomes C3 BC and x stays one byte.
    NativeTag(KELT_ASCII, 2, KELT_FLAG_UNICODE);
    const auto fill = [](KeltTagRef, int32_t, int32_t, int32_t, void* data) {
        const char16_t text[] = {u'\u00FC', u'x'};
        std::memcpy(data, text, sizeof text);
        return 2;
    };
    EXPECT_CALL(tiffn, KeltTagGetData(kTag, 0, KELT_UNICODE, 2, _)).WillOnce(fill);
    EXPECT_EQ(std::any_cast<std::string>(NativeTagToITag(kTag, TagVariant::Document)->Value()), "\xC3\xBCx");
    // The environment variant asks with KELT_ASCII even for a tag flagged as Unicode, yet it is
    // handed the same UTF-16 units and must decode them alike. The flag, not the requested type,
    // tells how to read the block.
    EXPECT_CALL(tiffn, KeltTagGetData(kTag, 0, KELT_ASCII, 2, _)).WillOnce(fill);
    EXPECT_EQ(std::any_cast<std::string>(NativeTagToITag(kTag, TagVariant::Environment)->Value()), "\xC3\xBCx");
}

// Types without a reading give null instead of an exception, and no data call is made for them.
// KELT_UNICODE is a type that data may be requested in, but as the type of the tag itself it reads
// as none.
class UnreadableTag : public TagConverterFakeTest, public ::testing::WithParamInterface<int32_t> {};
TEST_P(UnreadableTag, ReadsAsNone) {
    NativeTag(GetParam(), 1);
    EXPECT_CALL(tiffn, KeltTagGetData(_, _, _, _, _)).Times(0);
    EXPECT_EQ(NativeTagToITag(kTag, TagVariant::Document), nullptr);
}
INSTANTIATE_TEST_SUITE_P(Types, UnreadableTag, ::testing::Values(KELT_TAGORLIST, KELT_UNICODE, 0, 99));

TEST_F(TagConverterFakeTest, NoHandleAndAFailingTypeQueryReadAsNone) {
    EXPECT_EQ(NativeTagToITag(0, TagVariant::Document), nullptr);
    EXPECT_EQ(NativeTagToITag(-3, TagVariant::Document), nullptr);
    // The error code of a failed type query is not raised; the caller just gets null. A bad count,
    // by contrast, throws.
    EXPECT_CALL(tiffn, KeltTagGetType(kTag, _)).WillOnce(Return(KEL_ERR_HANDLE));
    EXPECT_EQ(NativeTagToITag(kTag, TagVariant::Document), nullptr);
}

TEST_F(TagConverterFakeTest, ARationalReadsItsFirstPairAndCountZeroReadsNoValue) {
    NativeTag(KELT_RATIONAL, 2);
    // Two rationals are requested, so the block must take four int32 values even though only 300/1
    // is kept and 5/7 is dropped.
    EXPECT_CALL(tiffn, KeltTagGetData(kTag, 0, KELT_RATIONAL, 2, _))
        .WillOnce([](KeltTagRef, int32_t, int32_t, int32_t, void* data) {
            const int32_t pairs[] = {300, 1, 5, 7};
            std::memcpy(data, pairs, sizeof pairs);
            return 2;
        });
    auto tag = std::dynamic_pointer_cast<Tag<Rational>>(NativeTagToITag(kTag, TagVariant::Document));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->TypedValues(), (std::vector<Rational>{Rational(300, 1)}));

    NativeTag(KELT_RATIONAL, 0);
    // With a count of 0 the data call is still made, and the result is a rational tag of length 0.
    // A tag without a value is thus different from an unreadable one, which is null.
    EXPECT_CALL(tiffn, KeltTagGetData(kTag, 0, KELT_RATIONAL, 0, _)).WillOnce(Return(0));
    tag = std::dynamic_pointer_cast<Tag<Rational>>(NativeTagToITag(kTag, TagVariant::Document));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->Length(), 0u);
}

TEST_F(TagConverterFakeTest, ACountPastTheLimitIsRefusedBeforeAnyBlock) {
    // One past the limit is the smallest count that must be refused. The Times(0) below stays in
    // force for the negative count as well, so neither case may reach the data call.
    NativeTag(KELT_LONG, KELT_MAX_COUNT + 1);
    EXPECT_CALL(tiffn, KeltTagGetData(_, _, _, _, _)).Times(0);
    EXPECT_THROW(NativeTagToITag(kTag, TagVariant::Document), KelException);
    NativeTag(KELT_BYTE, -5);
    EXPECT_THROW(NativeTagToITag(kTag, TagVariant::Document), KelException);
}

TEST_F(TagConverterFakeTest, TheDocumentVariantReadsDiskTagsThroughThePage) {
    NativeTag(KELT_BYTE, 4, KELT_FLAG_DISK);
    EXPECT_CALL(tiffn, KeltTagGetData(_, _, _, _, _)).Times(0);
    // 55 is the page handed in as the third argument of NativeTagToITag. A tag flagged
    // KELT_FLAG_DISK is fetched with the page's own data function, which takes that page ahead of
    // the tag.
    EXPECT_CALL(tiffn, KelIFPageGetData(55, kTag, 0, KELT_BYTE, 4, _))
        .WillOnce([](KelIFPageRef, KeltTagRef, int32_t, int32_t, int32_t, void* data) {
            std::memcpy(data, "\x01\x02\x03\x04", 4);
            return 4;
        });
    const auto tag = std::dynamic_pointer_cast<Tag<uint8_t>>(NativeTagToITag(kTag, TagVariant::Document, 55));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->TypedValues(), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(TagConverterFakeTest, StoringIntoAnExistingTagEmptiesItThenWritesTheFrameworkType) {
    EXPECT_CALL(tiffn, KeltListFind(kList, 700)).WillOnce(Return(kTag));
    {
        // The order matters: the count goes to 0 before the new data is written, so that no
        // element of a longer old value is left behind.
        InSequence order;
        EXPECT_CALL(tiffn, KeltTagSetCount(kTag, 0));
        EXPECT_CALL(tiffn, KeltTagSetData(kTag, 0, KELT_SHORT, 2, _))
            .WillOnce([](KeltTagRef, int32_t, int32_t, int32_t, const void* data) {
                int16_t values[2];
                std::memcpy(values, data, sizeof values);
                EXPECT_EQ(values[0], 3);
                EXPECT_EQ(values[1], -4);
                return 0;
            });
    }
    // The result is the handle that the lookup found; an existing tag is reused, not replaced by a
    // new one.
    EXPECT_EQ(ITagToNativeTag(kList, Tag<int16_t>(TagId(700), std::vector<int16_t>{3, -4}), TagVariant::Document),
              kTag);
}

TEST_F(TagConverterFakeTest, AMissingTagIsCreatedAndInsertedTextAsZeroTerminatedCountZero) {
    {
        InSequence order;
        // A lookup result of 0 means the list has no such tag. The new tag is inserted into the
        // list first and gets its data only afterwards.
        EXPECT_CALL(tiffn, KeltListFind(kList, 701)).WillOnce(Return(0));
        EXPECT_CALL(tiffn, KeltTagNew(701, KELT_ASCII, KELT_FLAG_WRITE)).WillOnce(Return(kTag));
        EXPECT_CALL(tiffn, KeltListInsert(kList, kTag));
        // Text is passed with a count of 0, and its length comes from the terminating zero. The
        // data must therefore end in one, which EXPECT_STREQ relies on too.
        EXPECT_CALL(tiffn, KeltTagSetData(kTag, 0, KELT_ASCII, 0, _))
            .WillOnce([](KeltTagRef, int32_t, int32_t, int32_t, const void* data) {
                EXPECT_STREQ(static_cast<const char*>(data), "scan");
                return 0;
            });
    }
    ITagToNativeTag(kList, TagString(TagId(701), "scan"), TagVariant::Environment);
}

TEST_F(TagConverterFakeTest, TheDocumentVariantStoresTextIntoAUtf16TagAsUnicode) {
    ON_CALL(tiffn, KeltListFind(kList, 702)).WillByDefault(Return(kTag));
    // The tag already in the list carries the Unicode flag, so the UTF-8 bytes C3 BC must arrive
    // as the single unit 00FC followed by a zero unit. Here too the count of 0 leaves the length
    // to the terminator.
    NativeTag(KELT_ASCII, 0, KELT_FLAG_UNICODE);
    EXPECT_CALL(tiffn, KeltTagSetData(kTag, 0, KELT_UNICODE, 0, _))
        .WillOnce([](KeltTagRef, int32_t, int32_t, int32_t, const void* data) {
            EXPECT_EQ(std::u16string(static_cast<const char16_t*>(data)), u"\u00FC");
            return 0;
        });
    ITagToNativeTag(kList, TagString(TagId(702), "\xC3\xBC"), TagVariant::Document);
}

TEST_F(TagConverterFakeTest, AFailedInsertLeavesTheTagToTheList) {
    EXPECT_CALL(tiffn, KeltTagNew(_, _, _)).WillOnce(Return(kTag));
    // When the insert fails, its error reaches the caller as a KelException and no data is written
    // to the tag.
    EXPECT_CALL(tiffn, KeltListInsert(kList, kTag)).WillOnce(Return(KEL_ERR_EXISTS));
    EXPECT_CALL(tiffn, KeltTagSetData(_, _, _, _, _)).Times(0);
    EXPECT_THROW(ITagToNativeTag(kList, TagInt(TagId(703), 1), TagVariant::Document), KelException);
}

TEST_F(TagConverterFakeTest, AValueThatCannotBeConvertedChangesNothingNative) {
    // The tag exists, so a converter that emptied it before converting the value would lose the
    // old contents. The conversion has to fail before the first changing call.
    ON_CALL(tiffn, KeltListFind(kList, 704)).WillByDefault(Return(kTag));
    EXPECT_CALL(tiffn, KeltTagSetCount(_, _)).Times(0);
    EXPECT_CALL(tiffn, KeltTagNew(_, _, _)).Times(0);
    EXPECT_CALL(tiffn, KeltTagSetData(_, _, _, _, _)).Times(0);
    EXPECT_THROW(ITagToNativeTag(kList, Tag<uint32_t>(TagId(704), 5u), TagVariant::Document), ConversionError);
    EXPECT_THROW(ITagToNativeTag(kList, Tag<intptr_t>(TagId(704), 5), TagVariant::Document), ConversionError);
}

TEST_F(TagConverterFakeTest, ARationalIsStoredAsOnePairOrNoneWithoutValues) {
    EXPECT_CALL(tiffn, KeltListFind(_, _)).WillRepeatedly(Return(kTag));
    // The count is in pairs: 1 stands for two int32 values. Of the two rationals stored below,
    // only 2/3 is written.
    EXPECT_CALL(tiffn, KeltTagSetData(kTag, 0, KELT_RATIONAL, 1, _))
        .WillOnce([](KeltTagRef, int32_t, int32_t, int32_t, const void* data) {
            int32_t pair[2];
            std::memcpy(pair, data, sizeof pair);
            EXPECT_EQ(pair[0], 2);
            EXPECT_EQ(pair[1], 3);
            return 0;
        });
    // A rational tag without values is still written, with a count of 0, so the native tag ends up
    // empty and is not skipped.
    EXPECT_CALL(tiffn, KeltTagSetData(kTag, 0, KELT_RATIONAL, 0, _));
    ITagToNativeTag(kList, Tag<Rational>(TagId(705), std::vector<Rational>{{2, 3}, {4, 5}}), TagVariant::Document);
    ITagToNativeTag(kList, Tag<Rational>(TagId(705)), TagVariant::Document);
}

// No list: the environment's has the error of a missing environment list, a page's (no page open)
// the handle error; nothing native is made either way.
TEST_F(TagConverterFakeTest, TheListMustExist) {
    EXPECT_CALL(tiffn, KeltTagNew(_, _, _)).Times(0);
    for (const auto& [variant, code] :
         {std::pair{TagVariant::Environment, KEL_ERR_UNSAFE_DRIVER}, std::pair{TagVariant::Document, KEL_ERR_HANDLE}}) {
        try {
            ITagToNativeTag(0, TagInt(TagId(1), 1), variant);
            // Reached only when the call returns normally; without it a missing exception would go
            // unnoticed.
            ADD_FAILURE() << "stored without a list";
        } catch (const KelException& e) {
            EXPECT_EQ(e.ErrCode(), code);
        }
    }
}

// ---- through the real runtime ------------------------------------------------------------------

class TagRoundTrip : public ::testing::TestWithParam<TagVariant> {
protected:
    // The list is obtained from the document, so doc must be declared before list: members are
    // initialised in the order of their declaration.
    std::unique_ptr<KelIFDocHandle> doc = KelIFDocHandle::Create(KelIFEnvironment::Instance().Handle());
    KeltListRef list = Native::keltiffn().KelIFDocTags(doc->Get());

    std::shared_ptr<ITag> RoundTrip(const ITag& tag) {
        return NativeTagToITag(ITagToNativeTag(list, tag, GetParam()), GetParam());
    }
};

TEST_P(TagRoundTrip, EveryNativeTypeComesBackAsItWent) {
    // The values sit at the edges of their types: the largest int32, a byte above 127, the
    // smallest int16, text outside ASCII, a negative numerator and a rational without values.
    const std::vector<std::shared_ptr<ITag>> tags{
        std::make_shared<TagInt>(TagId(9001), std::vector<int32_t>{-7, 0, 2147483647}),
        std::make_shared<Tag<uint8_t>>(TagId(9002), std::vector<uint8_t>{0, 255, 17}),
        std::make_shared<Tag<int16_t>>(TagId(9003), std::vector<int16_t>{-32768, 12}),
        std::make_shared<TagString>(TagId(9004), "plain text"),
        std::make_shared<TagString>(TagId(9005),
                                    "Gr\xC3\xBC\xC3\x9F"
                                    "e \xE2\x82\xAC"),
        std::make_shared<Tag<Rational>>(TagId(9006), Rational(-3, 7)),
        std::make_shared<Tag<Rational>>(TagId(9007))};
    for (const auto& tag : tags) {
        SCOPED_TRACE(tag->ToString());
        const auto back = RoundTrip(*tag);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->Equals(*tag)) << back->ToString();
    }
    // A shorter value replaces a longer one entirely.
    const auto shorter = RoundTrip(TagInt(TagId(9001), 5));
    EXPECT_TRUE(shorter->Equals(TagInt(TagId(9001), 5)));
}

TEST_P(TagRoundTrip, AFailedStoreKeepsTheOldValue) {
    ASSERT_TRUE(RoundTrip(TagInt(TagId(9010), 42)));
    EXPECT_THROW(ITagToNativeTag(list, Tag<uint32_t>(TagId(9010), 7u), GetParam()), ConversionError);
    // The tag is looked up and read directly, because RoundTrip would store a value first and hide
    // what the failed store left behind.
    const auto kept = NativeTagToITag(Native::keltiffn().KeltListFind(list, 9010), GetParam());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->Equals(TagInt(TagId(9010), 42)));
}

// A tag whose data stays in the file (an ICC profile) and a page name that is not plain ASCII, read
// from a file that libtiff wrote.
TEST(TagConverterFileTest, DiskTagsAndUtf16TextAreReadFromTheFile) {
    const Testing::TempFolder folder;
    const std::string name = (folder.Path() / "icc.tif").string();
    const std::vector<uint8_t> profile{'a', 'c', 's', 'p', 0, 1, 2, 3, 250};
    {
        TIFF* tiff = TIFFOpen(name.c_str(), "w");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // TIFFSetField is variadic and expects a 32-bit count here; the cast keeps a wider size_t
        // from being passed instead.
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.data());
        // The literal is split because a hex escape takes in all hex digits that follow: with the
        // "e" attached, \x9F would be read as \x9Fe.
        TIFFSetField(tiff, TIFFTAG_PAGENAME,
                     "Stra\xC3\x9F"
                     "e");
        uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_EQ(TIFFWriteScanline(tiff, row, 0, 0), 1);
        // Closing writes the directory to the file, so it has to happen before the document below
        // opens the same file.
        TIFFClose(tiff);
    }
    auto& native = Native::keltiffn();
    auto doc = KelIFDocHandle::Create(KelIFEnvironment::Instance().Handle());
    const KeltListRef docTags = native.KelIFDocTags(doc->Get());
    // KelIFDocOpen gets nothing but the document, so the file name and the open mode must be in
    // its tag list before the call.
    ITagToNativeTag(docTags, TagString(TagId(KEL_IF_TAG_FILE_NAME), name), TagVariant::Document);
    ITagToNativeTag(docTags, TagInt(TagId(KEL_IF_TAG_OPEN_ATTRIBS), KEL_IF_OPEN_READ), TagVariant::Document);
    KelIFErrCode(doc->Get(), native.KelIFDocOpen(doc->Get()));
    KelIFPageRef page = 0;
    KelIFErrCode(doc->Get(), native.KelIFPageOpen(doc->Get(), &page, 0, KEL_IF_MODE_READ));
    const KeltListRef pageTags = native.KelIFPageTags(page);
    const KeltTagRef icc = native.KeltListFind(pageTags, KEL_IF_TAG_ICC_PROFILE);
    ASSERT_NE(icc, 0);
    // Makes sure that the data really stayed in the file; otherwise the read below would not go
    // through the page.
    EXPECT_NE(BaseConverter::GetTagFlags(icc) & KELT_FLAG_DISK, 0);
    const auto bytes = std::dynamic_pointer_cast<Tag<uint8_t>>(NativeTagToITag(icc, TagVariant::Document, page));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->TypedValues(), profile);
    const KeltTagRef nameTag = native.KeltListFind(pageTags, KEL_IF_TAG_PAGE_NAME);
    EXPECT_NE(BaseConverter::GetTagFlags(nameTag) & KELT_FLAG_UNICODE, 0) << "read as UTF-16";
    const auto pageName = NativeTagToITag(nameTag, TagVariant::Document, page);
    ASSERT_TRUE(pageName);
    EXPECT_EQ(std::any_cast<std::string>(pageName->Value()),
              "Stra\xC3\x9F"
              "e");
    KelIFErrCode(doc->Get(), native.KelIFPageClose(page));
}

INSTANTIATE_TEST_SUITE_P(Variants, TagRoundTrip, ::testing::Values(TagVariant::Environment, TagVariant::Document));

}  // namespace
}  // namespace Kelvane::Drivers
