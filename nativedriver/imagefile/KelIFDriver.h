// One multi-page image document of the image-file library, opened and edited by the framework.
//
// CreateDriver makes a native document in the process-wide environment; OpenFile opens a file in it
// (through a caller's IReplaceableIO when given); pages are opened, counted, deleted and moved;
// document and page tags are read and written through the tag converters; a file-reading or
// file-writing NativeDriver of a pipeline is given the document; bookmarks are read and written.
//
// Every operation runs under the document's lock (MonitorLock lets a caller hold it across several).
// The native library reports page edits through callbacks: a callback only records the edit, and the
// driver raises the event once the native call has returned and the operation has given up its own
// lock level, so handlers run outside every native frame and may call the driver again. An edit
// reported on another thread (a pipeline driver appending a page) is raised on that thread at once;
// a handler failure there is written to the "Kelvane.KelScan" trace and goes no further. Such a
// handler runs while the native library holds the document: it must not wait for another thread
// that uses this driver.
//
// When a file call of the caller's IReplaceableIO raised during an operation, the operation raises
// the mapped KelException of the native error the library answered with, and the caller's own
// exception is its Cause().
//
// The native document may outlive the driver while a pipeline driver holds it: it keeps the I/O
// bridge and the callbacks' context alive, and the driver stops the callbacks before it lets go.
#pragma once

#include "binding/KelvaneApi.h"
#include "core/Bookmark.h"
#include "core/Event.h"
#include "core/IReplaceableIO.h"
#include "core/ITag.h"
#include "core/ImageFileEnums.h"
#include "core/InstanceCounter.h"
#include "core/IVarnDriver.h"

#include <keltiffn/keltiffn.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kelvane::Drivers {

class KelIFDocHandle;
class KelIFDriver;

// How a page is put into a document; offered with the driver, passed by no operation of it.
enum class KelInsertMode : int32_t {
    Create = 0,
    Append = 1,
    Insert = 2,
    Overwrite = 3,
};

class KELVANE_API KelIFEventArgs {
public:
    explicit KelIFEventArgs(KelIFDriver& ifDriver) noexcept : m_ifDriver(ifDriver) {}
    KelIFDriver& IFDriver() const noexcept { return m_ifDriver; }

private:
    KelIFDriver& m_ifDriver;
};

class KELVANE_API MovePagesEventArgs : public KelIFEventArgs {
public:
    MovePagesEventArgs(KelIFDriver& ifDriver, int32_t first, int32_t last, int32_t pos) noexcept
        : KelIFEventArgs(ifDriver), m_first(first), m_last(last), m_pos(pos) {}
    int32_t First() const noexcept { return m_first; }
    int32_t Last() const noexcept { return m_last; }
    int32_t Pos() const noexcept { return m_pos; }

private:
    int32_t m_first;
    int32_t m_last;
    int32_t m_pos;
};

class KELVANE_API DeletePagesEventArgs : public KelIFEventArgs {
public:
    DeletePagesEventArgs(KelIFDriver& ifDriver, int32_t first, int32_t last) noexcept
        : KelIFEventArgs(ifDriver), m_first(first), m_last(last) {}
    int32_t First() const noexcept { return m_first; }
    int32_t Last() const noexcept { return m_last; }

private:
    int32_t m_first;
    int32_t m_last;
};

class KELVANE_API InsertPageEventArgs : public KelIFEventArgs {
public:
    InsertPageEventArgs(KelIFDriver& ifDriver, int32_t pos) noexcept : KelIFEventArgs(ifDriver), m_pos(pos) {}
    int32_t Pos() const noexcept { return m_pos; }

private:
    int32_t m_pos;
};

class KELVANE_API KelIFDriver {
public:
    KelIFDriver();
    // Ends the document as CloseDriver does; a failure there is written to the "Kelvane.KelScan"
    // trace.
    ~KelIFDriver();
    KelIFDriver(const KelIFDriver&) = delete;
    KelIFDriver& operator=(const KelIFDriver&) = delete;

    // Handlers get the driver and the edit's numbers, as the native library reported them.
    Event<KelIFDriver&, const MovePagesEventArgs&> PagesMoved;
    Event<KelIFDriver&, const DeletePagesEventArgs&> PagesDeleted;
    Event<KelIFDriver&, const InsertPageEventArgs&> PageInserted;

