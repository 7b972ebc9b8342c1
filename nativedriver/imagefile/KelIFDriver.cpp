#include "imagefile/KelIFDriver.h"

#include "binding/KelDriverHandle.h"
#include "binding/NativeTracer.h"
#include "binding/RetVal.h"
#include "core/Exceptions.h"
#include "core/Tag.h"
#include "imagefile/KelBookmark.h"
#include "imagefile/KelIFEnvironment.h"
#include "imagefile/KelTiffn.h"
#include "imagefile/TagConverters.h"
#include "native/KeltiffnNative.h"
#include "proxy/NativeDriver.h"
#include "rio/RIOWrapper.h"

#include <any>
#include <atomic>
#include <exception>
#include <limits>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>

namespace Kelvane::Drivers {

using Native::keltiffn;

namespace {

constexpr size_t kMaxFileNameBytes = 260;

NativeDriver& AsNativeDriver(IVarnDriver& driver) {
    auto* native = dynamic_cast<NativeDriver*>(&driver);
    if (native == nullptr) throw ArgumentError("driver");
    return *native;
}

// The bookmark root that a tag holds: a 32-bit or pointer-sized integer, 0 for no tag.
KelBookmarkRef GetUnboxedHandler(const std::shared_ptr<ITag>& tag) {
    if (!tag || tag->Length() == 0) return 0;
    if (tag->ValueType() == typeid(int32_t)) return std::any_cast<int32_t>(tag->Value());
    if (tag->ValueType() == typeid(intptr_t)) {
        const auto value = std::any_cast<intptr_t>(tag->Value());
        if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
            throw ConversionError("The bookmark root does not fit 32 bits.");
        return static_cast<KelBookmarkRef>(value);
    }
    throw KelInvalidTypeException("Unsupported ValueType");
}

// A failure with the library's own words about it, when it has them.
std::string DescriptionOf(const std::exception& e) {
    const auto* mapped = dynamic_cast<const KelException*>(&e);
    if (mapped == nullptr || !mapped->DriverDescription()) return e.what();
    return std::string(e.what()) + ": " + *mapped->DriverDescription();
}

// Writes the exception being handled to the trace; called inside a catch block.
void TraceHandlerFailure() noexcept {
    const KelvaneTracer& tracer = NativeTracer::KelScanTracer();
    if (!tracer.Enabled()) return;
    try {
        throw;
    } catch (const std::exception& e) {
        tracer.Error("KelIF: A page-edit handler failed: {0}", e.what());
    } catch (...) {
        tracer.Error("KelIF: A page-edit handler failed.");
    }
}

}  // namespace

// A page edit as the native library reported it.
struct KelIFDriver::PageEdit {
    enum class Kind { Moved, Deleted, Inserted } kind;
    int32_t first;
    int32_t last;
    int32_t pos;
};

// The context of the page-edit callbacks of one document. The document co-owns it, so it stays
// valid for as long as the native side may call it; the driver detaches from it before it goes.
class KelIFDriver::Notifications {
public:
    explicit Notifications(KelIFDriver& driver) noexcept : m_Driver(&driver) {}

    KelIFNotifyStruct Table() noexcept {
        return KelIFNotifyStruct{&OnPagesMoved, &OnPagesDeleted, &OnPageInserted, this};
    }

    // The operation bracket; called with the document's lock held.
    void Enter() noexcept {
        if (m_Depth++ == 0) m_Operating.store(std::this_thread::get_id());
    }
    // The edits recorded since the outermost Enter, when this ends it; none otherwise.
    std::vector<PageEdit> Leave() noexcept {
        if (--m_Depth != 0) return {};
        m_Operating.store(std::thread::id{});
        return std::exchange(m_Recorded, {});
    }

    // No event is raised for this context afterwards; waits for one being raised on another thread.
    void Detach() noexcept {
        const std::lock_guard lock(m_DriverMutex);
        m_Driver = nullptr;
    }

private:
    static void KELAPI OnPagesMoved(void* user, KelIFDocRef, int32_t src1, int32_t src2, int32_t pos) noexcept {
        Report(user, "KelIF: Handled move pages.", {PageEdit::Kind::Moved, src1, src2, pos});
    }
    static void KELAPI OnPagesDeleted(void* user, KelIFDocRef, int32_t src1, int32_t src2) noexcept {
        Report(user, "KelIF: Handled delete pages.", {PageEdit::Kind::Deleted, src1, src2, 0});
    }
    static void KELAPI OnPageInserted(void* user, KelIFDocRef, int32_t pos) noexcept {
        Report(user, "KelIF: Handled insert page.", {PageEdit::Kind::Inserted, 0, 0, pos});
    }

