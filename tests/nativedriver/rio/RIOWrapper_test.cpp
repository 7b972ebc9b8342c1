// RIOWrapper: its table and callbacks as the image-file library calls them, and whole documents
// written and read through a caller's I/O by the real runtime, failing at every call.
#include "rio/RIOWrapper.h"

#include "core/Exceptions.h"
#include "core/KelvaneTracer.h"
#include "nativedriver/imagefile/ImageFileTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <stdexcept>

namespace Kelvane::Drivers {
namespace {

using ::testing::_;
using ::testing::Return;
using ::testing::Throw;

// Checks how RIOWrapper turns calls through a C table of function pointers into calls on a
// caller's I/O object. The table carries the wrapper as its user pointer, and every callback gets
// that pointer first; files are known to the native side by integer handles that the wrapper
// issues on create or open and drops on close. Failures become error codes, and a thrown exception
// can also be fetched once with TakeFailure. The first tests drive the table by hand against this
// mock. The later ones let the real runtime write and read whole documents through an I/O in
// memory, and make each of its calls fail in turn.
class MockIO : public IReplaceableIO {
public:
    MOCK_METHOD(KelObject, Create, (const std::string&, KelFileType), (override));
    MOCK_METHOD(KelObject, Open, (const std::string&, KelFileType, KelFileAccess, KelFileShare), (override));
    MOCK_METHOD(bool, Close, (const KelObject&), (override));
    MOCK_METHOD(bool, Write, (const KelObject&, std::span<const uint8_t>), (override));
    MOCK_METHOD(int32_t, Read, (const KelObject&, std::span<uint8_t>), (override));
    MOCK_METHOD(int64_t, Seek, (const KelObject&, int64_t, SeekOrigin), (override));
    MOCK_METHOD(bool, Unlink, (const std::string&), (override));
};

class RIOWrapperTest : public ::testing::Test {
protected:
    // The handle or error code is returned as it comes. The number 0x30000 reaches the caller's
    // Create as KelFileType::Tiff.
    int32_t CreateFile() { return table->create(table->user, u"a.tif", 0x30000, 0, 0, 0); }