    // A new native document in the environment (KelIFEnvironment); the document made before is ended
    // as by CloseDriver. A failure to make it raises the mapped KelException and keeps the previous
    // document; a failure to end the previous one is raised once the new document is in place.
    void CreateDriver();
    // Stops the document's page-edit callbacks, closes its open page and its file under its lock
    // and lets it go. While a pipeline driver holds the document, its file stays open for that
    // driver and is closed when the last holder lets go. A failing page or file close (the file
    // may be incomplete) is raised after the document is gone from the driver. No document:
    // nothing happens.
    void CloseDriver();

    // Closes the file open before, installs `rio` (when given), stores the open attributes (tag
    // 2314) and the file name (tag 4104) and opens the file. The file type is the library's:
    // detected when reading, from the name's extension when writing (tag 2311 is cleared first).
    void OpenFile(const std::string& fileName, int32_t attribs, std::shared_ptr<IReplaceableIO> rio = nullptr);
    // The same with the file type given (tag 2311). A name of more than 260 bytes raises
    // KelCantOpenFileException before anything is opened.
    void OpenFile(const std::string& fileName, KelFileType fileType, int32_t attribs,
                  std::shared_ptr<IReplaceableIO> rio = nullptr);
    // Closes the open page and the file; the I/O bridge stays installed. The file is closed also
    // when the page close fails; the first failure is raised (the mapped KelException: a failing
    // file close means the file may be incomplete).
    void CloseFile();
    bool IsFileOpen() const;
    // Tag 4104 and tag 2311 of the open file; "" and Unknown with no file open.
    std::string FileName();
    KelFileType FileType();
    // The caller's I/O installed in the document, or null (also with no document).
    std::shared_ptr<IReplaceableIO> RIO() const;

    // With no file open, the page operations do nothing and PagesCount answers 0. Page numbers,
    // modes and positions pass to the library unchanged.
    void OpenPage(int32_t pageNo, KelIFMode mode);
    void OpenPage(int32_t pageNo);  // to read
    // The page counts as closed even when the native close fails (which then raises).
    void ClosePage();
    void DeletePages(int32_t firstPageNo, int32_t lastPageNo);
    void MovePages(int32_t firstPageNo, int32_t lastPageNo, int32_t movePos);
    int32_t PagesCount();

    // Document tags exist from CreateDriver on, page tags while a page is open. A native tag with no
    // framework form is a null entry of the lists and a null GetTag.
    std::vector<std::shared_ptr<ITag>> DocumentTags();
    std::vector<std::shared_ptr<ITag>> PageTags();
    std::shared_ptr<ITag> GetTag(int32_t tagId, bool pageTags);
    void SetTag(const ITag& tag, bool pageTags);
    // In list order; the first failure (a null entry raises ArgumentNullError) stops the rest.
    void SetTagList(const std::vector<std::shared_ptr<ITag>>& tags, bool pageTags);
    void RemoveTag(int32_t tagId, bool pageTags);

    // Give the document to a file-writing or file-reading pipeline driver, which must be a
    // NativeDriver (ArgumentError otherwise); UnsubscribeFileDriver takes it back.
    void SetupWriteFileDriver(IVarnDriver& driver);
    void SetupReadFileDriver(IVarnDriver& driver);
    void UnsubscribeFileDriver(IVarnDriver& driver);

    // The document's bookmark tree (KelBookmark), read and replaced under the lock.
    std::vector<Bookmark> GetBookmarks();
    void SetBookmarks(const std::vector<Bookmark>& bookmarks);

    void MonitorLock();
    void MonitorUnlock();

    // The native document, for the image-file classes; null before CreateDriver.
    std::shared_ptr<KelIFDocHandle> DocumentHandle() const;

private:
    struct Session;
    class Notifications;
    struct PageEdit;

    std::shared_ptr<Session> CurrentSession() const;
    // Runs `body` on the current session under its document's lock, then raises the page edits
    // recorded meanwhile, after the lock level is given up. The outermost operation raises them.
    template <class Body>
    void Operate(Body&& body);
    void RaiseEdits(const std::vector<PageEdit>& edits, std::exception_ptr failure);
    void Raise(const PageEdit& edit);
    // Stops the callbacks and closes the page, and the file unless a pipeline driver still holds
    // the document; answers the first failure.
    static std::exception_ptr EndSession(Session& session) noexcept;

    mutable std::mutex m_SessionMutex;
    std::shared_ptr<Session> m_Session;
    InstanceCounter::Registration m_Counted;
};

}  // namespace Kelvane::Drivers
