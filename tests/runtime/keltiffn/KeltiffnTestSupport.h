// Helpers of the image-file library's tests: owners of environments and documents, test pages,
// and writing and reading whole documents through the C entries.
#pragma once

#include <gtest/gtest.h>
#include <keltiffn/keltiffn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Kelvane::Testing {

// Owns one environment for the length of a test. Declare it before the documents made from it and
// free those first, since the destructor frees the environment with no check for documents still
// open.
class TestEnvironment {
public:
    TestEnvironment() {
        EXPECT_EQ(KelIFEnvNew(&m_Env), 0);
        EXPECT_EQ(KelIFEnvAdd(m_Env, "*"), 0);
    }
    ~TestEnvironment() { KelIFEnvFree(m_Env); }
    // A copy would hold the same reference, and the two destructors would free it twice.
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;
    KelIFEnvRef Get() const noexcept { return m_Env; }

private:
    KelIFEnvRef m_Env = 0;
};

// Updates the tag when the list has it, otherwise makes and inserts one, so a second call with the
// same id replaces the value instead of adding a duplicate. A failed ASSERT_EQ leaves only this
// helper: the test is marked as failed but runs on.
inline void SetLong(KeltListRef list, int32_t id, int32_t value, int32_t type = KELT_LONG) {
    KeltTagRef tag = KeltListFind(list, id);
    if (tag == 0) {
        tag = KeltTagNew(id, type, KELT_FLAG_WRITE);
        ASSERT_EQ(KeltListInsert(list, tag), 0);
    }
    // The data pointer must match the type passed with it, so a SHORT goes through a real 16-bit
    // variable. Values above 32767 keep their bit pattern: 65535 is stored as -1, which has the
    // same 16 bits.
    if (type == KELT_SHORT) {
        const auto v = static_cast<int16_t>(value);
        ASSERT_EQ(KeltTagSetData(tag, 0, KELT_SHORT, 1, &v), 0);
    } else {
        ASSERT_EQ(KeltTagSetData(tag, 0, KELT_LONG, 1, &value), 0);
    }
}

inline void SetText(KeltListRef list, int32_t id, const std::string& text) {
    KeltTagRef tag = KeltListFind(list, id);
    if (tag == 0) {
        tag = KeltTagNew(id, KELT_ASCII, KELT_FLAG_WRITE);
        ASSERT_EQ(KeltListInsert(list, tag), 0);
    }
    // Unlike the numeric setters this passes a count of 0, along with a null-terminated string.
    ASSERT_EQ(KeltTagSetData(tag, 0, KELT_ASCII, 0, text.c_str()), 0);
}

inline void SetRational(KeltListRef list, int32_t id, int32_t numerator, int32_t denominator) {
    KeltTagRef tag = KeltListFind(list, id);
    if (tag == 0) {
        tag = KeltTagNew(id, KELT_RATIONAL, KELT_FLAG_WRITE);
        ASSERT_EQ(KeltListInsert(list, tag), 0);
    }
    // One rational is two consecutive integers, numerator first, so the count below is 1 and not
    // 2.
    const int32_t pair[2] = {numerator, denominator};
    ASSERT_EQ(KeltTagSetData(tag, 0, KELT_RATIONAL, 1, pair), 0);
}

// The result code is dropped. The odd start value makes a read that stored nothing show up in a
// comparison, where a 0 could pass for a real value.
inline int32_t GetLong(KeltListRef list, int32_t id) {
    int32_t value = -12345;
    KeltTagGetData(KeltListFind(list, id), 0, KELT_LONG, 1, &value);
    return value;
}

inline std::string GetText(KeltListRef list, int32_t id) {
    const KeltTagRef tag = KeltListFind(list, id);
    int32_t count = 0;
    // A tag whose count can't be had gives a marker text, so a test can tell it from a tag that is
    // present but empty.
    if (KeltTagGetCount(tag, &count) != 0) return "<missing>";
    std::string text(static_cast<size_t>(count), '\0');
    KeltTagGetData(tag, 0, KELT_ASCII, count, text.data());
    return text;
}

// A page of test pixels; the pattern depends on the seed, the position and the format.
struct TestPage {
    // Make fills these fields by position, so their order must stay in step with its initializer.
    uint32_t width = 0, length = 0;
    uint16_t samples = 1, bits = 1, photometric = 0;
    int32_t compression = 0;
    std::vector<uint8_t> pixels;

