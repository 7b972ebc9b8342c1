/*
 * Opens, reads, writes and edits one image file through a format driver, with settings and page
 * fields passed as tags. Open puts a reader or a writer on a stream; rows to write gather in one
 * page buffer, which ClosePage hands to the writer, and Close finishes the file. Deleting, moving
 * and inserting pages go through RewritePages, which closes the document, copies its pages into a
 * replacement file and opens it again. Two process-wide tables serve all documents: the owners of
 * open pages and the plain files in use.
 */
#include "Document.h"

#include "Bookmarks.h"
#include "Handles.h"
#include "Tags.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <strings.h>
#include <sys/stat.h>
#include <unordered_map>

namespace keltiff {

namespace {

// The document of every open page.
class PageOwners {
public:
    void Add(KelIFPageRef page, const std::shared_ptr<Document>& document) {
        std::lock_guard lock(m_Mutex);
        m_Owners.emplace(page, document);
    }
    void Remove(KelIFPageRef page) noexcept {
        std::lock_guard lock(m_Mutex);
        m_Owners.erase(page);
    }
    std::shared_ptr<Document> Find(KelIFPageRef page) const {
        std::lock_guard lock(m_Mutex);
        const auto it = m_Owners.find(page);
        return it == m_Owners.end() ? nullptr : it->second.lock();
    }

private:
    mutable std::mutex m_Mutex;
    // Weak pointers, so that an open page does not keep its document alive. Find hands out a
    // shared pointer, which holds the document for as long as the caller keeps it, or null once
    // the document is gone.
    std::unordered_map<KelIFPageRef, std::weak_ptr<Document>> m_Owners;
};

// The tables below are never destroyed: documents still open at exit are closed by the document
// table's destruction, which may come after theirs.
PageOwners& Owners() {
    static auto* owners = new PageOwners;
    return *owners;
}

// The plain files that open documents read or write, so that one file is never written by one
// document while another reads or writes it (a file reader and a file writer of one pipeline on
// the same file would read a file being truncated and rewritten).
class OpenFiles {
public:
    // Answers false when the file is in use in a way that excludes `writing`.
    bool Take(const Stream::Identity& file, bool writing) {
        std::lock_guard lock(m_Mutex);
        Use& use = m_Files[file];
        // Readers share a file and a writer needs it alone: beside two readers a third gets in,
        // but a writer is refused until both have released the file.
        if (use.writers > 0 || (writing && use.readers > 0)) {
            if (use.readers == 0 && use.writers == 0) m_Files.erase(file);
            return false;
        }
        ++(writing ? use.writers : use.readers);
        return true;
    }
    // `writing` must have the value that was given to Take, as it selects the count to lower.
    void Release(const Stream::Identity& file, bool writing) noexcept {
        std::lock_guard lock(m_Mutex);
        const auto it = m_Files.find(file);
        if (it == m_Files.end()) return;
        --(writing ? it->second.writers : it->second.readers);
        if (it->second.readers == 0 && it->second.writers == 0) m_Files.erase(it);
    }

private:
    struct Use {
        int readers = 0;
        int writers = 0;
    };
    std::mutex m_Mutex;
    std::map<Stream::Identity, Use> m_Files;
};

OpenFiles& FilesInUse() {
    static auto* files = new OpenFiles;
    return *files;
}

// Device and inode stand for the file itself, so two paths or links to it count as one. A file
// that does not exist yet has no identity; OpenWith claims it after creating it.
std::optional<Stream::Identity> IdentityOfName(const std::string& name) {
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) return std::nullopt;
    return Stream::Identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

[[noreturn]] void FailInUse(const std::string& name, bool writing) {
    Fail(KEL_ERR_SHARE, "\"{0}\" is open in another document{1}: it cannot be {2} at the same time.", name,
         writing ? "" : " that writes it", writing ? "written" : "read");
}

// Marks the tags filled from a page of a file; tags the document writes into its own list carry
// KELT_FLAG_WRITE alone.
constexpr int32_t kOriginal = KELT_FLAG_WRITE | KELT_FLAG_ORIGINAL;

void FillPageTags(KeltListRef list, const PageDescription& page) {
    auto& tags = TagStore::Instance();
    const PageLayout& layout = page.layout;
    tags.WriteInteger(list, KEL_IF_TAG_IMAGE_WIDTH, KELT_LONG, static_cast<int32_t>(layout.width), kOriginal);
    tags.WriteInteger(list, KEL_IF_TAG_IMAGE_LENGTH, KELT_LONG, static_cast<int32_t>(layout.length), kOriginal);
    tags.WriteInteger(list, KEL_IF_TAG_BITS_PER_SAMPLE, KELT_SHORT, layout.bits, kOriginal);
    tags.WriteInteger(list, KEL_IF_TAG_SAMPLES_PER_PIXEL, KELT_SHORT, layout.samples, kOriginal);
    tags.WriteInteger(list, KEL_IF_TAG_PHOTOMETRIC, KELT_SHORT, layout.photometric, kOriginal);
    tags.WriteInteger(list, KEL_IF_TAG_COMPRESSION, KELT_LONG, layout.compression, kOriginal);
    // From here on, a field that the file does not hold leaves its tag out instead of writing a
    // default, so a caller can tell the two apart.
    if (page.xResolution)
        tags.WriteRational(list, KEL_IF_TAG_X_RESOLUTION, page.xResolution->first, page.xResolution->second, kOriginal);
    if (page.yResolution)
        tags.WriteRational(list, KEL_IF_TAG_Y_RESOLUTION, page.yResolution->first, page.yResolution->second, kOriginal);
    const std::pair<int32_t, const std::optional<int32_t>*> shorts[] = {
        {KEL_IF_TAG_RESOLUTION_UNIT, &page.resolutionUnit},
        {KEL_IF_TAG_FILL_ORDER, &page.fillOrder},
        {KEL_IF_TAG_ORIENTATION, &page.orientation}};
    for (const auto& [id, value] : shorts)
        if (*value) tags.WriteInteger(list, id, KELT_SHORT, **value, kOriginal);
    const std::pair<int32_t, const std::optional<std::string>*> texts[] = {
        {KEL_IF_TAG_SOFTWARE, &page.software},
        {KEL_IF_TAG_DATE_TIME, &page.dateTime},
        {KEL_IF_TAG_DOCUMENT_NAME, &page.documentName},
        {KEL_IF_TAG_PAGE_NAME, &page.pageName}};
    for (const auto& [id, value] : texts)
        if (*value) tags.WriteText(list, id, **value, kOriginal);
    // The list gets the size of the profile without its data; ReadDiskTag fetches the bytes from
    // the decoder when they are asked for.
    if (page.iccProfileBytes > 0)
        tags.WriteDiskTag(list, KEL_IF_TAG_ICC_PROFILE, KELT_BYTE, static_cast<int32_t>(page.iccProfileBytes),
                          kOriginal);
}

// Ignores case and wants something before the dot: in "scan.TIF" with "tif" the dot is expected at
// 8 - 3 - 1 = 4 and the rest matches, while ".tif" is too short. A null extension matches nothing.
bool EndsWith(const std::string& name, const char* extension) {
    if (extension == nullptr) return false;
    const size_t n = std::strlen(extension);
    return name.size() > n + 1 && name[name.size() - n - 1] == '.' &&
           ::strcasecmp(name.c_str() + name.size() - n, extension) == 0;
}

}  // namespace

std::shared_ptr<Document> DocumentOfPage(KelIFPageRef page) { return Owners().Find(page); }

Document::Document(std::shared_ptr<Environment> environment, KelIFDocRef self)
    : m_Environment(std::move(environment)), m_Self(self) {
    m_Tags = TagStore::Instance().NewList();
    // Zero stands for no tree: BookmarkRoot then returns 0, and opening the file loads no outline.
    TagStore::Instance().WriteInteger(m_Tags, KEL_IF_TAG_BOOKMARKS, KELT_LONG, 0, KELT_FLAG_WRITE);
}

Document::~Document() {
    try {
        Close();
    } catch (...) {
        // A document that is freed while open loses what could not be written; its last error is gone with it.
    }
    // The list has to outlive Close, which still reads the bookmark root from it.
    TagStore::Instance().FreeList(m_Tags);
}

void Document::SetIO(const KelIOStruct* io) {
    // The open stream was made with the current table, and RewritePages opens the file again with
    // it, so both must see the same one.
    if (m_Open) Fail(KEL_ERR_STILLOPEN, "The I/O table cannot change while the file is open.");
    if (io == nullptr) {
        m_IO.reset();
        return;
    }
    if (io->version != KEL_IO_VERSION)
        Fail(KEL_ERR_VERSION, "The I/O table has version {0}; this library reads version {1}.", io->version,
             KEL_IO_VERSION);
    if (io->create == nullptr || io->open == nullptr || io->close == nullptr || io->read == nullptr ||
        io->write == nullptr || io->seek == nullptr)
        Fail(KEL_ERR_PARAM, "The I/O table lacks one of create, open, close, read, write and seek.");
    // The struct is copied, so the caller's own may go after this call, but the functions it
    // points to must stay callable for as long as the table is set.
    m_IO = *io;
}

void Document::SetNotify(const KelIFNotifyStruct* notify) noexcept {
    if (notify == nullptr)
        m_Notify.reset();
    else
        m_Notify = *notify;
}

// A file type tag other than 0 decides alone; the extension counts when there is none. Drivers
// without the write feature are passed over, and the first one that fits, in the environment's
// order, is taken. As OpenWith stores the type it opened, a later open for writing uses that type
// again unless the tag is changed.
const FormatDriver* Document::WriteDriverFor(const std::string& name) const {
    const auto drivers = m_Environment->Drivers();
    const std::optional<int32_t> fileType = TagStore::Instance().ReadLong(m_Tags, KEL_IF_TAG_FILE_TYPE);
    for (const FormatDriver* driver : drivers) {
        if ((driver->features & KEL_IF_FEATURE_WRITE) == 0) continue;
        const bool chosen = fileType && *fileType != 0
                                ? driver->fileType == *fileType
                                : EndsWith(name, driver->extension) || EndsWith(name, driver->otherExtension);
        if (chosen) return driver;
    }
    if (fileType && *fileType != 0)
        Fail(KEL_ERR_FILETYPE_UNAVAILABLE, "No loaded format driver writes file type {0:#x}.", *fileType);
    Fail(KEL_ERR_FILETYPE_UNAVAILABLE, "The file type of \"{0}\" is not set (tag 2311) and its extension names none.",
         name);
}

KelBookmarkRef Document::BookmarkRoot() const {
    return TagStore::Instance().ReadLong(m_Tags, KEL_IF_TAG_BOOKMARKS).value_or(0);
}

void Document::Open() {
    if (m_Open) Fail(KEL_ERR_STILLOPEN, "The document already has an open file.");
    // Without the attributes tag the file is opened for reading. The outline is loaded into the
    // document's tree here, which the reopening in RewritePages leaves out.
    OpenWith(TagStore::Instance().ReadLong(m_Tags, KEL_IF_TAG_OPEN_ATTRIBS).value_or(KEL_IF_OPEN_READ), true);
}

// The results are built in locals and moved into the members at the very end, so an open that
// fails leaves the document closed instead of half open.
void Document::OpenWith(int32_t attributes, bool loadOutline) {
    auto& tags = TagStore::Instance();
    const std::optional<std::string> name = tags.ReadText(m_Tags, KEL_IF_TAG_FILE_NAME);
    if (!name || name->empty()) Fail(KEL_ERR_PARAM, "The document has no file name (tag 4104).");
    const auto drivers = m_Environment->Drivers();
    if (drivers.empty()) Fail(KEL_ERR_NOFILEDRIVERS, "The environment has no format drivers.");
    const KelIOStruct* io = m_IO ? &*m_IO : nullptr;
    const bool writing = (attributes & (KEL_IF_OPEN_WRITE | KEL_IF_OPEN_CREATE | KEL_IF_OPEN_APPEND)) != 0;

    // The stream is declared before the reader and the writer, so that on a failure these two are
    // destroyed before the stream they were opened on.
    std::unique_ptr<Stream> stream;
    std::unique_ptr<FormatReader> reader;
    std::unique_ptr<FormatWriter> writer;
    const FormatDriver* driver = nullptr;
    int32_t existing = 0;
    std::optional<std::vector<OutlineItem>> outline;
    const KelBookmarkRef root = loadOutline ? BookmarkRoot() : 0;
    // A plain file is claimed before it is opened (writing truncates it): released again when the
    // open fails.
    struct Claim {
        std::optional<Stream::Identity> file;
        bool writing;
        ~Claim() {
            if (file) FilesInUse().Release(*file, writing);
        }
    } claim{io == nullptr ? IdentityOfName(*name) : std::nullopt, writing};
    if (claim.file && !FilesInUse().Take(*claim.file, writing)) {
        // The file is held by another document, so the claim is emptied before its destructor
        // could release what was not taken here.
        claim.file.reset();
        FailInUse(*name, writing);
    }
    // Returns how many bytes the head really has, which is less than 16 for a tiny file, and goes
    // back to the start so that the driver reads from byte 0.
    const auto readHead = [&](Stream& s, uint8_t(&head)[16]) -> size_t {
        const int64_t n = s.Read(head, sizeof head);
        if (n < 0) Fail(s.ErrorCode(), "{0}", s.ErrorText());
        if (s.Seek(0, SEEK_SET) != 0) Fail(s.ErrorCode() < 0 ? s.ErrorCode() : KEL_ERR_SEEK, "{0}", s.ErrorText());
        return static_cast<size_t>(n);
    };
    if (!writing) {
        stream = OpenStream(*name, OpenKind::Read, attributes, 0, io);
        uint8_t head[16] = {};
        const size_t size = readHead(*stream, head);
        // The first driver in the environment's order that recognises the head is taken; the null
        // test keeps later ones from replacing it.
        for (const FormatDriver* candidate : drivers)
            if (driver == nullptr && (candidate->features & KEL_IF_FEATURE_READ) != 0 &&
                candidate->recognises(head, size))
                driver = candidate;
        if (driver == nullptr)
            Fail(KEL_ERR_FUNSUPP, "\"{0}\" is of no file type that the loaded format drivers read.", *name);
        reader = driver->openReader(*stream, m_Environment->ReadSettingsNow());
        if (root != 0) outline = reader->Outline();
    } else {
        driver = WriteDriverFor(*name);
        // Only the create attribute replaces an existing file; any other write access keeps its pages.
        const bool append = (attributes & KEL_IF_OPEN_APPEND) != 0 || (attributes & KEL_IF_OPEN_CREATE) == 0;
        stream = OpenStream(*name, append ? OpenKind::Append : OpenKind::Create, attributes,
                            static_cast<uint32_t>(driver->fileType), io);
        // An empty file has no pages to keep, so it is not checked and the writer starts it as a
        // new one. A filled file must be of the driver's own type. Its outline is loaded along
        // with the page count, because Close passes the document's whole tree to the writer.
        if (append && stream->Size() > 0) {
            uint8_t head[16] = {};
            if (!driver->recognises(head, readHead(*stream, head)))
                Fail(KEL_ERR_BADMAGIC, "\"{0}\" is no file of the type that pages are to be appended to.", *name);
            const auto existingPages = driver->openReader(*stream, m_Environment->ReadSettingsNow());
            existing = existingPages->PageCount();
            if (root != 0) outline = existingPages->Outline();
            if (stream->Seek(0, SEEK_SET) != 0) Fail(KEL_ERR_SEEK, "{0}", stream->ErrorText());
        }
        writer = driver->openWriter(*stream, existing > 0);
    }
    // Done once the reader or writer stands, so a file that cannot be opened or recognised leaves
    // the tree as it was.
    if (outline) BookmarkStore::Instance().Fill(root, *outline);
    // When RewritePages opens a document again for writing, the stored type makes WriteDriverFor
    // look for this type, whatever the extension says.
    tags.WriteInteger(m_Tags, KEL_IF_TAG_FILE_TYPE, KELT_LONG, driver->fileType, KELT_FLAG_WRITE);
    if (!claim.file) {
        // A file this open created: it is claimed now.
        claim.file = stream->FileIdentity();
        if (claim.file && !FilesInUse().Take(*claim.file, writing)) {
            claim.file.reset();
            FailInUse(*name, writing);
        }
    }
    // A moved-from optional still holds a value, so the claim is exchanged for an empty one:
    // otherwise its destructor would release the file that the document has just opened.
    m_FileInUse = std::exchange(claim.file, std::nullopt);
    m_Writing = writing;
    m_Driver = driver;
    m_Stream = std::move(stream);
    m_Reader = std::move(reader);
    m_Writer = std::move(writer);
    // The counts start anew with every open: after a rewrite, pages written earlier are among the
    // existing ones.
    m_ExistingPages = existing;
    m_WrittenPages = 0;
    m_Open = true;
}

// Goes on with its steps after a KelError and throws the first one at the end, when the document
// is already closed. A second call then does nothing.
void Document::Close() {
    if (!m_Open) return;
    std::optional<KelError> first;
    const auto keep = [&](const KelError& error) {
        if (!first) first = error;
    };
    while (!m_Pages.empty()) {
        // Each round takes the first page that is left, as ClosePage removes its entry before it
        // reports an unfinished page. The loop therefore ends even when pages fail to close.
        const KelIFPageRef handle = m_Pages.begin()->first;
        try {
            ClosePage(handle);
        } catch (const KelError& error) {
            keep(error);
        }
    }
    // Closing an inserted page above runs RewritePages, which leaves a new writer here, or none
    // when the file could not be opened again. This is why writer, stream and claimed file are
    // tested one by one.
    if (m_Writer) {
        // A tree the file cannot keep is reported, and the file is finished without it: its pages
        // are never lost to its bookmarks.
        std::vector<OutlineItem> outline;
        try {
            if (const KelBookmarkRef root = BookmarkRoot(); root != 0)
                outline = BookmarkStore::Instance().Flatten(root);
        } catch (const KelError& error) {
            keep(error);
        }
        try {
            m_Writer->Finish(outline);
        } catch (const KelError& error) {
            keep(error);
        }
    }
    // Writer and reader go before the stream they work on. The file is released after the stream
    // is closed, so that no other document gets it while this one may still write to it.
    m_Writer.reset();
    m_Reader.reset();
    if (m_Stream && !m_Stream->Close()) keep(KelError(m_Stream->ErrorCode(), m_Stream->ErrorText()));
    m_Stream.reset();
    if (m_FileInUse) FilesInUse().Release(*m_FileInUse, m_Writing);
    m_FileInUse.reset();
    m_Driver = nullptr;
    m_Open = false;
    if (first) throw *first;
}

int32_t Document::PageCount() const {
    if (!m_Open) Fail(KEL_ERR_NOTOPEN, "The document has no open file.");
    // A page counts once it is written: with 3 pages found at opening, 1 written and another still
    // being written, the answer is 4.
    return m_Reader ? m_Reader->PageCount() : m_ExistingPages + m_WrittenPages;
}

// The range includes both ends. An open page rules an edit out because RewritePages closes the
// document, and with it the page that the caller is still using.
int32_t Document::CheckEditRange(int32_t first, int32_t last) const {
    if (!m_Open) Fail(KEL_ERR_NOTOPEN, "The document has no open file.");
    if (!m_Pages.empty()) Fail(KEL_ERR_STILLOPEN, "Pages cannot be deleted or moved while a page is open.");
    if ((m_Driver->features & KEL_IF_FEATURE_MULTIPAGE) == 0)
        Fail(KEL_ERR_NOTMULTIPAGE, "A {0} file holds one page.", CatalogueText(m_Driver->name, Language::English));
    // After the edit a document being written is opened again for appending, which the driver must
    // therefore be able to do.
    if (m_Writer && (m_Driver->features & KEL_IF_FEATURE_APPEND) == 0)
        Fail(KEL_ERR_FUNSUPP, "Pages of a {0} file being written cannot be edited: it cannot be appended to.",
             CatalogueText(m_Driver->name, Language::English));
    const int32_t count = PageCount();
    if (first < 0 || last < first || last >= count)
        Fail(KEL_ERR_PARAM, "The pages {0} to {1} are no range of the document's {2} pages (numbered from 0).", first,
             last, count);
    return count;
}

void Document::DeletePages(int32_t first, int32_t last) {
    const int32_t count = CheckEditRange(first, last);
    if (last - first + 1 == count) Fail(KEL_ERR_PAGES, "Deleting every page would leave a document without pages.");
    std::vector<int32_t> order;
    // Of 5 pages, deleting 1 to 2 leaves the order {0, 3, 4}. The callback below comes after the
    // rewrite, so it finds the document open again and is not called for an edit that threw.
    for (int32_t page = 0; page < count; ++page)
        if (page < first || page > last) order.push_back(page);
    RewritePages(order);
    if (m_Notify && m_Notify->deleteNotify != nullptr) m_Notify->deleteNotify(m_Notify->user, m_Self, first, last);
}

// `dest` is the number that the first moved page has in the result. Moving pages 1 to 2 of 5 to 3
// takes the remaining {0, 3, 4}, inserts the block at index 3 and gives {0, 3, 4, 1, 2}. Here 3 is
// also the highest destination, as 5 - 2 = 3.
void Document::MovePages(int32_t first, int32_t last, int32_t dest) {
    const int32_t count = CheckEditRange(first, last);
    const int32_t moved = last - first + 1;
    if (dest < 0 || dest > count - moved)
        Fail(KEL_ERR_PARAM, "The destination {0} is outside 0 to {1}: the moved pages would not fit.", dest,
             count - moved);
    std::vector<int32_t> order;
    for (int32_t page = 0; page < count; ++page)
        if (page < first || page > last) order.push_back(page);
    std::vector<int32_t> block(moved);
    for (int32_t i = 0; i < moved; ++i) block[size_t(i)] = first + i;
    order.insert(order.begin() + dest, block.begin(), block.end());
    RewritePages(order);
    if (m_Notify && m_Notify->moveNotify != nullptr) m_Notify->moveNotify(m_Notify->user, m_Self, first, last, dest);
}

// Makes old page order[i] the page i of a new file. Driver, mode and page count are read before
// Close, which resets the members they come from. An error from that Close is passed on before
// anything is replaced, and the document then stays closed.
void Document::RewritePages(const std::vector<int32_t>& order) {
    auto& tags = TagStore::Instance();
    const std::string name = tags.ReadText(m_Tags, KEL_IF_TAG_FILE_NAME).value_or("");
    const int32_t attributes = tags.ReadLong(m_Tags, KEL_IF_TAG_OPEN_ATTRIBS).value_or(KEL_IF_OPEN_READ);
    const bool writing = m_Writer != nullptr;
    const FormatDriver* driver = m_Driver;
    const KelIOStruct* io = m_IO ? &*m_IO : nullptr;
    const auto fileType = static_cast<uint32_t>(driver->fileType);
    const int32_t oldCount = PageCount();
    // The file is finished as it stands (a document being written gets its bookmarks), then
    // copied page by page; the document opens again on the file that took its place, or, when
    // that failed, on the old file, which is untouched.
    Close();
    // The create attribute would replace the file on reopening, so a document being written gets
    // append instead; one opened for reading gets its own attributes back.
    const int32_t reopen = writing ? (attributes & ~KEL_IF_OPEN_CREATE) | KEL_IF_OPEN_APPEND : attributes;
    std::vector<OutlineItem> followed;
    try {
        const auto replacement = BeginReplacement(name, fileType, io);
        {
            // The low byte of the attributes is replaced by read access and the rest is kept.
            // Source, reader and writer live in this block, so they are gone before the
            // replacement is finished and checked.
            const auto source = OpenStream(name, OpenKind::Read, (attributes & ~0xFF) | KEL_IF_OPEN_READ, fileType, io);
            const auto reader = driver->openReader(*source, m_Environment->ReadSettingsNow());
            const auto writer = driver->openWriter(replacement->Output(), false);
            std::vector<uint8_t> pixels;
            for (const int32_t number : order) {
                // A page the format can copy as it is keeps its bytes (a PDF page is not rendered).
                if (writer->CopyPage(*source, number)) continue;
                PageDescription page;
                const auto decoder = reader->OpenPage(number, page);
                pixels.resize(page.layout.rowBytes * page.layout.length);
                decoder->ReadRows(0, page.layout.length, pixels.data());
                writer->WritePage(page, pixels.data());
            }
            // Each bookmark still leads to its page in the new order.
            const KelBookmarkRef root = BookmarkRoot();
            // The document's own tree goes before the outline in the file, since the caller may
            // have changed it. Without a tree the file's outline is carried over, so the edit does
            // not lose it.
            std::vector<OutlineItem> outline = root != 0 ? BookmarkStore::Instance().Flatten(root) : reader->Outline();
            FollowPageEdit(outline, order, oldCount);
            writer->Finish(outline);
            followed = std::move(outline);
        }
        replacement->Finish();
        {
            // The temporary file is read back before Commit: it must have as many pages as the
            // order, and every one of them must open. A failure here throws while the old file is
            // still in place. No rows are decoded in this check.
            const auto check = OpenStream(replacement->TemporaryName(), OpenKind::Read, KEL_IF_OPEN_READ, fileType, io);
            const auto reader = driver->openReader(*check, m_Environment->ReadSettingsNow());
            if (reader->PageCount() != static_cast<int32_t>(order.size()))
                Fail(KEL_ERR_FBADFMT, "The new document has {0} pages instead of {1}.", reader->PageCount(),
                     order.size());
            for (int32_t page = 0; page < reader->PageCount(); ++page) {
                PageDescription description;
                reader->OpenPage(page, description);
            }
        }
        replacement->Commit();
    } catch (...) {
        try {
            // Tries to give the caller an open document again. The `throw` below passes on the
            // failure of the edit and not that of the reopening, whose handler has ended by then.
            OpenWith(reopen, false);
        } catch (...) {
            // The edit's own failure explains more; the document stays closed.
        }
        throw;
    }
    // The document's own tree follows the pages as the file's does.
    if (const KelBookmarkRef root = BookmarkRoot(); root != 0) BookmarkStore::Instance().Fill(root, followed);
    // The outline is not loaded again, as the tree has just been filled. Fill makes new items, so
    // item handles that the caller got before the edit are unknown now, while the handle of the
    // root goes on working.
    OpenWith(reopen, false);
}

Document::Page& Document::PageOf(KelIFPageRef page) {
    const auto it = m_Pages.find(page);
    if (it == m_Pages.end()) Fail(KEL_ERR_HANDLE, "The page handle {0} is not open.", page);
    return it->second;
}

// The other overload does a lookup and changes nothing, so it can serve const callers too.
const Document::Page& Document::PageOf(KelIFPageRef page) const { return const_cast<Document*>(this)->PageOf(page); }

KelIFPageRef Document::OpenPage(int32_t pageNo, int32_t mode) {
    if (!m_Open) Fail(KEL_ERR_NOTOPEN, "The document has no open file.");
    Page page;
    if ((mode & KEL_IF_MODE_OVERWRITE) != 0) Fail(KEL_ERR_NOFUNC, "Overwriting pages is not offered.");
    if ((mode & KEL_IF_MODE_READ) != 0) {
        if (!m_Reader) Fail(KEL_ERR_ACCESS, "The document is open for writing: its pages cannot be read.");
        const int32_t count = m_Reader->PageCount();
        if (pageNo < 0 || pageNo >= count)
            Fail(KEL_ERR_NOTFOUND, "There is no page {0}: the document has {1} pages, numbered from 0.", pageNo, count);
        PageDescription description;
        page.decoder = m_Reader->OpenPage(pageNo, description);
        page.layout = description.layout;
        page.number = pageNo;
        page.tags = TagStore::Instance().NewList();
        try {
            FillPageTags(page.tags, description);
        } catch (...) {
            TagStore::Instance().FreeList(page.tags);
            throw;
        }
    } else if ((mode & (KEL_IF_MODE_CREATE | KEL_IF_MODE_APPEND | KEL_IF_MODE_INSERT)) != 0) {
        if (!m_Writer) Fail(KEL_ERR_ACCESS, "The document is open for reading: pages cannot be added.");
        // There is one m_WriteBuffer for the document, so two pages being written would overwrite
        // each other's rows.
        if (std::any_of(m_Pages.begin(), m_Pages.end(), [](const auto& p) { return p.second.writing; }))
            Fail(KEL_ERR_STILLOPEN, "Another page is being written.");
        const int32_t pages = m_ExistingPages + m_WrittenPages;
        if ((m_Driver->features & KEL_IF_FEATURE_MULTIPAGE) == 0 && pages > 0)
            Fail(KEL_ERR_NOTMULTIPAGE, "A {0} file holds one page.", CatalogueText(m_Driver->name, Language::English));
        CheckLimit(static_cast<uint64_t>(pages) + 1, KEL_IF_MAX_PAGES, KEL_ERR_PAGES, "page count");
        page.writing = true;
        page.number = pages;
        if ((mode & KEL_IF_MODE_INSERT) != 0) {
            if ((m_Driver->features & KEL_IF_FEATURE_APPEND) == 0)
                Fail(KEL_ERR_FUNSUPP, "Pages cannot be inserted into a {0} file.",
                     CatalogueText(m_Driver->name, Language::English));
            if (pageNo < 0 || pageNo > pages)
                Fail(KEL_ERR_PARAM, "A page cannot be inserted at {0}: the document has {1} pages.", pageNo, pages);
            // Inserting at the end, where pageNo equals the page count, is a plain append. An
            // earlier place sets `inserted`, and CommitPage then moves the page with RewritePages,
            // which is why the append feature is asked for above.
            page.number = pageNo;
            page.inserted = pageNo < pages;
        }
        page.tags = TagStore::Instance().NewList();
    } else {
        Fail(KEL_ERR_PARAM, "The page open mode {0} is unknown.", mode);
    }
    KelIFPageRef handle = 0;
    // The tag list is a plain handle that must be freed by hand when a step fails here; once the
    // page is in m_Pages, ClosePage frees it. shared_from_this needs the document to be owned by a
    // shared_ptr.
    try {
        handle = IssueHandle();
        Owners().Add(handle, shared_from_this());
    } catch (...) {
        TagStore::Instance().FreeList(page.tags);
        throw;
    }
    m_Pages.emplace(handle, std::move(page));
    return handle;
}

void Document::ClosePage(KelIFPageRef handle) {
    // The page leaves both tables before it is checked or written, so its handle is unknown
    // afterwards even when this call throws. An inserted page depends on this too: the Close in
    // RewritePages would otherwise try to close it a second time.
    Page page = std::move(PageOf(handle));
    Owners().Remove(handle);
    m_Pages.erase(handle);
    // The page is closed whatever follows; its tags go with it once it is written.
    struct FreeTags {
        KeltListRef list;
        ~FreeTags() { TagStore::Instance().FreeList(list); }
    } freeTags{page.tags};
    if (!page.writing) return;
    // A page with missing rows is dropped with an error. When no layout was fixed the length is
    // not known, and the message gives it as 0.
    if (!page.layoutFixed || page.rowsWritten < page.layout.length)
        Fail(KEL_ERR_NOTDONE, "The page was closed after {0} of its {1} rows: it is not added.", page.rowsWritten,
             page.layoutFixed ? page.layout.length : 0);
    CommitPage(page);
}

void Document::CommitPage(Page& page) {
    // The description is read from the tags at this point, so texts and resolutions set after the
    // last row still reach the file, while the layout stays the one that FixLayout stored.
    m_Writer->WritePage(DescriptionFromTags(page), m_WriteBuffer.data());
    ++m_WrittenPages;
    if (page.inserted) {
        // Added at the end, then moved to its place as a page move does.
        const int32_t last = m_ExistingPages + m_WrittenPages - 1;
        // With 4 pages before an insertion at 1, `last` is 4, and {0, 1, 2, 3} becomes {0, 4, 1,
        // 2, 3}.
        std::vector<int32_t> order;
        for (int32_t number = 0; number < last; ++number) order.push_back(number);
        order.insert(order.begin() + page.number, last);
        RewritePages(order);
    }
    if (m_Notify && m_Notify->insertNotify != nullptr) m_Notify->insertNotify(m_Notify->user, m_Self, page.number);
}

// The list belongs to the page and is freed in ClosePage, so the caller must not use it after
// that.
KeltListRef Document::PageTags(KelIFPageRef page) const { return PageOf(page).tags; }

int32_t Document::RowBytes(KelIFPageRef handle) const {
    const Page& page = PageOf(handle);
    // Before the first rows the answer follows the tags as they are now, so a caller can size its
    // buffer. It may change with the tags until FixLayout has run, and it throws when a needed tag
    // is missing.
    if (page.writing && !page.layoutFixed) {
        PageDescription description = DescriptionFromTags(page);
        CheckAndCompleteLayout(description.layout);
        return static_cast<int32_t>(description.layout.rowBytes);
    }
    return static_cast<int32_t>(page.layout.rowBytes);
}

void Document::ReadRows(KelIFPageRef handle, int32_t firstRow, int32_t rowCount, void* buffer, size_t bufferSize) {
    Page& page = PageOf(handle);
    if (page.writing) Fail(KEL_ERR_ACCESS, "The page is being written: its rows cannot be read.");
    // Added as 64-bit values, since the sum of two large 32-bit numbers could wrap and pass the
    // test.
    if (firstRow < 0 || rowCount < 0 || uint64_t(firstRow) + uint64_t(rowCount) > page.layout.length)
        Fail(KEL_ERR_PARAM, "Rows {0} to {1} are outside the page's {2} rows.", firstRow,
             int64_t(firstRow) + rowCount - 1, page.layout.length);
    // The division avoids a product that could overflow: with 100 bytes a row, a buffer of 250
    // bytes has room for 250 / 100 = 2 rows, and a request for 3 is refused.
    if (buffer == nullptr || bufferSize / page.layout.rowBytes < uint64_t(rowCount))
        Fail(KEL_ERR_TOOSMALL, "{0} rows of {1} bytes do not fit a buffer of {2} bytes.", rowCount,
             page.layout.rowBytes, buffer == nullptr ? 0 : bufferSize);
    page.decoder->ReadRows(static_cast<uint32_t>(firstRow), static_cast<uint32_t>(rowCount),
                           static_cast<uint8_t*>(buffer));
}

// Serves RowBytes, FixLayout and CommitPage. Width, length and photometric are demanded in all
// three, so these tags must still be in the list when the page is closed. Samples and bits fall
// back to 1.
PageDescription Document::DescriptionFromTags(const Page& page) const {
    const auto& tags = TagStore::Instance();
    const KeltListRef list = page.tags;
    PageDescription description;
    PageLayout& layout = description.layout;
    const auto number = [&](int32_t id) { return tags.ReadLong(list, id); };
    const auto width = number(KEL_IF_TAG_IMAGE_WIDTH);
    const auto length = number(KEL_IF_TAG_IMAGE_LENGTH);
    const auto photometric = number(KEL_IF_TAG_PHOTOMETRIC);
    if (!width || !length || !photometric)
        Fail(KEL_ERR_PARAM, "A page to write needs the tags 256 (width), 257 (length) and 262 (photometric).");
    if (*width <= 0 || *length <= 0) Fail(KEL_ERR_PARAM, "The page size {0} × {1} is invalid.", *width, *length);
    const auto samples = number(KEL_IF_TAG_SAMPLES_PER_PIXEL).value_or(1);
    const auto bits = number(KEL_IF_TAG_BITS_PER_SAMPLE).value_or(1);
    // Tested before the casts to 16 bits below, where a value such as 65537 would turn into 1
    // unnoticed.
    if (samples <= 0 || bits <= 0 || *photometric < 0 || samples > UINT16_MAX || bits > UINT16_MAX ||
        *photometric > UINT16_MAX)
        Fail(KEL_ERR_COLOR, "Samples {0}, bits {1} and photometric {2} are no colour format.", samples, bits,
             *photometric);
    layout.width = static_cast<uint32_t>(*width);
    layout.length = static_cast<uint32_t>(*length);
    layout.samples = static_cast<uint16_t>(samples);
    layout.bits = static_cast<uint16_t>(bits);
    layout.photometric = static_cast<uint16_t>(*photometric);
    layout.compression = page.layoutFixed ? page.layout.compression : number(KEL_IF_TAG_COMPRESSION).value_or(0);
    description.xResolution = tags.ReadRational(list, KEL_IF_TAG_X_RESOLUTION);
    description.yResolution = tags.ReadRational(list, KEL_IF_TAG_Y_RESOLUTION);
    description.resolutionUnit = number(KEL_IF_TAG_RESOLUTION_UNIT);
    description.fillOrder = number(KEL_IF_TAG_FILL_ORDER);
    description.orientation = number(KEL_IF_TAG_ORIENTATION);
    description.software = tags.ReadText(list, KEL_IF_TAG_SOFTWARE);
    description.dateTime = tags.ReadText(list, KEL_IF_TAG_DATE_TIME);
    description.documentName = tags.ReadText(list, KEL_IF_TAG_DOCUMENT_NAME);
    description.pageName = tags.ReadText(list, KEL_IF_TAG_PAGE_NAME);
    if (page.layoutFixed) {
        // The format was fixed with the first row; tags changed since then do not change it.
        description.layout = page.layout;
    }
    return description;
}

// Runs in the first WriteRows call of a page. The layout is stored and marked as fixed in the last
// steps, so after a failed check the caller can correct the tags and write again.
void Document::FixLayout(Page& page) {
    PageDescription description = DescriptionFromTags(page);
    PageLayout& layout = description.layout;
    CheckAndCompleteLayout(layout);
    const ColorFormatInfo* color = m_Driver->MatchColorFormat(layout.samples, layout.bits, layout.photometric);
    const char* format = CatalogueText(m_Driver->name, Language::English);
    if (color == nullptr)
        Fail(KEL_ERR_COLOR, "Samples {0}, bits {1}, photometric {2}: no colour format of {3} files.", layout.samples,
             layout.bits, layout.photometric, format);
    // The default gives way to the colour format's own compression first, so that the two tests
    // below see the one that will be used.
    if (layout.compression == KEL_IF_COMPRESSION_DEFAULT) layout.compression = color->defaultCompression;
    if (std::find(color->compressions.begin(), color->compressions.end(), layout.compression) ==
        color->compressions.end())
        Fail(KEL_ERR_BADCOMP, "The compression {0} is not offered for this colour format of {1} files.",
             layout.compression, format);
    if (m_Environment->IsHidden({m_Driver->fileType, color->id, layout.compression}))
        Fail(KEL_ERR_FMTNOTALLOWED, "The save format ({0}, compression {1}) is hidden.", format, layout.compression);
    // Holds the whole page, because CommitPage hands all rows to the writer at once: 1000 rows of
    // 250 bytes take 250000 bytes.
    m_WriteBuffer.resize(layout.rowBytes * layout.length);
    page.layout = layout;
    page.layoutFixed = true;
}

void Document::WriteRows(KelIFPageRef handle, int32_t rowCount, const void* buffer, size_t bufferSize) {
    Page& page = PageOf(handle);
    if (!page.writing) Fail(KEL_ERR_ACCESS, "The page is open for reading: rows cannot be written.");
    // Comes before the range test, which needs the length that FixLayout stores. A call with zero
    // rows fixes the layout as well.
    if (!page.layoutFixed) FixLayout(page);
    if (rowCount < 0 || uint64_t(page.rowsWritten) + uint64_t(rowCount) > page.layout.length)
        Fail(KEL_ERR_PARAM, "{0} more rows do not fit the page: {1} of {2} are written.", rowCount, page.rowsWritten,
             page.layout.length);
    const size_t bytes = size_t(rowCount) * page.layout.rowBytes;
    if (rowCount > 0 && (buffer == nullptr || bufferSize < bytes))
        Fail(KEL_ERR_TOOSMALL, "{0} rows of {1} bytes need {2} bytes; the buffer has {3}.", rowCount,
             page.layout.rowBytes, bytes, buffer == nullptr ? 0 : bufferSize);
    // Rows follow one another without gaps: after 40 rows of 100 bytes the next one goes to offset
    // 4000. With no bytes the copy is left out, since `buffer` may be null then and memcpy does
    // not allow that.
    if (bytes > 0) std::memcpy(m_WriteBuffer.data() + size_t(page.rowsWritten) * page.layout.rowBytes, buffer, bytes);
    page.rowsWritten += static_cast<uint32_t>(rowCount);
}

int32_t Document::ReadDiskTag(KelIFPageRef handle, KeltTagRef tag, int32_t index, int32_t type, int32_t maxCount,
                              void* data) {
    Page& page = PageOf(handle);
    int32_t tagId = 0, tagType = 0, count = 0;
    if (!TagStore::Instance().DiskTag(page.tags, tag, tagId, tagType, count))
        Fail(KEL_ERR_PARAM, "The tag {0} is no tag of the page whose data stays in the file.", tag);
    if (type != KELT_BYTE || tagId != KEL_IF_TAG_ICC_PROFILE)
        Fail(KEL_ERR_BADTYPE, "The tag {0} is read as type {1} only.", tagId, tagType);
    if (index < 0 || maxCount < 0 || (data == nullptr && maxCount > 0))
        Fail(KEL_ERR_PARAM, "The index {0} or count {1} is invalid.", index, maxCount);
    const std::vector<uint8_t> bytes = page.decoder->ReadIccProfile();
    // Start and length are cut to what the profile holds, so reading past the end is no error: of
    // 3000 bytes, index 2900 with maxCount 500 gives 100, and index 3000 or more gives 0. A caller
    // can read in pieces until it gets 0, though each call fetches the whole profile again.
    const size_t from = std::min(bytes.size(), size_t(index));
    const size_t n = std::min(bytes.size() - from, size_t(maxCount));
    if (n > 0) std::memcpy(data, bytes.data() + from, n);
    return static_cast<int32_t>(n);
}

}  // namespace keltiff