    // The order of these three members matters: the wrapper is built from io, and the table is
    // fetched from the wrapper. NiceMock keeps calls without an expectation from printing
    // warnings.
    std::shared_ptr<::testing::NiceMock<MockIO>> io = std::make_shared<::testing::NiceMock<MockIO>>();
    RIOWrapper wrapper{io};
    const KelIOStruct* table = wrapper.GetRIOTagValue();
};

TEST_F(RIOWrapperTest, TheTableHasVersion4TheCallbacksAndTheWrapperAsUser) {
    EXPECT_EQ(table->version, 4);
    // The callbacks find their wrapper through this address, so the wrapper must not move while
    // the table is in use.
    EXPECT_EQ(table->user, &wrapper);
    EXPECT_NE(table->seek, nullptr);
    // The entries from here to findClose are left null: the table offers no such callbacks.
    EXPECT_EQ(table->getBlock, nullptr);
    EXPECT_EQ(table->mkDir, nullptr);
    EXPECT_EQ(table->findFirst, nullptr);
    EXPECT_EQ(table->findNext, nullptr);
    EXPECT_EQ(table->findClose, nullptr);
    EXPECT_EQ(wrapper.GetRIOTagValue(), table);
    EXPECT_EQ(wrapper.RIO(), io);
}

TEST_F(RIOWrapperTest, HandlesCountFromOneAndAreNeverReused) {
    // Both creates return the same object, so the different handles below must come from the
    // wrapper's own count.
    EXPECT_CALL(*io, Create("a.tif", KelFileType::Tiff)).WillRepeatedly(Return(KelObject{42}));
    EXPECT_CALL(*io, Close(_)).WillRepeatedly(Return(true));
    EXPECT_EQ(CreateFile(), 1);
    EXPECT_EQ(table->close(table->user, 1), 0);
    EXPECT_EQ(CreateFile(), 2);
    // A stale handle gets an error and cannot reach the file opened later as 2.
    EXPECT_EQ(table->close(table->user, 1), KEL_ERR_CLOSE) << "a closed handle is gone";
    EXPECT_EQ(table->close(table->user, 99), KEL_ERR_CLOSE);
}

TEST_F(RIOWrapperTest, ACreateWithoutAFileIssuesNoHandle) {
    EXPECT_CALL(*io, Create(_, _)).WillOnce(Return(KelObject{})).WillOnce(Return(KelObject{1}));
    ScopedTraceCapture trace("Kelvane.NativeDriver");
    // An empty object means that the caller could not create the file. The failed attempt uses up
    // no number, so the next create still gets 1.
    EXPECT_EQ(CreateFile(), KEL_ERR_CREAT);
    EXPECT_EQ(CreateFile(), 1);
    EXPECT_EQ(trace.Entries().at(1).text, "Error during creating file: a.tif");
}

TEST_F(RIOWrapperTest, AThrowingOpenAnswersTheOpenErrorAndKeepsTheFailure) {
    EXPECT_CALL(*io, Open(_, _, _, _)).WillOnce(Throw(std::runtime_error("no medium")));
    ScopedTraceCapture trace("Kelvane.NativeDriver");
    EXPECT_EQ(table->open(table->user, u"b.tif", 0x30000, 0, 0, 0x01), KEL_ERR_OPEN);
    const auto entries = trace.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "Try to open file: b.tif");
    EXPECT_EQ(entries[1].text, "Error during opening file: b.tif");
    // TakeFailure hands the exception over and forgets it, which is why the second call gives
    // null.
    EXPECT_THROW(std::rethrow_exception(wrapper.TakeFailure()), std::runtime_error);
    EXPECT_EQ(wrapper.TakeFailure(), nullptr);
}

TEST_F(RIOWrapperTest, OpenPassesAccessAndShareFromTheAttribute) {
    // The file type comes from the number 0x50000 and not from the name, which still ends in .tif.
    // The attribute 0x23 arrives as read-write access with write sharing.
    EXPECT_CALL(*io, Open("b.tif", KelFileType::Png, KelFileAccess::ReadWrite, KelFileShare::Write))
        .WillOnce(Return(KelObject{1}));
    EXPECT_EQ(table->open(table->user, u"b.tif", 0x50000, 0, 0, 0x23), 1);
}

TEST_F(RIOWrapperTest, ReadCopiesWhatTheCallerDeliveredAndRefusesMore) {
    // A default action rather than an expectation: the create is needed just to obtain a valid
    // handle.
    ON_CALL(*io, Create(_, _)).WillByDefault(Return(KelObject{1}));
    const int32_t hand = CreateFile();
    std::array<uint8_t, 100> buffer{};
    EXPECT_CALL(*io, Read(_, _))
        .WillOnce([](const KelObject&, std::span<uint8_t> data) {
            EXPECT_EQ(data.size(), 100u);
            std::fill_n(data.begin(), 10, uint8_t{9});
            return 10;
        })
        .WillOnce(Return(101))
        .WillOnce(Return(-3));
    EXPECT_EQ(table->read(table->user, hand, buffer.data(), 100), 10);
    EXPECT_EQ(buffer[9], 9);
    // The caller filled ten bytes, so index 10 still has its initial zero.
    EXPECT_EQ(buffer[10], 0);
    EXPECT_EQ(table->read(table->user, hand, buffer.data(), 100), KEL_ERR_READ);
    EXPECT_EQ(table->read(table->user, hand, buffer.data(), 100), KEL_ERR_READ);
}

TEST_F(RIOWrapperTest, NegativeCountsAndNullBuffersAreRefusedBeforeTheCaller) {
    ON_CALL(*io, Create(_, _)).WillByDefault(Return(KelObject{1}));
    const int32_t hand = CreateFile();
    // Times(0) makes any call that reaches the caller fail the test, so the error codes below must
    // come from the wrapper's own checks.
    EXPECT_CALL(*io, Read(_, _)).Times(0);
    EXPECT_CALL(*io, Write(_, _)).Times(0);
    std::array<uint8_t, 4> buffer{};
    EXPECT_EQ(table->read(table->user, hand, buffer.data(), -1), KEL_ERR_READ);
    EXPECT_EQ(table->read(table->user, hand, nullptr, 4), KEL_ERR_READ);
    // The most negative value has no positive counterpart in 32 bits, so the sign must be tested
    // before the count becomes a size.
    EXPECT_EQ(table->write(table->user, hand, buffer.data(), std::numeric_limits<int32_t>::min()), KEL_ERR_WRITE);
    EXPECT_EQ(table->write(table->user, hand, nullptr, 4), KEL_ERR_WRITE);
    EXPECT_EQ(table->read(table->user, 77, buffer.data(), 4), KEL_ERR_READ) << "unknown handle";
}

TEST_F(RIOWrapperTest, AnEmptyWriteReachesTheCaller) {
    ON_CALL(*io, Create(_, _)).WillByDefault(Return(KelObject{1}));
    const int32_t hand = CreateFile();
    // Returns true for an empty span alone, so the 0 below shows both that the call arrived and
    // that it carried no data. A null pointer is accepted here because the count is 0.
    EXPECT_CALL(*io, Write(_, _)).WillOnce([](const KelObject&, std::span<const uint8_t> data) { return data.empty(); });
    EXPECT_EQ(table->write(table->user, hand, nullptr, 0), 0);
}

TEST_F(RIOWrapperTest, SeekPassesSixtyFourBitPositionsAndTheAnswerUnchanged) {
    ON_CALL(*io, Create(_, _)).WillByDefault(Return(KelObject{1}));
    const int32_t hand = CreateFile();
    // 4294967301; cut to 32 bits it would be 5, so the expectation below would not match.
    const int64_t past4GiB = (int64_t{1} << 32) + 5;
    EXPECT_CALL(*io, Seek(_, past4GiB, SeekOrigin::End)).WillOnce(Return(past4GiB + 10));
    // A negative answer of the caller is passed on as it is and not replaced by KEL_ERR_SEEK.
    EXPECT_CALL(*io, Seek(_, -2, SeekOrigin::Current)).WillOnce(Return(-17));
    EXPECT_EQ(table->seek(table->user, hand, past4GiB, 2), past4GiB + 10);
    EXPECT_EQ(table->seek(table->user, hand, -2, 1), -17);
    // Origins 1 and 2 map to Current and End. The 3 is refused by the wrapper, as neither
    // expectation on Seek would accept another call.
    EXPECT_EQ(table->seek(table->user, hand, 0, 3), KEL_ERR_SEEK) << "no such origin";
}

TEST_F(RIOWrapperTest, UnlinkAndCloseAnswerTheirErrorsForFalseAndThrows) {
    EXPECT_CALL(*io, Unlink("c.tif")).WillOnce(Return(true)).WillOnce(Return(false));
    EXPECT_EQ(table->unlink(table->user, u"c.tif", 0), 0);
    EXPECT_EQ(table->unlink(table->user, u"c.tif", 0), KEL_ERR_UNLINK);
    ON_CALL(*io, Create(_, _)).WillByDefault(Return(KelObject{1}));
    const int32_t hand = CreateFile();
    EXPECT_CALL(*io, Close(_)).WillOnce(Throw(std::runtime_error("gone")));
    EXPECT_EQ(table->close(table->user, hand), KEL_ERR_CLOSE);
    // The handle is dropped even though the caller's Close threw. A second call to the caller
    // would exceed the WillOnce above, so this error comes from the handle lookup.
    EXPECT_EQ(table->close(table->user, hand), KEL_ERR_CLOSE) << "the handle went all the same";
}

// ---- through the real runtime ------------------------------------------------------------------

std::vector<Testing::TestPage> ThreePages() {
    // Three colour formats, sizes and compressions, so the runtime does not treat two pages alike.
    return {Testing::PatternPage(ColorFormat::BlackWhite1, 300, 120, KelCompression::CcittGroup4, 1),
            Testing::PatternPage(ColorFormat::Gray8White1, 90, 70, KelCompression::AdobeDeflate, 2),
            Testing::PatternPage(ColorFormat::Rgb, 50, 40, KelCompression::Lzw, 3)};
}

TEST(RIOWrapperDocumentTest, ACallersIOServesAWholeMultiPageWriteAndRead) {
    auto io = std::make_shared<Testing::MemoryIO>();
    io->ShortReads();
    const auto pages = ThreePages();
    {
        RIOWrapper wrapper(io);
        Testing::WriteDocument("batch.tif", KelFileType::Tiff, pages, &wrapper);
    }
    ASSERT_TRUE(io->HasFile("batch.tif"));
    EXPECT_EQ(io->OpenFiles(), 0);
    // A second wrapper starts with no handles of its own; all it shares with the first is the I/O
    // object.
    RIOWrapper wrapper(io);
    const auto read = Testing::ReadDocument("batch.tif", &wrapper);
    ASSERT_EQ(read.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read[i].page.pixels, pages[i].pixels) << "page " << i;
        EXPECT_EQ(read[i].page.compression, pages[i].compression);
    }
    EXPECT_EQ(io->OpenFiles(), 0);
}