    // A triangle wave between 64 and 191: no edges for JPEG to blur.
    static uint8_t Smooth(uint32_t v) {
        // The wave rises for 256 steps and falls for 256: 0 gives 64, 255 and 256 both give 191,
        // and 511 gives 64 again, so there is no jump where it wraps.
        v %= 512;
        return static_cast<uint8_t>(64 + (v < 256 ? v : 511 - v) / 2);
    }

    // Rows are padded to whole bytes: 10 bilevel pixels need (10 + 7) / 8 = 2 bytes. Widening the
    // width first makes the product a size_t.
    size_t RowBytes() const { return (size_t{width} * samples * bits + 7) / 8; }

    // The same arguments give the same pixels, so a test can build the expected page again instead
    // of keeping it. The smooth pattern applies to 8-bit JPEG pages only; other depths get the
    // byte pattern whatever the compression.
    static TestPage Make(uint32_t width, uint32_t length, uint16_t samples, uint16_t bits, uint16_t photometric,
                         int32_t compression, uint32_t seed) {
        TestPage page{width, length, samples, bits, photometric, compression, {}};
        page.pixels.resize(page.RowBytes() * length);
        const bool smooth = compression == KEL_IF_COMPRESSION_JPEG;
        for (uint32_t y = 0; y < length; ++y) {
            uint8_t* row = page.pixels.data() + y * page.RowBytes();
            if (bits == 8) {
                for (uint32_t x = 0; x < width; ++x)
                    for (uint32_t s = 0; s < samples; ++s)
                        row[x * samples + s] =
                            smooth ? Smooth(x * 3 + y * 2 + s * 60 + seed * 17)
                                   : static_cast<uint8_t>((x * 7 + y * 13 + s * 101 + seed * 31) ^ (x >> 3));
            } else {
                // Runs of three bytes shift every five rows, and every seventh row is XORed with
                // 0x5A. With seed 0, row 1 starts with three bytes of 0xFF and then six of 0x00,
                // while row 0 starts with 0xA5.
                for (size_t i = 0; i < page.RowBytes(); ++i)
                    row[i] = static_cast<uint8_t>(((i / 3 + y / 5 + seed) % 3 == 0 ? 0xFF : 0x00) ^
                                                  ((y + seed) % 7 == 0 ? 0x5A : 0));
                // Bits past the width are padding: keep them 0 so that comparisons see only pixels.
                const size_t usedBits = size_t{width} * samples * bits;
                // For 10 used bits the remainder is 2, so the mask is 0xFF << 6 cut to a byte,
                // 0xC0, which keeps the two leftmost pixels.
                if (usedBits % 8 != 0) row[page.RowBytes() - 1] &= static_cast<uint8_t>(0xFF << (8 - usedBits % 8));
            }
        }
        return page;
    }
};

// Opens a document on `name` with the open attributes; answers the document (0 when open failed)
// and the code of KelIFDocOpen.
inline int32_t OpenDocument(KelIFEnvRef env, const std::string& name, int32_t attributes, KelIFDocRef& doc,
                            const KelIOStruct* io = nullptr, int32_t fileType = 0) {
    // The handle goes to KelIFDocOpen by value, so a failed open leaves `doc` set: the caller can
    // still ask it for the error, and must free it either way.
    EXPECT_EQ(KelIFNew(&doc, env), 0);
    const KeltListRef tags = KelIFDocTags(doc);
    // The attributes, name, file type and I/O functions all have to be in place before
    // KelIFDocOpen at the end, which receives nothing but the document.
    SetLong(tags, KEL_IF_TAG_OPEN_ATTRIBS, attributes);
    SetText(tags, KEL_IF_TAG_FILE_NAME, name);
    if (fileType != 0) SetLong(tags, KEL_IF_TAG_FILE_TYPE, fileType);
    if (io != nullptr) {
        EXPECT_EQ(KelIFSetIOFnsW(doc, io), 0);
    }
    return KelIFDocOpen(doc);
}

inline std::string ErrorText(intptr_t object) {
    // Zero-filled, so the result is an empty string if the call writes nothing.
    char text[1024] = {};
    KelIFErrorText(object, text, sizeof text);
    return text;
}

