// A document: its tags, its file (plain or through the caller's I/O table), the format driver that
// reads or writes it, and its open pages. Every member runs with the document's recursive lock
// held by the caller (the entry), so a notification callback may call back into the document.
#pragma once

#include "Environment.h"
#include "Errors.h"
#include "Formats.h"
#include "Stream.h"

#include <keltiffn/keltiffn.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace keltiff {

class Document : public std::enable_shared_from_this<Document> {
public:
    Document(std::shared_ptr<Environment> environment, KelIFDocRef self);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    std::recursive_mutex& Mutex() noexcept { return m_Mutex; }
    LastError& Error() noexcept { return m_Error; }
    KeltListRef Tags() const noexcept { return m_Tags; }

    void SetIO(const KelIOStruct* io);
    void SetNotify(const KelIFNotifyStruct* notify) noexcept;
    void Open();
    void Close();
    int32_t PageCount() const;
    void DeletePages(int32_t first, int32_t last);
    void MovePages(int32_t first, int32_t last, int32_t dest);

    KelIFPageRef OpenPage(int32_t pageNo, int32_t mode);
    void ClosePage(KelIFPageRef page);
    KeltListRef PageTags(KelIFPageRef page) const;
    int32_t RowBytes(KelIFPageRef page) const;
    void ReadRows(KelIFPageRef page, int32_t firstRow, int32_t rowCount, void* buffer, size_t bufferSize);
    void WriteRows(KelIFPageRef page, int32_t rowCount, const void* buffer, size_t bufferSize);
    int32_t ReadDiskTag(KelIFPageRef page, KeltTagRef tag, int32_t index, int32_t type, int32_t maxCount, void* data);

private:
    struct Page {
        int32_t number = 0;
        bool writing = false;
        KeltListRef tags = 0;
        std::unique_ptr<PageDecoder> decoder;
        PageLayout layout;
        bool layoutFixed = false;
        uint32_t rowsWritten = 0;
        bool inserted = false;  // goes to `number` once it is added at the end
    };

    Page& PageOf(KelIFPageRef page);
    const Page& PageOf(KelIFPageRef page) const;
    void FixLayout(Page& page);
    PageDescription DescriptionFromTags(const Page& page) const;
    void CommitPage(Page& page);
    const FormatDriver* WriteDriverFor(const std::string& name) const;
    void OpenWith(int32_t attributes, bool loadOutline);
    KelBookmarkRef BookmarkRoot() const;
    // Checks a range of pages for an edit; answers the page count.
    int32_t CheckEditRange(int32_t first, int32_t last) const;
    // Writes the pages of the file in `order` (old numbers) into a new file that replaces it.
    void RewritePages(const std::vector<int32_t>& order);

    std::recursive_mutex m_Mutex;
    std::shared_ptr<Environment> m_Environment;
    KelIFDocRef m_Self;
    KeltListRef m_Tags = 0;
    LastError m_Error;
    std::optional<KelIOStruct> m_IO;
    std::optional<KelIFNotifyStruct> m_Notify;

    bool m_Open = false;
    const FormatDriver* m_Driver = nullptr;
    std::unique_ptr<Stream> m_Stream;
    std::optional<Stream::Identity> m_FileInUse;  // the plain file, while it is open
    bool m_Writing = false;
    std::unique_ptr<FormatReader> m_Reader;
    std::unique_ptr<FormatWriter> m_Writer;
    int32_t m_ExistingPages = 0;
    int32_t m_WrittenPages = 0;
    std::map<KelIFPageRef, Page> m_Pages;
    // The rows of the page being written (one at a time), kept from page to page so that a long
    // document is not a new allocation per page.
    std::vector<uint8_t> m_WriteBuffer;
};

// Which document a page handle belongs to, for the page entries.
std::shared_ptr<Document> DocumentOfPage(KelIFPageRef page);

}  // namespace keltiff