// Each call of the caller's I/O, failing (or throwing) in turn: always a typed error, and never a
// file left open.
class FailingIO : public ::testing::TestWithParam<bool> {};
TEST_P(FailingIO, AFailureAtAnyCallIsATypedErrorAndLeavesNoFileOpen) {
    const auto pages = ThreePages();
    // A run without failures counts the I/O calls of one write and read, and this sets how many
    // failure points the loop visits.
    int calls = 0;
    {
        auto io = std::make_shared<Testing::MemoryIO>();
        RIOWrapper wrapper(io);
        Testing::WriteDocument("batch.tif", KelFileType::Tiff, pages, &wrapper);
        Testing::ReadDocument("batch.tif", &wrapper);
        calls = io->Calls();
    }
    // Guards against an empty or trivial loop, which would pass without testing anything.
    ASSERT_GT(calls, 10);
    for (int failAt = 1; failAt <= calls; ++failAt) {
        SCOPED_TRACE("failing call " + std::to_string(failAt));
        // A new I/O per round, so neither the call count nor a half-written file carries over.
        auto io = std::make_shared<Testing::MemoryIO>();
        io->FailAt(failAt, GetParam());
        bool failed = false;
        // Other exception types are not caught and fail the test, so errors thrown by the I/O must
        // have become a KelException by this point.
        try {
            RIOWrapper wrapper(io);
            Testing::WriteDocument("batch.tif", KelFileType::Tiff, pages, &wrapper);
            (void)Testing::ReadDocument("batch.tif", &wrapper);
        } catch (const KelException& e) {
            failed = true;
            EXPECT_LT(e.ErrCode(), 0);
        }
        EXPECT_TRUE(failed) << "the failure went unnoticed";
        // Checked after the try block, when the wrapper has been destroyed, so files it closes on
        // destruction count as closed.
        EXPECT_EQ(io->OpenFiles(), 0);
    }
}
// False makes the chosen call report failure, true makes it throw.
INSTANTIATE_TEST_SUITE_P(FailOrThrow, FailingIO, ::testing::Values(false, true));

}  // namespace
}  // namespace Kelvane::Drivers