// Writes one page; `errorText` gets the document's error text of the writing (the close that
// follows a failed write reports that the page is not added).
inline int32_t WritePage(KelIFDocRef doc, const TestPage& page, std::string* errorText = nullptr) {
    KelIFPageRef handle = 0;
    // When the page can't be opened, `errorText` is left as the caller had it.
    if (const int32_t code = KelIFPageOpen(doc, &handle, 0, KEL_IF_MODE_APPEND); code != 0) return code;
    const KeltListRef tags = KelIFPageTags(handle);
    SetLong(tags, KEL_IF_TAG_IMAGE_WIDTH, static_cast<int32_t>(page.width));
    SetLong(tags, KEL_IF_TAG_IMAGE_LENGTH, static_cast<int32_t>(page.length));
    SetLong(tags, KEL_IF_TAG_BITS_PER_SAMPLE, page.bits, KELT_SHORT);
    SetLong(tags, KEL_IF_TAG_SAMPLES_PER_PIXEL, page.samples, KELT_SHORT);
    SetLong(tags, KEL_IF_TAG_PHOTOMETRIC, page.photometric, KELT_SHORT);
    SetLong(tags, KEL_IF_TAG_COMPRESSION, page.compression);
    SetRational(tags, KEL_IF_TAG_X_RESOLUTION, 300, 1);
    SetRational(tags, KEL_IF_TAG_Y_RESOLUTION, 300, 1);
    SetLong(tags, KEL_IF_TAG_RESOLUTION_UNIT, 2, KELT_SHORT);
    // The tags above describe the layout of these rows, so they are set first; the whole page then
    // goes out in one call.
    const int32_t written =
        KelIFPageWriteRows(handle, static_cast<int32_t>(page.length), page.pixels.data(), page.pixels.size());
    if (errorText != nullptr) *errorText = ErrorText(doc);
    const int32_t closed = KelIFPageClose(handle);
    // The page is closed even after a failed write, but the write's code wins because it is the
    // cause.
    return written != 0 ? written : closed;
}

// Reads page `number`; `code` gets the first failure and `errorText` the document's text of it.
inline TestPage ReadPage(KelIFDocRef doc, int32_t number, int32_t& code, std::string* errorText = nullptr,
                         int32_t* lastError = nullptr) {
    TestPage page;
    KelIFPageRef handle = 0;
    // Runs after each step, also a successful one, so the outputs hold the state after the latest
    // step. It has to run before any further call on the document, which could replace the error.
    const auto failed = [&] {
        if (errorText != nullptr) *errorText = ErrorText(doc);
        if (lastError != nullptr) *lastError = KelIFError(doc);
        return code != 0;
    };
    code = KelIFPageOpen(doc, &handle, number, KEL_IF_MODE_READ);
    if (failed()) return page;
    const KeltListRef tags = KelIFPageTags(handle);
    page.width = static_cast<uint32_t>(GetLong(tags, KEL_IF_TAG_IMAGE_WIDTH));
    page.length = static_cast<uint32_t>(GetLong(tags, KEL_IF_TAG_IMAGE_LENGTH));
    page.bits = static_cast<uint16_t>(GetLong(tags, KEL_IF_TAG_BITS_PER_SAMPLE));
    page.samples = static_cast<uint16_t>(GetLong(tags, KEL_IF_TAG_SAMPLES_PER_PIXEL));
    page.photometric = static_cast<uint16_t>(GetLong(tags, KEL_IF_TAG_PHOTOMETRIC));
    page.compression = GetLong(tags, KEL_IF_TAG_COMPRESSION);
    int32_t rowBytes = 0;
    EXPECT_EQ(KelIFPageGetRowBytes(handle, &rowBytes), 0);
    // The buffer is sized by the library's own row size, not by RowBytes(). The 0xCD fill makes
    // rows that were never written differ from blank ones.
    page.pixels.assign(static_cast<size_t>(rowBytes) * page.length, 0xCD);
    code = KelIFPageReadRows(handle, 0, static_cast<int32_t>(page.length), page.pixels.data(), page.pixels.size());
    if (failed()) {
        // This close only releases the page; its code is dropped so that `code` keeps the read
        // failure.
        KelIFPageClose(handle);
        return page;
    }
    code = KelIFPageClose(handle);
    // Called for what it records, not for its answer: the function ends here either way.
    failed();
    return page;
}

}  // namespace Kelvane::Testing
