// The exported entries: each finds its object by handle, runs under the object's lock where it has
// one, and lets no exception out. Failures on an environment or a document become its last error.
#include "Bookmarks.h"
#include "Document.h"
#include "Environment.h"
#include "Errors.h"
#include "Handles.h"
#include "Tags.h"

#include <keltiffn/keltiffn.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace keltiff {
namespace {

// The registry is a function-local static, so it is built on first use and the language makes that
// first call safe between threads. Each call returns the same object.
Registry<intptr_t, Environment>& Environments() {
    static Registry<intptr_t, Environment> environments;
    return environments;
}

// Documents by handle, each with the number of its holders: the creator and every file driver that
// works on it. The last release removes the handle.
class DocumentTable {
public:
    // A new entry starts with one holder, the creator, so one Release without any Retain removes
    // it. emplace does not replace an entry already under that handle, so the table relies on each
    // handle being added once.
    void Add(intptr_t handle, std::shared_ptr<Document> document) {
        std::lock_guard lock(m_Mutex);
        m_Documents.emplace(handle, Entry{std::move(document), 1});
    }
    // The pointer is copied while the table is locked, so the document outlives a Release on
    // another thread for as long as the caller keeps the copy. That copy is not a holder: it keeps
    // the object alive, not the handle.
    std::shared_ptr<Document> Find(intptr_t handle) const {
        std::lock_guard lock(m_Mutex);
        const auto it = m_Documents.find(handle);
        return it == m_Documents.end() ? nullptr : it->second.document;
    }
    // Works only while an entry exists. Once the last holder has released, the handle is gone and
    // cannot be brought back, so a holder must retain before the creator lets go.
    bool Retain(intptr_t handle) {
        std::lock_guard lock(m_Mutex);
        const auto it = m_Documents.find(handle);
        if (it == m_Documents.end()) return false;
        ++it->second.holders;
        return true;
    }
    // False for an unknown handle; `last` gets the document when this was its last holder.
    bool Release(intptr_t handle, std::shared_ptr<Document>& last) {
        // Traced: Add gives 1, a Retain 2, the first Release leaves 1 and does not touch `last`,
        // the second reaches 0, hands the document out and erases the entry. A third finds nothing
        // and returns false.
        std::lock_guard lock(m_Mutex);
        const auto it = m_Documents.find(handle);
        if (it == m_Documents.end()) return false;
        if (--it->second.holders == 0) {
            // The document is moved out before the erase so that it is not destroyed under the
            // table's mutex. The caller closes and drops it after the table is unlocked.
            last = std::move(it->second.document);
            m_Documents.erase(it);
        }
        return true;
    }

private:
    struct Entry {
        std::shared_ptr<Document> document;
        int64_t holders;
    };
    // Mutable because Find is const and still has to lock. It guards the map and the holder
    // counts, not the documents themselves, which have their own mutex.
    mutable std::mutex m_Mutex;
    std::unordered_map<intptr_t, Entry> m_Documents;
};

// Built on first use like the environment registry, and shared by all the document entries.
DocumentTable& Documents() {
    static DocumentTable documents;
    return documents;
}

// Runs a body; a failure becomes its code and `text`.
template <class Body>
int32_t Run(Body&& body, std::string& text) noexcept {
    try {
        // The body's value passes through unchanged, so a body may return a count or a handle as
        // well as a code. Callers tell failure by a negative value alone.
        return body();
    } catch (const KelError& error) {
        // Copying the text may itself run out of memory. The inner try keeps that from leaving
        // this noexcept function, which would end the process; the error's code is still answered.
        try {
            text = error.Text();
        } catch (...) {
        }
        // A failure must come out negative, since callers test for code < 0. An error carrying
        // zero or a positive code would read as success, so it becomes KEL_ERR_UNKNOWN.
        return error.Code() < 0 ? error.Code() : KEL_ERR_UNKNOWN;
    } catch (const std::bad_alloc&) {
        // `text` is not filled here, because building a message would need memory again. The code
        // alone tells what happened.
        return KEL_ERR_NOMEM;
    } catch (...) {
        // Catches everything else, including exceptions not derived from std::exception, so that
        // none crosses the C boundary.
        return KEL_ERR_UNKNOWN;
    }
}

// Stores the outcome of a call as the object's last error and hands the code back. Success is
// stored too, which clears the previous error, and a positive result counts as success: a page
// count of 12 is returned as 12 but recorded as KEL_SUCCESS with no text.
template <class Object>
int32_t Record(Object& object, int32_t code, std::string& text) noexcept {
    try {
        object.Error().Set(code < 0 ? code : KEL_SUCCESS, code < 0 ? std::move(text) : std::string());
    } catch (...) {
        // The code is still answered; only its text is lost.
    }
    return code;
}

// For work with no object to record an error on: handle lookups, creation and release, and the tag
// and bookmark entries. The caller gets the code, and the message is dropped.
template <class Body>
int32_t Guarded(Body&& body) noexcept {
    std::string ignored;
    return Run(std::forward<Body>(body), ignored);
}

// Finds the environment, runs the body and records the result on it. No lock is taken here, unlike
// in OnDocument, so bodies for the same environment may run at the same time.
template <class Body>
int32_t OnEnvironment(KelIFEnvRef handle, Body&& body) noexcept {
    std::shared_ptr<Environment> environment;
    // The lookup runs inside Guarded because an exception from it would otherwise end the process
    // in this noexcept function. An unknown handle returns at once, as there is no object to carry
    // the error.
    if (const int32_t code = Guarded([&] { return (environment = Environments().Find(handle)) ? 0 : KEL_ERR_HANDLE; });
        code < 0)
        return code;
    std::string text;
    // Run is an argument, so it finishes before Record's body starts. Record takes `text` by
    // reference and therefore sees the message Run has just written.
    return Record(*environment, Run([&] { return body(*environment); }, text), text);
}

// As OnEnvironment, but the document's mutex is held across both the body and the recording. Calls
// on one document thus run one at a time, and no other call made this way can come between a
// result and its last error.
template <class Body>
int32_t OnDocument(KelIFDocRef handle, Body&& body) noexcept {
    std::shared_ptr<Document> document;
    if (const int32_t code = Guarded([&] { return (document = Documents().Find(handle)) ? 0 : KEL_ERR_HANDLE; });
        code < 0)
        return code;
    // Declared after the shared pointer, so it is destroyed first. The mutex lives in the
    // document, which may be destroyed with this pointer if the handle was released meanwhile, and
    // must be unlocked before that.
    std::lock_guard lock(document->Mutex());
    std::string text;
    return Record(*document, Run([&] { return body(*document); }, text), text);
}

// The same path as OnDocument, starting from a page handle: its owning document is found first,
// and that document supplies the lock and receives the error. Bodies capture the page handle
// themselves, as only the document is passed to them.
template <class Body>
int32_t OnPage(KelIFPageRef page, Body&& body) noexcept {
    std::shared_ptr<Document> document;
    if (const int32_t code = Guarded([&] { return (document = DocumentOfPage(page)) ? 0 : KEL_ERR_HANDLE; }); code < 0)
        return code;
    std::lock_guard lock(document->Mutex());
    std::string text;
    return Record(*document, Run([&] { return body(*document); }, text), text);
}

// The value of an entry that answers a handle: 0 for anything that fails.
template <class Body>
int32_t HandleOr0(Body&& body) noexcept {
    const int32_t handle = Guarded(std::forward<Body>(body));
    // Error codes are negative and would look like a handle to the caller, so they are folded into
    // 0. The reason for the failure is lost on this path.
    return handle < 0 ? 0 : handle;
}

// The tag and bookmark entries reach their stores directly under Guarded. They take no document
// lock and leave every last error as it was.
TagStore& Tags() { return TagStore::Instance(); }
BookmarkStore& Marks() { return BookmarkStore::Instance(); }

}  // namespace
}  // namespace keltiff

