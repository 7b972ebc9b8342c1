// Documents served by a caller's I/O table: a whole multi-page write and read from memory, and a
// failure at every single call of that work, each ending in a typed error with nothing left open.
#include "KeltiffnTestSupport.h"

#include <algorithm>
#include <map>
#include <set>

using namespace Kelvane::Testing;

namespace {

// Files in memory behind a KelIOStruct. It can fail its n-th call, deliver reads in small pieces,
// or answer a read with more bytes than were asked for.
class MemoryIO {
public:
    MemoryIO() {
        m_Table.version = KEL_IO_VERSION;
        m_Table.create = &Create;
        m_Table.open = &Open;
        m_Table.close = &Close;
        m_Table.read = &Read;
        m_Table.write = &Write;
        m_Table.seek = &Seek;
        m_Table.unlink = &Unlink;
        m_Table.rename = &Rename;
        m_Table.flush = &Flush;
        m_Table.user = this;
    }
    const KelIOStruct* Table() const { return &m_Table; }

    int calls = 0;
    int failAt = 0;         // 1-based call that fails; 0 for none
    int32_t pieceSize = 0;  // largest read answer; 0 for no limit
    bool readTooMuch = false;
    std::map<std::u16string, std::vector<uint8_t>> files;
    std::set<int32_t> openHandles;
    std::vector<uint32_t> createdTypes;
    std::vector<int32_t> openAttributes;

private:
    struct Open_ {
        std::u16string name;
        int64_t position = 0;
    };

    static MemoryIO& Of(void* user) { return *static_cast<MemoryIO*>(user); }
    bool Fails() { return ++calls == failAt; }

    static int32_t Create(void* user, const char16_t* name, uint32_t fileType, int32_t, int32_t, int32_t attribute) {
        MemoryIO& io = Of(user);
        if (io.Fails()) return KEL_ERR_CREAT;
        if ((attribute & KEL_IO_CREATE_EXCLUSIVE) != 0 && io.files.count(name) != 0) return KEL_ERR_EXISTS;
        io.files[name].clear();
        io.createdTypes.push_back(fileType);
        return io.Issue(name);
    }
    static int32_t Open(void* user, const char16_t* name, uint32_t, int32_t, int32_t, int32_t attribute) {
        MemoryIO& io = Of(user);
        if (io.Fails()) return KEL_ERR_OPEN;
        io.openAttributes.push_back(attribute);
        return io.files.count(name) != 0 ? io.Issue(name) : KEL_ERR_OPEN;
    }
    static int32_t Close(void* user, int32_t hand) {
        MemoryIO& io = Of(user);
        const bool known = io.m_Open.erase(hand) != 0;
        io.openHandles.erase(hand);
        if (io.Fails()) return KEL_ERR_CLOSE;
        return known ? 0 : KEL_ERR_CLOSE;
    }
    static int32_t Read(void* user, int32_t hand, void* buffer, int32_t count) {
        MemoryIO& io = Of(user);
        if (io.Fails() || io.m_Open.count(hand) == 0) return KEL_ERR_READ;
        if (io.readTooMuch) return count + 1;
        Open_& file = io.m_Open.at(hand);
        const auto& bytes = io.files.at(file.name);
        int64_t n = std::clamp<int64_t>(int64_t(bytes.size()) - file.position, 0, count);
        if (io.pieceSize > 0) n = std::min<int64_t>(n, io.pieceSize);
        std::copy_n(bytes.begin() + file.position, n, static_cast<uint8_t*>(buffer));
        file.position += n;
        return static_cast<int32_t>(n);
    }
    static int32_t Write(void* user, int32_t hand, const void* buffer, int32_t count) {
        MemoryIO& io = Of(user);
        if (io.Fails() || io.m_Open.count(hand) == 0) return KEL_ERR_WRITE;
        Open_& file = io.m_Open.at(hand);
        auto& bytes = io.files.at(file.name);
        if (bytes.size() < size_t(file.position + count)) bytes.resize(size_t(file.position + count));
        std::copy_n(static_cast<const uint8_t*>(buffer), count, bytes.begin() + file.position);
        file.position += count;
        return 0;
    }
    static int64_t Seek(void* user, int32_t hand, int64_t offset, int32_t origin) {
        MemoryIO& io = Of(user);
        if (io.Fails() || io.m_Open.count(hand) == 0) return KEL_ERR_SEEK;
        Open_& file = io.m_Open.at(hand);
        const int64_t base = origin == 0 ? 0 : origin == 1 ? file.position : int64_t(io.files.at(file.name).size());
        if (base + offset < 0) return KEL_ERR_SEEK;
        file.position = base + offset;
        return file.position;
    }
    static int32_t Unlink(void* user, const char16_t* name, int16_t) {
        MemoryIO& io = Of(user);
        if (io.Fails()) return KEL_ERR_UNLINK;
        return io.files.erase(name) != 0 ? 0 : KEL_ERR_UNLINK;
    }
    static int32_t Rename(void* user, const char16_t* from, const char16_t* to) {
        MemoryIO& io = Of(user);
        if (io.Fails() || io.files.count(from) == 0) return KEL_ERR_WRITE;
        io.files[to] = std::move(io.files.at(from));
        io.files.erase(from);
        return 0;
    }
    static int32_t Flush(void* user, int32_t hand) {
        MemoryIO& io = Of(user);
        return io.Fails() || io.m_Open.count(hand) == 0 ? KEL_ERR_WRITE : 0;
    }

    int32_t Issue(const char16_t* name) {
        const int32_t hand = ++m_Last;
        m_Open[hand] = Open_{name, 0};
        openHandles.insert(hand);
        return hand;
    }