    // On the thread of an operation of the driver (which holds the document's lock) the edit is
    // recorded for the operation to raise; on any other thread it is raised here.
    static void Report(void* user, const char* trace, const PageEdit& edit) noexcept {
        const KelvaneTracer& tracer = NativeTracer::KelScanTracer();
        try {
            if (tracer.Enabled()) tracer.Info(trace);
            auto& self = *static_cast<Notifications*>(user);
            if (self.m_Operating.load() == std::this_thread::get_id()) {
                self.m_Recorded.push_back(edit);
                return;
            }
            const std::lock_guard lock(self.m_DriverMutex);
            if (self.m_Driver != nullptr) self.m_Driver->Raise(edit);
        } catch (...) {
            TraceHandlerFailure();
        }
    }

    // Changed under the document's lock; m_Operating is also read by callbacks of other threads.
    int32_t m_Depth = 0;
    std::atomic<std::thread::id> m_Operating{};
    std::vector<PageEdit> m_Recorded;
    // Held while an event is raised on another thread; recursive: its handler may use the driver.
    std::recursive_mutex m_DriverMutex;
    KelIFDriver* m_Driver;
};

// One document of the driver with the state that belongs to it; changed under its lock, except
// `opened`, which IsFileOpen reads without it.
struct KelIFDriver::Session {
    std::shared_ptr<KelIFDocHandle> document;
    std::shared_ptr<Notifications> notifications;
    std::shared_ptr<RIOWrapper> io;
    KelIFPageRef m_pageDescriptor = 0;
    std::atomic<bool> m_docOpened{false};

    KelIFDocRef Doc() const noexcept { return document->Get(); }
    void Check(int32_t code) const { KelIFErrCode(Doc(), code); }
    // The failure Check raises for `code` (with the document's text of it now), or none.
    std::exception_ptr Failure(int32_t code) const noexcept {
        try {
            Check(code);
            return {};
        } catch (...) {
            return std::current_exception();
        }
    }
    bool IsOpen() const noexcept { return document->IsValid() && m_docOpened.load(); }

    KeltListRef TagList(bool pageTags) const {
        if (pageTags) return m_pageDescriptor != 0 ? keltiffn().KelIFPageTags(m_pageDescriptor) : 0;
        return document->IsValid() ? keltiffn().KelIFDocTags(Doc()) : 0;
    }
    std::shared_ptr<ITag> GetTag(int32_t tagId, bool pageTags) const {
        return NativeTagToITag(keltiffn().KeltListFind(TagList(pageTags), tagId), TagVariant::Document,
                               m_pageDescriptor);
    }
    void SetTag(const ITag& tag, bool pageTags) const {
        (void)ITagToNativeTag(TagList(pageTags), tag, TagVariant::Document);
    }
    std::vector<std::shared_ptr<ITag>> GetTagList(bool pageTags) const {
        std::vector<std::shared_ptr<ITag>> tags;
        const KeltListRef list = TagList(pageTags);
        if (list == 0) return tags;
        for (int32_t i = 0; i < keltiffn().KeltListSize(list); ++i)
            tags.push_back(NativeTagToITag(keltiffn().KeltListIndex(list, i), TagVariant::Document, m_pageDescriptor));
        return tags;
    }

    // The page handle is forgotten before the native close, so a failing close leaves no page open.
    int32_t ClosePageQuietly() noexcept {
        const KelIFPageRef page = std::exchange(m_pageDescriptor, 0);
        return page != 0 ? keltiffn().KelIFPageClose(page) : 0;
    }
    void ClosePage() { Check(ClosePageQuietly()); }
    // The file is closed also when the page close fails; the first failure is raised. A failing
    // close may have lost what was written (the file's last part, a full disk).
    void CloseFile() {
        std::exception_ptr failure = Failure(ClosePageQuietly());
        if (m_docOpened.exchange(false)) {
            std::exception_ptr closed = Failure(keltiffn().KelIFDocClose(Doc()));
            if (!failure) failure = std::move(closed);
        }
        if (failure) std::rethrow_exception(failure);
    }

