// Files in memory behind a caller's I/O table (KelIOStruct), for the tests of documents served by a
// caller: it can go wrong in one chosen way at call (or byte) `at`, deliver reads in small pieces,
// or answer a read with more bytes than were asked for.
#pragma once

#include "KeltiffnTestSupport.h"

#include <keltiffn/keltiffn.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kelvane::Testing {

enum class IoFault {
    None,
    FailAt,          // call `at` fails
    FromCallOn,      // every call from `at` on fails
    ShortWriteAt,    // write `at` stores half its bytes and fails
    DiskFull,        // no file grows past byte `at`
    EarlyEndAtRead,  // read `at` answers 0 bytes
    ThrowAtCall      // call `at` throws
};

class MemoryCallerIO {
public:
    explicit MemoryCallerIO(IoFault injected = IoFault::None, int64_t where = 0) : fault(injected), at(where) {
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

    IoFault fault;
    int64_t at;
    int32_t pieceSize = 0;  // largest read answer; 0 for no limit
    bool readTooMuch = false;

    int calls = 0, writes = 0, reads = 0;
    std::map<std::u16string, std::vector<uint8_t>> files;
    std::set<int32_t> openHandles;
    std::vector<uint32_t> createdTypes;
    std::vector<int32_t> openAttributes;

private:
    struct OpenFile {
        std::u16string name;
        int64_t position = 0;
    };

    static MemoryCallerIO& Of(void* user) { return *static_cast<MemoryCallerIO*>(user); }
    static int64_t Size(const std::vector<uint8_t>& bytes) { return static_cast<int64_t>(bytes.size()); }

    // Counts the call; answers true when it fails (or throws, for a throwing callback).
    bool Fails() {
        ++calls;
        if (fault == IoFault::ThrowAtCall && calls == at) throw std::runtime_error("the caller's I/O gave up");
        return (fault == IoFault::FailAt && calls == at) || (fault == IoFault::FromCallOn && calls >= at);
    }

    static int32_t Create(void* user, const char16_t* name, uint32_t fileType, int32_t, int32_t, int32_t attribute) {
        MemoryCallerIO& io = Of(user);
        if (io.Fails()) return KEL_ERR_CREAT;
        if ((attribute & KEL_IO_CREATE_EXCLUSIVE) != 0 && io.files.count(name) != 0) return KEL_ERR_EXISTS;
        io.files[name].clear();
        io.createdTypes.push_back(fileType);
        return io.Issue(name);
    }
    static int32_t Open(void* user, const char16_t* name, uint32_t, int32_t, int32_t, int32_t attribute) {
        MemoryCallerIO& io = Of(user);
        if (io.Fails()) return KEL_ERR_OPEN;
        io.openAttributes.push_back(attribute);
        return io.files.count(name) != 0 ? io.Issue(name) : KEL_ERR_OPEN;
    }
    static int32_t Close(void* user, int32_t hand) {
        MemoryCallerIO& io = Of(user);
        const bool known = io.m_Open.erase(hand) != 0;
        io.openHandles.erase(hand);
        if (io.Fails()) return KEL_ERR_CLOSE;
        return known ? 0 : KEL_ERR_CLOSE;
    }
    static int32_t Read(void* user, int32_t hand, void* buffer, int32_t count) {
        MemoryCallerIO& io = Of(user);
        if (io.Fails() || io.m_Open.count(hand) == 0) return KEL_ERR_READ;
        if (io.fault == IoFault::EarlyEndAtRead && ++io.reads == io.at) return 0;
        if (io.readTooMuch) return count + 1;
        OpenFile& file = io.m_Open.at(hand);
        const auto& bytes = io.files.at(file.name);
        int64_t n = std::clamp<int64_t>(Size(bytes) - file.position, 0, count);
        if (io.pieceSize > 0) n = std::min<int64_t>(n, io.pieceSize);
        std::copy_n(bytes.begin() + file.position, n, static_cast<uint8_t*>(buffer));
        file.position += n;
        return static_cast<int32_t>(n);
    }
    static int32_t Write(void* user, int32_t hand, const void* buffer, int32_t count) {
        MemoryCallerIO& io = Of(user);
        if (io.Fails() || io.m_Open.count(hand) == 0) return KEL_ERR_WRITE;
        OpenFile& file = io.m_Open.at(hand);
        auto& bytes = io.files.at(file.name);
        int64_t stored = count;
        if (io.fault == IoFault::ShortWriteAt && ++io.writes == io.at) stored = count / 2;
        if (io.fault == IoFault::DiskFull) stored = std::clamp<int64_t>(io.at - file.position, 0, count);
        if (Size(bytes) < file.position + stored) bytes.resize(size_t(file.position + stored));
        std::copy_n(static_cast<const uint8_t*>(buffer), stored, bytes.begin() + file.position);
        file.position += stored;
        return stored == count ? 0 : KEL_ERR_WRITE;
    }
    static int64_t Seek(void* user, int32_t hand, int64_t offset, int32_t origin) {
        MemoryCallerIO& io = Of(user);
        if (io.Fails() || io.m_Open.count(hand) == 0) return KEL_ERR_SEEK;
        OpenFile& file = io.m_Open.at(hand);
        const int64_t base = origin == 0 ? 0 : origin == 1 ? file.position : Size(io.files.at(file.name));
        if (base + offset < 0) return KEL_ERR_SEEK;
        file.position = base + offset;
        return file.position;
    }
    static int32_t Unlink(void* user, const char16_t* name, int16_t) {
        MemoryCallerIO& io = Of(user);
        if (io.Fails()) return KEL_ERR_UNLINK;
        return io.files.erase(name) != 0 ? 0 : KEL_ERR_UNLINK;
    }
    static int32_t Rename(void* user, const char16_t* from, const char16_t* to) {
        MemoryCallerIO& io = Of(user);
        if (io.Fails() || io.files.count(from) == 0) return KEL_ERR_WRITE;
        io.files[to] = std::move(io.files.at(from));
        io.files.erase(from);
        return 0;
    }
    static int32_t Flush(void* user, int32_t hand) {
        MemoryCallerIO& io = Of(user);
        return io.Fails() || io.m_Open.count(hand) == 0 ? KEL_ERR_WRITE : 0;
    }

    int32_t Issue(const char16_t* name) {
        const int32_t hand = ++m_Last;
        m_Open[hand] = OpenFile{name, 0};
        openHandles.insert(hand);
        return hand;
    }

    KelIOStruct m_Table{};
    std::map<int32_t, OpenFile> m_Open;
    int32_t m_Last = 0;
};

// What WriteAndReadBack answers when every call succeeded but a page came back other than it was
// written (positive, so that it is told apart from every library code).
inline constexpr int32_t kPagesDiffer = 1;

// Three pages of different kinds (bilevel G4, grey LZW, colour Deflate) written through `io` into
// "memory/scan.tif" and read back; answers the first failing code, kPagesDiffer, or 0 when all is
// as written.
inline int32_t WriteAndReadBack(KelIFEnvRef env, MemoryCallerIO& io) {
    static const std::vector<TestPage> pages = {TestPage::Make(320, 240, 1, 1, 0, KEL_IF_COMPRESSION_CCITT_G4, 0),
                                                TestPage::Make(100, 80, 1, 8, 1, KEL_IF_COMPRESSION_LZW, 1),
                                                TestPage::Make(90, 70, 3, 8, 2, KEL_IF_COMPRESSION_DEFLATE, 2)};
    const auto keepFirst = [](int32_t& code, int32_t next) {
        if (code == 0) code = next;
    };
    KelIFDocRef doc = 0;
    int32_t code = OpenDocument(env, "memory/scan.tif", KEL_IF_OPEN_READWRITE | KEL_IF_OPEN_CREATE, doc, io.Table());
    for (const TestPage& page : pages)
        if (code == 0) code = WritePage(doc, page);
    keepFirst(code, KelIFDocClose(doc));
    keepFirst(code, KelIFFree(doc));
    if (code != 0) return code;
    code = OpenDocument(env, "memory/scan.tif", KEL_IF_OPEN_READ, doc, io.Table());
    if (code == 0 && KelIFDocPageCount(doc) != static_cast<int32_t>(pages.size())) code = kPagesDiffer;
    for (size_t i = 0; i < pages.size() && code == 0; ++i) {
        const TestPage back = ReadPage(doc, static_cast<int32_t>(i), code);
        if (code == 0 && back.pixels != pages[i].pixels) code = kPagesDiffer;
    }
    keepFirst(code, KelIFDocClose(doc));
    keepFirst(code, KelIFFree(doc));
    return code;
}

}  // namespace Kelvane::Testing
