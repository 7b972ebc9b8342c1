// Documents served by a caller's I/O table: a whole multi-page write and read from memory, and a
// failure at every single call of that work, each ending in a typed error with nothing left open.
#include "KeltiffnTestSupport.h"
#include "MemoryCallerIO.h"

#include <algorithm>
#include <map>
#include <set>

using namespace Kelvane::Testing;

TEST(CallerIO, ServesAWholeMultiPageWriteAndRead) {
    TestEnvironment env;
    MemoryCallerIO io;
    ASSERT_EQ(WriteAndReadBack(env.Get(), io), 0);
    ASSERT_EQ(io.files.size(), 1u);
    EXPECT_EQ(io.files.begin()->first, u"memory/scan.tif");
    EXPECT_EQ(io.createdTypes, (std::vector<uint32_t>{KEL_IF_FILETYPE_TIFF}));
    EXPECT_EQ(io.openAttributes, (std::vector<int32_t>{KEL_IF_OPEN_READ})) << "the low byte of the attributes";
    EXPECT_TRUE(io.openHandles.empty());
}

TEST(CallerIO, ReadsDeliveredInSmallPiecesStillMakeWholePages) {
    TestEnvironment env;
    MemoryCallerIO io;
    io.pieceSize = 7;
    EXPECT_EQ(WriteAndReadBack(env.Get(), io), 0);
    EXPECT_TRUE(io.openHandles.empty());
}

TEST(CallerIO, AReadAnsweringMoreThanAskedIsAReadError) {
    TestEnvironment env;
    MemoryCallerIO io;
    ASSERT_EQ(WriteAndReadBack(env.Get(), io), 0);
    io.readTooMuch = true;
    KelIFDocRef doc = 0;
    EXPECT_EQ(OpenDocument(env.Get(), "memory/scan.tif", KEL_IF_OPEN_READ, doc, io.Table()), KEL_ERR_READ);
    EXPECT_NE(ErrorText(doc).find("answered"), std::string::npos) << ErrorText(doc);
    EXPECT_EQ(KelIFFree(doc), 0);
    EXPECT_TRUE(io.openHandles.empty());
}

TEST(CallerIO, TableIsCheckedBeforeUse) {
    TestEnvironment env;
    KelIFDocRef doc = 0;
    ASSERT_EQ(KelIFNew(&doc, env.Get()), 0);
    MemoryCallerIO io;
    KelIOStruct table = *io.Table();
    table.version = 3;
    EXPECT_EQ(KelIFSetIOFnsW(doc, &table), KEL_ERR_VERSION);
    table.version = KEL_IO_VERSION;
    table.read = nullptr;
    EXPECT_EQ(KelIFSetIOFnsW(doc, &table), KEL_ERR_PARAM);
    EXPECT_EQ(KelIFSetIOFnsW(doc, nullptr), 0) << "back to plain files";
    EXPECT_EQ(KelIFFree(doc), 0);
}

// Fails each call of the whole work in turn: every failure must come back as a negative code,
// with no file of the caller left open and nothing leaked (the sanitizer build checks that).
TEST(CallerIO, FailureAtAnyCallGivesATypedErrorAndLeavesNothingOpen) {
    TestEnvironment env;
    MemoryCallerIO counting;
    ASSERT_EQ(WriteAndReadBack(env.Get(), counting), 0);
    const int total = counting.calls;
    ASSERT_GT(total, 10);
    for (int n = 1; n <= total; ++n) {
        MemoryCallerIO io;
        io.fault = IoFault::FailAt;
        io.at = n;
        const int32_t code = WriteAndReadBack(env.Get(), io);
        EXPECT_LT(code, 0) << "call " << n << " of " << total << " failed unnoticed";
        EXPECT_NE(code, KEL_ERR_UNKNOWN) << "call " << n;
        EXPECT_TRUE(io.openHandles.empty()) << "call " << n;
    }
}

// A page delete through the table, failing each of its calls in turn: the document is the old one
// or the new one after every failure, never anything between, and no temporary file stays.
TEST(CallerIO, PageDeleteFailingAtAnyCallLeavesTheOldOrTheNewDocument) {
    TestEnvironment env;
    MemoryCallerIO original;
    ASSERT_EQ(WriteAndReadBack(env.Get(), original), 0);
    const std::vector<uint8_t> before = original.files.at(u"memory/scan.tif");
    const auto deleteThrough = [&](MemoryCallerIO& io) {
        KelIFDocRef doc = 0;
        int32_t code = OpenDocument(env.Get(), "memory/scan.tif", KEL_IF_OPEN_READ, doc, io.Table());
        if (code == 0) code = KelIFDocPageDelete(doc, 1, 1);
        // The free closes the file: a failing close call is its answer, the handle ends all the same.
        static_cast<void>(KelIFFree(doc));
        return code;
    };
    MemoryCallerIO counting;
    counting.files = original.files;
    ASSERT_EQ(deleteThrough(counting), 0);
    const std::vector<uint8_t> after = counting.files.at(u"memory/scan.tif");
    ASSERT_NE(after, before);
    const int total = counting.calls;
    for (int n = 1; n <= total; ++n) {
        MemoryCallerIO io;
        io.files = original.files;
        io.fault = IoFault::FailAt;
        io.at = n;
        const int32_t code = deleteThrough(io);
        const std::vector<uint8_t>& now = io.files.at(u"memory/scan.tif");
        EXPECT_TRUE(now == (code == 0 ? after : before) || (code < 0 && now == after)) << "call " << n;
        EXPECT_EQ(io.files.size(), 1u) << "call " << n << ": a temporary file stayed";
        EXPECT_TRUE(io.openHandles.empty()) << "call " << n;
    }
}

TEST(CallerIO, PageDeleteNeedsTheTablesRename) {
    TestEnvironment env;
    MemoryCallerIO io;
    ASSERT_EQ(WriteAndReadBack(env.Get(), io), 0);
    const std::vector<uint8_t> before = io.files.at(u"memory/scan.tif");
    KelIOStruct table = *io.Table();
    table.rename = nullptr;
    KelIFDocRef doc = 0;
    ASSERT_EQ(OpenDocument(env.Get(), "memory/scan.tif", KEL_IF_OPEN_READ, doc, &table), 0);
    EXPECT_EQ(KelIFDocPageDelete(doc, 0, 0), KEL_ERR_NOFUNC);
    EXPECT_EQ(KelIFDocPageCount(doc), 3);
    EXPECT_EQ(KelIFFree(doc), 0);
    EXPECT_EQ(io.files.at(u"memory/scan.tif"), before);
}
