// Test support for the image-file bridge: a caller's file access in memory that can be told to fail,
// and writing and reading whole documents through the real runtime with the bridge's classes.
#pragma once

#include "core/ColorFormat.h"
#include "core/IReplaceableIO.h"
#include "core/ImageFileEnums.h"
#include "core/ITag.h"
#include "imagefile/KelTiffn.h"
#include "rio/RIOWrapper.h"

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kelvane::Testing {

// Files in memory. With FailAt(n) the n-th call (from 1) fails: it answers its failure value, or
// throws when `throwing`; with ShortReads() every read delivers at most 7 bytes; after RefuseWrites()
// every write fails (a full disk).
class MemoryIO final : public IReplaceableIO {
public:
    void FailAt(int call, bool throwing) {
        m_FailAt = call;
        m_Throwing = throwing;
    }
    void ShortReads() { m_ShortReads = true; }
    void RefuseWrites() { m_RefuseWrites = true; }
    int Calls() const noexcept { return m_Calls; }
    int OpenFiles() const noexcept { return m_OpenFiles; }
    std::vector<uint8_t>& File(const std::string& name) { return *m_Files.at(name); }
    bool HasFile(const std::string& name) const { return m_Files.count(name) != 0; }

    KelObject Create(const std::string& fileName, KelFileType) override;
    KelObject Open(const std::string& fileName, KelFileType, KelFileAccess, KelFileShare) override;
    bool Close(const KelObject& file) override;
    bool Write(const KelObject& file, std::span<const uint8_t> data) override;
    int32_t Read(const KelObject& file, std::span<uint8_t> buffer) override;
    int64_t Seek(const KelObject& file, int64_t offset, SeekOrigin origin) override;
    bool Unlink(const std::string& fileName) override;

private:
    struct OpenFile {
        std::shared_ptr<std::vector<uint8_t>> data;
        int64_t position = 0;
    };
    // True when this call is to fail (or throws).
    bool Fails();
    OpenFile& Of(const KelObject& file) { return *std::any_cast<std::shared_ptr<OpenFile>>(file); }

    std::map<std::string, std::shared_ptr<std::vector<uint8_t>>> m_Files;
    int m_FailAt = 0;
    bool m_Throwing = false;
    bool m_ShortReads = false;
    bool m_RefuseWrites = false;
    int m_Calls = 0;
    int m_OpenFiles = 0;
};

// One page: its format, size, compression and packed rows (row bytes × height).
struct TestPage {
    ColorFormat format;
    int32_t width = 0;
    int32_t height = 0;
    KelCompression compression = KelCompression::Default;
    std::vector<uint8_t> pixels;
};

// A page of `format` with a pattern in every bit.
TestPage PatternPage(ColorFormat format, int32_t width, int32_t height, KelCompression compression, int seed);
// A page of 8-bit samples that change slowly (what lossy JPEG keeps closely).
TestPage GradientPage(ColorFormat format, int32_t width, int32_t height, KelCompression compression);
size_t RowBytes(const TestPage& page);

// Writes `pages` into the open document `doc`. Throws the mapped KelException.
void WritePages(KelIFDocRef doc, const std::vector<TestPage>& pages);
// Writes `pages` as one document of `fileType` named `name`, through `io` when given. Throws the
// mapped KelException.
void WriteDocument(const std::string& name, KelFileType fileType, const std::vector<TestPage>& pages,
                   Drivers::RIOWrapper* io = nullptr);

struct ReadPage {
    TestPage page;
    std::vector<std::shared_ptr<ITag>> tags;
};
// Reads every page of the document `name` (tags and rows), through `io` when given.
std::vector<ReadPage> ReadDocument(const std::string& name, Drivers::RIOWrapper* io = nullptr);

// The integer value of tag `id` among `tags` (-1 when absent).
int32_t IntTag(const std::vector<std::shared_ptr<ITag>>& tags, int32_t id);

}  // namespace Kelvane::Testing