using namespace keltiff;

extern "C" {

// ---- Environment and catalogue --------------------------------------------------------------------

KELTIFFN_EXPORT int32_t KELAPI KelIFEnvNew(KelIFEnvRef* lppEnv) {
    // Output pointers are checked before any lookup, so KEL_ERR_PARAM from such a check is only
    // returned and never becomes a last error.
    if (lppEnv == nullptr) return KEL_ERR_PARAM;
    return Guarded([&] {
        const intptr_t handle = IssueObjectHandle();
        // The environment is registered before the handle is written out. If creation or
        // registration throws, the caller's variable keeps its old value.
        Environments().Add(handle, std::make_shared<Environment>());
        *lppEnv = handle;
        return KEL_SUCCESS;
    });
}

// Removes the handle from the registry. A call that has already looked the environment up holds
// its own reference and can finish with it.
KELTIFFN_EXPORT int32_t KELAPI KelIFEnvFree(KelIFEnvRef pEnv) {
    return Guarded([&] { return Environments().Remove(pEnv) ? KEL_SUCCESS : KEL_ERR_HANDLE; });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFEnvAdd(KelIFEnvRef pEnv, const char* section) {
    return OnEnvironment(pEnv, [&](Environment& environment) { return environment.Add(section); });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFEnvGetCount(KelIFEnvRef pEnv, int32_t* count) {
    if (count == nullptr) return KEL_ERR_PARAM;
    return OnEnvironment(pEnv, [&](Environment& environment) {
        *count = static_cast<int32_t>(environment.Drivers().size());
        return KEL_SUCCESS;
    });
}

// The environment's handle travels inside the format structure, so the structure must be checked
// before the lookup reads pEnv from it.
KELTIFFN_EXPORT int32_t KELAPI KelIFEnvGetFormatCount(KelIFFormat* pFormat, int32_t iTag, int16_t* lpiCount) {
    if (pFormat == nullptr || lpiCount == nullptr) return KEL_ERR_PARAM;
    return OnEnvironment(pFormat->pEnv, [&](Environment& environment) {
        *lpiCount = CatalogueCount(*environment.Snapshot(), *pFormat, iTag);
        return KEL_SUCCESS;
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFEnvGetFormatW(KelIFFormat* pFormat, int32_t iTag, int16_t iIndex, char16_t* lpName,
                                                  int32_t* lpValue) {
    if (pFormat == nullptr) return KEL_ERR_PARAM;
    return OnEnvironment(pFormat->pEnv, [&](Environment& environment) {
        // The snapshot returned here is a temporary that lives until the end of the full
        // expression, so the catalogue stays valid for the whole query. Name and value pointers
        // are passed on without a check at this level.
        CatalogueQuery(*environment.Snapshot(), *pFormat, iTag, iIndex, lpName, lpValue);
        return KEL_SUCCESS;
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFEnvShowSaveFormat(KelIFEnvRef pEnv, int32_t lPackaging, int32_t lColorFormat,
                                                      int32_t lCompression) {
    return OnEnvironment(pEnv, [&](Environment& environment) {
        // The triple is built in the order packaging, colour format, compression. The hide and
        // query entries use the same order, which they must for a hidden format to be found again.
        return environment.ShowSaveFormat({lPackaging, lColorFormat, lCompression});
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFEnvHideSaveFormat(KelIFEnvRef pEnv, int32_t lPackaging, int32_t lColorFormat,
                                                      int32_t lCompression) {
    return OnEnvironment(pEnv, [&](Environment& environment) {
        return environment.HideSaveFormat({lPackaging, lColorFormat, lCompression});
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFEnvIsHiddenSaveFormat(KelIFEnvRef pEnv, int32_t lPackaging, int32_t lColorFormat,
                                                          int32_t lCompression) {
    const int32_t hidden = OnEnvironment(pEnv, [&](Environment& environment) {
        return environment.IsHidden({lPackaging, lColorFormat, lCompression}) ? 1 : 0;
    });
    // An error code would be non-zero and read as true in a plain test, so failures answer 0, the
    // same as a format that is not hidden. With a valid environment the failure can still be read
    // from its last error.
    return hidden > 0 ? 1 : 0;
}

// Does not pass through OnEnvironment, so a failure shows only as 0 and the environment's last
// error stays unchanged.
KELTIFFN_EXPORT KeltListRef KELAPI KelIFEnvGetTags(KelIFEnvRef kelIf, int32_t) {
    return HandleOr0([&] {
        const auto environment = Environments().Find(kelIf);
        return environment ? environment->Tags() : 0;
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFEnvSetLanguage(KelIFEnvRef pEnv, const char* culture) {
    return OnEnvironment(pEnv, [&](Environment& environment) {
        // The culture is resolved inside the body, so a failure there is recorded on the
        // environment and SetLanguage is not reached.
        environment.SetLanguage(LanguageOfCulture(culture));
        return KEL_SUCCESS;
    });
}

// ---- Errors ---------------------------------------------------------------------------------------

KELTIFFN_EXPORT int32_t KELAPI KelIFError(intptr_t kelIf) {
    // The objects are looked up directly rather than through OnEnvironment or OnDocument, because
    // those would record this query's own success over the error being asked for. Reading an error
    // therefore does not clear it.
    return Guarded([&] {
        // Environments and documents draw their handles from the same IssueObjectHandle, which
        // lets one parameter stand for either. Environments are tried first.
        if (const auto environment = Environments().Find(kelIf)) return environment->Error().Code();
        if (const auto document = Documents().Find(kelIf)) return document->Error().Code();
        // The cast gives this return the same type as the others; a lambda without a declared
        // return type needs them to agree.
        return static_cast<int32_t>(KEL_ERR_HANDLE);
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFErrorText(intptr_t kelIf, char* buffer, int32_t size) {
    // A null buffer is accepted only with size 0, which asks for the length alone. The caller can
    // then come back with a buffer of that length plus one for the terminator.
    if (size < 0 || (buffer == nullptr && size > 0)) return KEL_ERR_PARAM;
    return Guarded([&] {
        std::string text;
        if (const auto environment = Environments().Find(kelIf))
            text = environment->Error().Text();
        else if (const auto document = Documents().Find(kelIf))
            text = document->Error().Text();
        else
            return static_cast<int32_t>(KEL_ERR_HANDLE);
        if (size > 0) {
            // The size is above 0 here, so subtracting one cannot wrap. With 10 bytes of text and
            // size 4, n is 3: three bytes and the terminator are written, and 10 is returned,
            // which tells the caller that the text was cut.
            const size_t n = std::min(text.size(), size_t(size) - 1);
            std::memcpy(buffer, text.data(), n);
            buffer[n] = '\0';
        }
        // The full length is returned, not the copied one. It is capped at INT32_MAX because a
        // larger value would not fit the result and could come out negative, like an error code.
        return static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    });
}

// ---- Documents and pages --------------------------------------------------------------------------

KELTIFFN_EXPORT int32_t KELAPI KelIFNew(KelIFDocRef* kelIfDoc, KelIFEnvRef ifEnv) {
    if (kelIfDoc == nullptr) return KEL_ERR_PARAM;
    return Guarded([&] {
        auto environment = Environments().Find(ifEnv);
        if (!environment) return static_cast<int32_t>(KEL_ERR_HANDLE);
        const intptr_t handle = IssueObjectHandle();
        // The document receives the environment and its own handle. As in KelIFEnvNew, the handle
        // is written out only once the document is in the table, with the caller as its first
        // holder.
        Documents().Add(handle, std::make_shared<Document>(std::move(environment), handle));
        *kelIfDoc = handle;
        return static_cast<int32_t>(KEL_SUCCESS);
    });
}

// Touches only the table, not the document's mutex, so a file driver can become a holder while a
// call on that document is still running. Each successful retain needs its own KelIFFree.
KELTIFFN_EXPORT int32_t KELAPI KelIFDocRetain(KelIFDocRef kelIfDoc) {
    return Guarded([&] { return Documents().Retain(kelIfDoc) ? KEL_SUCCESS : KEL_ERR_HANDLE; });
}

// Gives up one holder's share and closes the document only when that was the last. The table is
// already unlocked while this waits for the document, so other documents are not held up.
KELTIFFN_EXPORT int32_t KELAPI KelIFFree(KelIFDocRef kelIfDoc) {
    std::shared_ptr<Document> document;
    if (const int32_t code = Guarded([&] { return Documents().Release(kelIfDoc, document) ? 0 : KEL_ERR_HANDLE; });
        code < 0)
        return code;
    if (!document) return KEL_SUCCESS;  // other holders keep it
    // Waits for a call still running on the document before closing it. The handle is already
    // gone, so no new call can find the document by it.
    std::lock_guard lock(document->Mutex());
    // A failure to close is only returned. Recording it would be pointless, since the released
    // handle no longer leads to the document and KelIFError would answer KEL_ERR_HANDLE.
    return Guarded([&] {
        document->Close();
        return KEL_SUCCESS;
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFSetIOFnsW(KelIFDocRef kelIf, const KelIOStruct* rio) {
    return OnDocument(kelIf, [&](Document& document) {
        document.SetIO(rio);
        return KEL_SUCCESS;
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFSetNotifyFns(KelIFDocRef kelIf, const KelIFNotifyStruct* notifyFns) {
    return OnDocument(kelIf, [&](Document& document) {
        document.SetNotify(notifyFns);
        return KEL_SUCCESS;
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFDocOpen(KelIFDocRef kelIf) {
    return OnDocument(kelIf, [&](Document& document) {
        document.Open();
        return KEL_SUCCESS;
    });
}

// Closes the document but leaves its handle and holder count alone, so KelIFFree is still required
// afterwards.
KELTIFFN_EXPORT int32_t KELAPI KelIFDocClose(KelIFDocRef kelIf) {
    return OnDocument(kelIf, [&](Document& document) {
        document.Close();
        return KEL_SUCCESS;
    });
}

// The page range is passed on as given. A range the document refuses by throwing comes back as a
// code and is recorded on it.
KELTIFFN_EXPORT int32_t KELAPI KelIFDocPageDelete(KelIFDocRef kelIf, int32_t firstPage, int32_t lastPage) {
    return OnDocument(kelIf, [&](Document& document) {
        document.DeletePages(firstPage, lastPage);
        return KEL_SUCCESS;
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFDocPageMove(KelIFDocRef kelIf, int32_t firstPage, int32_t lastPage, int32_t dest) {
    return OnDocument(kelIf, [&](Document& document) {
        document.MovePages(firstPage, lastPage, dest);
        return KEL_SUCCESS;
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFDocPageCount(KelIFDocRef kelIf) {
    // One value carries both meanings: zero or more is the number of pages, a negative value is an
    // error code.
    return OnDocument(kelIf, [&](Document& document) { return document.PageCount(); });
}

// Unlike KelIFPageTags, this neither takes the document's lock nor records an error; an unknown
// document simply gives 0.
KELTIFFN_EXPORT KeltListRef KELAPI KelIFDocTags(KelIFDocRef kelIf) {
    return HandleOr0([&] {
        const auto document = Documents().Find(kelIf);
        return document ? document->Tags() : 0;
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFPageOpen(KelIFDocRef kelIf, KelIFPageRef* kelIfPage, int32_t pageNo, int32_t mode) {
    // The page handle is assigned only after OpenPage has returned, so a failed open leaves the
    // caller's variable as it was.
    if (kelIfPage == nullptr) return KEL_ERR_PARAM;
    return OnDocument(kelIf, [&](Document& document) {
        *kelIfPage = document.OpenPage(pageNo, mode);
        return KEL_SUCCESS;
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFPageClose(KelIFPageRef kelIfPage) {
    // The document is found from the page before the page is closed, and the shared pointer keeps
    // it alive through the closing and the recording.
    return OnPage(kelIfPage, [&](Document& document) {
        document.ClosePage(kelIfPage);
        return KEL_SUCCESS;
    });
}

KELTIFFN_EXPORT KeltListRef KELAPI KelIFPageTags(KelIFPageRef kelIf) {
    // Goes through OnPage instead of HandleOr0 so that the lock is taken and a failure is recorded
    // on the document. The negative code is then turned into 0, as for other entries that answer a
    // handle.
    const int32_t list = OnPage(kelIf, [&](Document& document) { return document.PageTags(kelIf); });
    return list < 0 ? 0 : list;
}

KELTIFFN_EXPORT int32_t KELAPI KelIFPageGetData(KelIFPageRef kelIfPage, KeltTagRef tag, int32_t index, int32_t type,
                                                int32_t maxCount, void* data) {
    return OnPage(kelIfPage, [&](Document& document) {
        // The document's own result is returned unchanged, and it is recorded as an error only if
        // negative.
        return document.ReadDiskTag(kelIfPage, tag, index, type, maxCount, data);
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFPageGetRowBytes(KelIFPageRef kelIfPage, int32_t* rowBytes) {
    if (rowBytes == nullptr) return KEL_ERR_PARAM;
    return OnPage(kelIfPage, [&](Document& document) {
        *rowBytes = document.RowBytes(kelIfPage);
        return KEL_SUCCESS;
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFPageReadRows(KelIFPageRef kelIfPage, int32_t firstRow, int32_t rowCount,
                                                 void* buffer, size_t bufferSize) {
    return OnPage(kelIfPage, [&](Document& document) {
        // The buffer and its size in bytes go on together, so the document has what it needs to
        // check the size against the rows asked for. KelIFPageGetRowBytes gives callers the figure
        // for sizing the buffer.
        document.ReadRows(kelIfPage, firstRow, rowCount, buffer, bufferSize);
        return KEL_SUCCESS;
    });
}

KELTIFFN_EXPORT int32_t KELAPI KelIFPageWriteRows(KelIFPageRef kelIfPage, int32_t rowCount, const void* buffer,
                                                  size_t bufferSize) {
    // No first row is given, unlike when reading, so the position of the rows is left to the
    // document.
    return OnPage(kelIfPage, [&](Document& document) {
        document.WriteRows(kelIfPage, rowCount, buffer, bufferSize);
        return KEL_SUCCESS;
    });
}

// ---- Tag lists and tags ---------------------------------------------------------------------------

KELTIFFN_EXPORT KeltTagRef KELAPI KeltListFind(KeltListRef tagList, int32_t tagId) {
    return HandleOr0([&] { return Tags().Find(tagList, tagId); });
}

KELTIFFN_EXPORT int32_t KELAPI KeltListSize(KeltListRef tagsList) {
    // An empty list and a failed call both answer 0 here, so callers cannot tell them apart by the
    // result.
    return HandleOr0([&] { return Tags().Size(tagsList); });
}

KELTIFFN_EXPORT KeltTagRef KELAPI KeltListIndex(KeltListRef tagsList, int32_t index) {
    return HandleOr0([&] { return Tags().At(tagsList, index); });
}

// Returns the code itself rather than 0 on failure, because the result is a status and not a
// handle. The same holds for the other tag entries that use Guarded.
KELTIFFN_EXPORT int32_t KELAPI KeltListInsert(KeltListRef tagsList, KeltTagRef tag) {
    return Guarded([&] { return Tags().Insert(tagsList, tag); });
}

KELTIFFN_EXPORT int32_t KELAPI KeltListRemove(KeltListRef tagsList, int32_t tag) {
    return Guarded([&] { return Tags().Remove(tagsList, tag); });
}

// Answers the new tag's handle, or 0 if it could not be made. The reason is not available
// afterwards, as tags have no last error in these entries.
KELTIFFN_EXPORT KeltTagRef KELAPI KeltTagNew(int32_t tagId, int32_t type, int32_t flags) {
    return HandleOr0([&] { return Tags().NewTag(tagId, type, flags); });
}

KELTIFFN_EXPORT int32_t KELAPI KeltTagFree(KeltTagRef tag) {
    return Guarded([&] { return Tags().FreeTag(tag); });
}

KELTIFFN_EXPORT int32_t KELAPI KeltTagGetTag(KeltTagRef tag, int32_t* tagId) {
    // The check has to come first: the pointer is dereferenced to bind the store's reference
    // parameter, which is undefined for null. The other getters with an output pointer follow the
    // same pattern.
    if (tagId == nullptr) return KEL_ERR_PARAM;
    return Guarded([&] { return Tags().GetId(tag, *tagId); });
}

KELTIFFN_EXPORT int32_t KELAPI KeltTagGetType(KeltTagRef tag, int32_t* type) {
    if (type == nullptr) return KEL_ERR_PARAM;
    return Guarded([&] { return Tags().GetType(tag, *type); });
}

KELTIFFN_EXPORT int32_t KELAPI KeltTagGetFlags(KeltTagRef tag, int32_t* flags) {
    if (flags == nullptr) return KEL_ERR_PARAM;
    return Guarded([&] { return Tags().GetFlags(tag, *flags); });
}

KELTIFFN_EXPORT int32_t KELAPI KeltTagGetCount(KeltTagRef tag, int32_t* count) {
    if (count == nullptr) return KEL_ERR_PARAM;
    return Guarded([&] { return Tags().GetCount(tag, *count); });
}

KELTIFFN_EXPORT int32_t KELAPI KeltTagSetCount(KeltTagRef tag, int32_t count) {
    return Guarded([&] { return Tags().SetCount(tag, count); });
}

KELTIFFN_EXPORT int32_t KELAPI KeltTagUnicodeGetCount(KeltTagRef tag, int32_t* count) {
    if (count == nullptr) return KEL_ERR_PARAM;
    return Guarded([&] { return Tags().GetUnicodeCount(tag, *count); });
}

KELTIFFN_EXPORT int32_t KELAPI KeltTagGetData(KeltTagRef tag, int32_t index, int32_t type, int32_t count, void* data) {
    // The data pointer is handed over as it is, with type and count, so any check on it is the
    // store's to make.
    return Guarded([&] { return Tags().GetData(tag, index, type, count, data); });
}

KELTIFFN_EXPORT int32_t KELAPI KeltTagSetData(KeltTagRef ifTag, int32_t index, int32_t type, int32_t count,
                                              const void* data) {
    return Guarded([&] { return Tags().SetData(ifTag, index, type, count, data); });
}

// ---- Bookmarks ------------------------------------------------------------------------------------

KELTIFFN_EXPORT int32_t KELAPI KelBookmarkNew(KelBookmarkRef* phBookmarkRoot) {
    if (phBookmarkRoot == nullptr) return KEL_ERR_PARAM;
    // The store writes the root's handle straight into the caller's variable, and the returned
    // value is only the status.
    return Guarded([&] { return Marks().NewRoot(*phBookmarkRoot); });
}

KELTIFFN_EXPORT int32_t KELAPI KelBookmarkFree(KelBookmarkRef hBookmarkRoot) {
    return Guarded([&] { return Marks().FreeRoot(hBookmarkRoot); });
}

KELTIFFN_EXPORT int32_t KELAPI KelBookmarkRemoveItems(KelBookmarkRef hBookmark) {
    return Guarded([&] { return Marks().RemoveItems(hBookmark); });
}

KELTIFFN_EXPORT int32_t KELAPI KelBookmarkGetCount(KelBookmarkRef hBookmark, int32_t* nCount) {
    if (nCount == nullptr) return KEL_ERR_PARAM;
    return Guarded([&] { return Marks().Count(hBookmark, *nCount); });
}

KELTIFFN_EXPORT int32_t KELAPI KelBookmarkGetItem(KelBookmarkRef hBookmark, int32_t nIndex,
                                                  KelBookmarkRef* pBookmarkItem) {
    if (pBookmarkItem == nullptr) return KEL_ERR_PARAM;
    return Guarded([&] { return Marks().Item(hBookmark, nIndex, *pBookmarkItem); });
}

KELTIFFN_EXPORT int32_t KELAPI KelBookmarkAddItem(KelBookmarkRef hBookmark, int32_t* pnAddedIndex) {
    if (pnAddedIndex == nullptr) return KEL_ERR_PARAM;
    return Guarded([&] { return Marks().AddItem(hBookmark, *pnAddedIndex); });
}

// Hands out a pointer set by the store instead of filling a buffer of the caller's, so there is no
// size to pass and nothing is copied here.
KELTIFFN_EXPORT int32_t KELAPI KelBookmarkGetTitle(KelBookmarkRef hBookmark, const char16_t** pTitle) {
    if (pTitle == nullptr) return KEL_ERR_PARAM;
    return Guarded([&] { return Marks().Title(hBookmark, *pTitle); });
}

KELTIFFN_EXPORT int32_t KELAPI KelBookmarkSetTitle(KelBookmarkRef hBookmark, const char16_t* sTitle) {
    // A null title is not refused here but passed to the store, which decides what it means.
    return Guarded([&] { return Marks().SetTitle(hBookmark, sTitle); });
}

KELTIFFN_EXPORT int32_t KELAPI KelBookmarkGetLinkDestPage(KelBookmarkRef hBookmark, KelLinkDestPage* pLinkDestPage) {
    if (pLinkDestPage == nullptr) return KEL_ERR_PARAM;
    return Guarded([&] { return Marks().Link(hBookmark, *pLinkDestPage); });
}

KELTIFFN_EXPORT int32_t KELAPI KelBookmarkSetLinkDestPage(KelBookmarkRef hBookmark,
                                                          const KelLinkDestPage* pLinkDestPage) {
    // The structure is dereferenced for the call, so null is refused here, unlike in
    // KelBookmarkSetTitle, where the pointer itself is passed on.
    if (pLinkDestPage == nullptr) return KEL_ERR_PARAM;
    return Guarded([&] { return Marks().SetLink(hBookmark, *pLinkDestPage); });
}

}  // extern "C"