    // The new table is installed before the old bridge goes; a failure keeps the old one installed.
    void SetRIO(std::shared_ptr<IReplaceableIO> rio) {
        if (!rio) return;
        auto wrapper = std::make_shared<RIOWrapper>(std::move(rio));
        Check(keltiffn().KelIFSetIOFnsW(Doc(), wrapper->GetRIOTagValue()));
        document->KeepTableOwner(KelIFDocHandle::Table::IO, wrapper);
        io = std::move(wrapper);
    }

    void Open() {
        Check(keltiffn().KelIFDocOpen(Doc()));
        const KelIFNotifyStruct table = notifications->Table();
        (void)keltiffn().KelIFSetNotifyFns(Doc(), &table);  // not reported: the file is open either way
        m_docOpened = true;
    }

    KelBookmarkRef BookmarkRoot() const { return GetUnboxedHandler(GetTag(KEL_IF_TAG_BOOKMARKS, false)); }

    // The first failure the caller's I/O raised since the last call, or null.
    std::exception_ptr TakeIOFailure() const noexcept { return io ? io->TakeFailure() : std::exception_ptr{}; }
    // The native error says which file call failed; the caller's object, when it raised, said why.
    void AttachIOFailure(KelException& failure) const noexcept {
        if (std::exception_ptr cause = TakeIOFailure()) failure.SetCause(std::move(cause));
    }
};

KelIFDriver::KelIFDriver() : m_Counted(typeid(KelIFDriver)) {}

KelIFDriver::~KelIFDriver() {
    try {
        CloseDriver();
    } catch (const std::exception& e) {
        const KelvaneTracer& tracer = NativeTracer::KelScanTracer();
        if (tracer.Enabled()) tracer.Error("KelIF: Closing the document failed: {0}", DescriptionOf(e));
    }
}

std::shared_ptr<KelIFDriver::Session> KelIFDriver::CurrentSession() const {
    std::lock_guard lock(m_SessionMutex);
    if (!m_Session) throw InvalidOperationError("The image-file driver has no document: call CreateDriver first.");
    return m_Session;
}

std::shared_ptr<KelIFDocHandle> KelIFDriver::DocumentHandle() const {
    std::lock_guard lock(m_SessionMutex);
    return m_Session ? m_Session->document : nullptr;
}

template <class Body>
void KelIFDriver::Operate(Body&& body) {
    // The strong reference keeps the document, its tree and its tables alive for the whole body,
    // even when another thread ends the session meanwhile.
    const std::shared_ptr<Session> session = CurrentSession();
    std::vector<PageEdit> edits;
    std::exception_ptr failure;
    {
        const std::lock_guard lock(*session->document);
        session->notifications->Enter();
        // Only a failure of the caller's I/O during this operation may be the cause of its error
        // (the body may install a new I/O bridge).
        (void)session->TakeIOFailure();
        try {
            body(*session);
        } catch (KelException& e) {
            session->AttachIOFailure(e);
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        (void)session->TakeIOFailure();
        edits = session->notifications->Leave();
    }
    RaiseEdits(edits, failure);
}

void KelIFDriver::RaiseEdits(const std::vector<PageEdit>& edits, std::exception_ptr failure) {
    // Every edit is raised; the operation's own failure wins over a handler's, which is then traced.
    for (const PageEdit& edit : edits) {
        try {
            Raise(edit);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
                continue;
            }
            TraceHandlerFailure();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void KelIFDriver::Raise(const PageEdit& edit) {
    switch (edit.kind) {
        case PageEdit::Kind::Moved:
            if (PagesMoved.HasHandlers())
                PagesMoved.Raise(*this, MovePagesEventArgs(*this, edit.first, edit.last, edit.pos));
            break;
        case PageEdit::Kind::Deleted:
            if (PagesDeleted.HasHandlers())
                PagesDeleted.Raise(*this, DeletePagesEventArgs(*this, edit.first, edit.last));
            break;
        case PageEdit::Kind::Inserted:
            if (PageInserted.HasHandlers()) PageInserted.Raise(*this, InsertPageEventArgs(*this, edit.pos));
            break;
    }
}

std::exception_ptr KelIFDriver::EndSession(Session& session) noexcept {
    // Detached before the lock: a handler running on another thread may be waiting for it.
    session.notifications->Detach();
    try {
        const std::lock_guard lock(*session.document);
        (void)session.TakeIOFailure();
        (void)keltiffn().KelIFSetNotifyFns(session.Doc(), nullptr);  // the native side calls no more
        // A pipeline driver bound to the document still reads or writes it: the file stays open
        // for it, and the document closes it when its last holder lets go.
        if (session.document.use_count() > 1) return session.Failure(session.ClosePageQuietly());
        session.CloseFile();
        return {};
    } catch (KelException& e) {
        session.AttachIOFailure(e);
        return std::current_exception();
    } catch (...) {
        return std::current_exception();
    }
}

void KelIFDriver::CreateDriver() {
    auto session = std::make_shared<Session>();
    session->document = KelIFDocHandle::Create(KelIFEnvironment::Instance().Handle());
    session->notifications = std::make_shared<Notifications>(*this);
    session->document->KeepTableOwner(KelIFDocHandle::Table::Notifications, session->notifications);
    std::shared_ptr<Session> previous;
    {
        std::lock_guard lock(m_SessionMutex);
        previous = std::exchange(m_Session, std::move(session));
    }
    // The new document is in place; a failure to finish the previous one is still the caller's news.
    if (previous)
        if (const std::exception_ptr failure = EndSession(*previous)) std::rethrow_exception(failure);
}

void KelIFDriver::CloseDriver() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(m_SessionMutex);
        session = std::exchange(m_Session, nullptr);
    }
    if (!session) return;
    if (const std::exception_ptr failure = EndSession(*session)) std::rethrow_exception(failure);
}

void KelIFDriver::OpenFile(const std::string& fileName, int32_t attribs, std::shared_ptr<IReplaceableIO> rio) {
    Operate([&](Session& s) {
        s.CloseFile();
        s.SetRIO(std::move(rio));
        s.SetTag(TagInt(TagId(KEL_IF_TAG_OPEN_ATTRIBS), attribs), false);
        s.SetTag(TagString(TagId(KEL_IF_TAG_FILE_NAME), fileName), false);
        // A type left by an earlier file would be taken for the new one: the library detects it
        // when reading, derives it from the name when writing, and stores it again.
        (void)keltiffn().KeltListRemove(s.TagList(false), KEL_IF_TAG_FILE_TYPE);  // none there: fine
        s.Open();
    });
}

void KelIFDriver::OpenFile(const std::string& fileName, KelFileType fileType, int32_t attribs,
                           std::shared_ptr<IReplaceableIO> rio) {
    Operate([&](Session& s) {
        s.CloseFile();
        s.SetRIO(std::move(rio));
        s.SetTag(TagInt(TagId(KEL_IF_TAG_OPEN_ATTRIBS), attribs), false);
        if (fileName.size() > kMaxFileNameBytes) RetVal{KEL_ERR_OPEN};
        s.SetTag(TagString(TagId(KEL_IF_TAG_FILE_NAME), fileName), false);
        s.SetTag(TagInt(TagId(KEL_IF_TAG_FILE_TYPE), static_cast<int32_t>(fileType)), false);
        s.Open();
    });
}

void KelIFDriver::CloseFile() {
    Operate([](Session& s) { s.CloseFile(); });
}

bool KelIFDriver::IsFileOpen() const {
    std::lock_guard lock(m_SessionMutex);
    return m_Session && m_Session->IsOpen();
}

std::string KelIFDriver::FileName() {
    std::string name;
    Operate([&](Session& s) {
        if (!s.IsOpen()) return;
        const std::shared_ptr<ITag> tag = s.GetTag(KEL_IF_TAG_FILE_NAME, false);
        if (tag && tag->Length() > 0 && tag->ValueType() == typeid(std::string))
            name = std::any_cast<std::string>(tag->Value());
    });
    return name;
}

KelFileType KelIFDriver::FileType() {
    KelFileType type = KelFileType::Unknown;
    Operate([&](Session& s) {
        if (!s.IsOpen()) return;
        const std::shared_ptr<ITag> tag = s.GetTag(KEL_IF_TAG_FILE_TYPE, false);
        if (tag) type = static_cast<KelFileType>(tag->ValueAsInt32(0).value_or(0));
    });
    return type;
}

std::shared_ptr<IReplaceableIO> KelIFDriver::RIO() const {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(m_SessionMutex);
        session = m_Session;
    }
    if (!session) return nullptr;
    const std::lock_guard lock(*session->document);
    return session->io ? session->io->RIO() : nullptr;
}

void KelIFDriver::OpenPage(int32_t pageNo, KelIFMode mode) {
    Operate([&](Session& s) {
        if (!s.IsOpen()) return;
        s.ClosePage();
        KelIFPageRef page = 0;
        s.Check(keltiffn().KelIFPageOpen(s.Doc(), &page, pageNo, static_cast<int32_t>(mode)));
        s.m_pageDescriptor = page;
    });
}

void KelIFDriver::OpenPage(int32_t pageNo) { OpenPage(pageNo, KelIFMode::Read); }

void KelIFDriver::ClosePage() {
    Operate([](Session& s) { s.ClosePage(); });
}

void KelIFDriver::DeletePages(int32_t firstPageNo, int32_t lastPageNo) {
    Operate([&](Session& s) {
        if (s.IsOpen()) s.Check(keltiffn().KelIFDocPageDelete(s.Doc(), firstPageNo, lastPageNo));
    });
}

void KelIFDriver::MovePages(int32_t firstPageNo, int32_t lastPageNo, int32_t movePos) {
    Operate([&](Session& s) {
        if (s.IsOpen()) s.Check(keltiffn().KelIFDocPageMove(s.Doc(), firstPageNo, lastPageNo, movePos));
    });
}

int32_t KelIFDriver::PagesCount() {
    if (!IsFileOpen()) return 0;
    int32_t count = 0;
    Operate([&](Session& s) {
        if (!s.IsOpen()) return;  // closed meanwhile
        count = keltiffn().KelIFDocPageCount(s.Doc());
        s.Check(count);
    });
    return count;
}

std::vector<std::shared_ptr<ITag>> KelIFDriver::DocumentTags() {
    std::vector<std::shared_ptr<ITag>> tags;
    Operate([&](Session& s) { tags = s.GetTagList(false); });
    return tags;
}

std::vector<std::shared_ptr<ITag>> KelIFDriver::PageTags() {
    std::vector<std::shared_ptr<ITag>> tags;
    Operate([&](Session& s) { tags = s.GetTagList(true); });
    return tags;
}

std::shared_ptr<ITag> KelIFDriver::GetTag(int32_t tagId, bool pageTags) {
    std::shared_ptr<ITag> tag;
    Operate([&](Session& s) { tag = s.GetTag(tagId, pageTags); });
    return tag;
}

void KelIFDriver::SetTag(const ITag& tag, bool pageTags) {
    Operate([&](Session& s) { s.SetTag(tag, pageTags); });
}

void KelIFDriver::SetTagList(const std::vector<std::shared_ptr<ITag>>& tags, bool pageTags) {
    Operate([&](Session& s) {
        for (const std::shared_ptr<ITag>& tag : tags) {
            if (!tag) throw ArgumentNullError("tags");
            s.SetTag(*tag, pageTags);
        }
    });
}

void KelIFDriver::RemoveTag(int32_t tagId, bool pageTags) {
    Operate([&](Session& s) { RetVal{keltiffn().KeltListRemove(s.TagList(pageTags), tagId)}; });
}

void KelIFDriver::SetupWriteFileDriver(IVarnDriver& driver) {
    NativeDriver& native = AsNativeDriver(driver);
    Operate([&](Session& s) { native.Handle().AssignWriteHandle(s.document); });
}

void KelIFDriver::SetupReadFileDriver(IVarnDriver& driver) {
    NativeDriver& native = AsNativeDriver(driver);
    Operate([&](Session& s) { native.Handle().AssignReadHandle(s.document); });
}

void KelIFDriver::UnsubscribeFileDriver(IVarnDriver& driver) { AsNativeDriver(driver).Handle().ResetDocHandle(); }

std::vector<Bookmark> KelIFDriver::GetBookmarks() {
    std::vector<Bookmark> bookmarks;
    Operate([&](Session& s) {
        if (const KelBookmarkRef root = s.BookmarkRoot(); root != 0) KelBookmark::GetBookmarks(root, bookmarks);
    });
    return bookmarks;
}

void KelIFDriver::SetBookmarks(const std::vector<Bookmark>& bookmarks) {
    // An unfit tree is refused before the old one is removed.
    KelBookmark::CheckDepth(bookmarks);
    Operate([&](Session& s) {
        const KelBookmarkRef root = s.BookmarkRoot();
        if (root == 0) return;
        (void)keltiffn().KelBookmarkRemoveItems(root);  // ignored: the writing below reports failures
        KelBookmark::SetBookmarks(bookmarks, root);
    });
}

void KelIFDriver::MonitorLock() { CurrentSession()->document->Lock(); }

void KelIFDriver::MonitorUnlock() { CurrentSession()->document->Unlock(); }

}  // namespace Kelvane::Drivers