    KelIOStruct m_Table{};
    std::map<int32_t, Open_> m_Open;
    int32_t m_Last = 0;
};

const std::vector<TestPage>& Pages() {
    static const std::vector<TestPage> pages = {TestPage::Make(320, 240, 1, 1, 0, KEL_IF_COMPRESSION_CCITT_G4, 0),
                                                TestPage::Make(100, 80, 1, 8, 1, KEL_IF_COMPRESSION_LZW, 1),
                                                TestPage::Make(90, 70, 3, 8, 2, KEL_IF_COMPRESSION_DEFLATE, 2)};
    return pages;
}

// Writes the pages through `io`, then reads them back; answers the first failing code, 0 when all
// went through and every page came back as written.
int32_t WriteAndRead(KelIFEnvRef env, MemoryIO& io) {
    KelIFDocRef doc = 0;
    int32_t code = OpenDocument(env, "memory/scan.tif", KEL_IF_OPEN_READWRITE | KEL_IF_OPEN_CREATE, doc, io.Table());
    for (const TestPage& page : Pages())
        if (code == 0) code = WritePage(doc, page);
    const int32_t closed = KelIFDocClose(doc);
    if (code == 0) code = closed;
    EXPECT_EQ(KelIFFree(doc), 0);
    if (code != 0) return code;
    code = OpenDocument(env, "memory/scan.tif", KEL_IF_OPEN_READ, doc, io.Table());
    if (code == 0) code = KelIFDocPageCount(doc) == 3 ? 0 : KEL_ERR_PAGES;
    for (size_t i = 0; i < Pages().size() && code == 0; ++i) {
        const TestPage back = ReadPage(doc, static_cast<int32_t>(i), code);
        if (code == 0 && back.pixels != Pages()[i].pixels) code = KEL_ERR_FRDERR;
    }
    const int32_t closedAgain = KelIFDocClose(doc);
    if (code == 0) code = closedAgain;
    EXPECT_EQ(KelIFFree(doc), 0);
    return code;
}

}  // namespace

TEST(CallerIO, ServesAWholeMultiPageWriteAndRead) {
    TestEnvironment env;
    MemoryIO io;
    ASSERT_EQ(WriteAndRead(env.Get(), io), 0);
    ASSERT_EQ(io.files.size(), 1u);
    EXPECT_EQ(io.files.begin()->first, u"memory/scan.tif");
    EXPECT_EQ(io.createdTypes, (std::vector<uint32_t>{KEL_IF_FILETYPE_TIFF}));
    EXPECT_EQ(io.openAttributes, (std::vector<int32_t>{KEL_IF_OPEN_READ})) << "the low byte of the attributes";
    EXPECT_TRUE(io.openHandles.empty());
}

TEST(CallerIO, ReadsDeliveredInSmallPiecesStillMakeWholePages) {
    TestEnvironment env;
    MemoryIO io;
    io.pieceSize = 7;
    EXPECT_EQ(WriteAndRead(env.Get(), io), 0);
    EXPECT_TRUE(io.openHandles.empty());
}

TEST(CallerIO, AReadAnsweringMoreThanAskedIsAReadError) {
    TestEnvironment env;
    MemoryIO io;
    ASSERT_EQ(WriteAndRead(env.Get(), io), 0);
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
    MemoryIO io;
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
    MemoryIO counting;
    ASSERT_EQ(WriteAndRead(env.Get(), counting), 0);
    const int total = counting.calls;
    ASSERT_GT(total, 10);
    for (int n = 1; n <= total; ++n) {
        MemoryIO io;
        io.failAt = n;
        const int32_t code = WriteAndRead(env.Get(), io);
        EXPECT_LT(code, 0) << "call " << n << " of " << total << " failed unnoticed";
        EXPECT_NE(code, KEL_ERR_UNKNOWN) << "call " << n;
        EXPECT_TRUE(io.openHandles.empty()) << "call " << n;
    }
}

// A page delete through the table, failing each of its calls in turn: the document is the old one
// or the new one after every failure, never anything between, and no temporary file stays.
TEST(CallerIO, PageDeleteFailingAtAnyCallLeavesTheOldOrTheNewDocument) {
    TestEnvironment env;
    MemoryIO original;
    ASSERT_EQ(WriteAndRead(env.Get(), original), 0);
    const std::vector<uint8_t> before = original.files.at(u"memory/scan.tif");
    const auto deleteThrough = [&](MemoryIO& io) {
        KelIFDocRef doc = 0;
        int32_t code = OpenDocument(env.Get(), "memory/scan.tif", KEL_IF_OPEN_READ, doc, io.Table());
        if (code == 0) code = KelIFDocPageDelete(doc, 1, 1);
        // The free closes the file: a failing close call is its answer, the handle ends all the same.
        static_cast<void>(KelIFFree(doc));
        return code;
    };
    MemoryIO counting;
    counting.files = original.files;
    ASSERT_EQ(deleteThrough(counting), 0);
    const std::vector<uint8_t> after = counting.files.at(u"memory/scan.tif");
    ASSERT_NE(after, before);
    const int total = counting.calls;
    for (int n = 1; n <= total; ++n) {
        MemoryIO io;
        io.files = original.files;
        io.failAt = n;
        const int32_t code = deleteThrough(io);
        const std::vector<uint8_t>& now = io.files.at(u"memory/scan.tif");
        EXPECT_TRUE(now == (code == 0 ? after : before) || (code < 0 && now == after)) << "call " << n;
        EXPECT_EQ(io.files.size(), 1u) << "call " << n << ": a temporary file stayed";
        EXPECT_TRUE(io.openHandles.empty()) << "call " << n;
    }
}

TEST(CallerIO, PageDeleteNeedsTheTablesRename) {
    TestEnvironment env;
    MemoryIO io;
    ASSERT_EQ(WriteAndRead(env.Get(), io), 0);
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
