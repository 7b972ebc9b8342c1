// Serves the image-file library's file access from a caller's IReplaceableIO.
//
// The wrapper builds the native I/O table (KelIOStruct) whose callbacks come back here, with the
// wrapper in the table's `user` slot, and turns each native file call into a call on the caller's
// object. The native side sees small integer file handles (1, 2, ...; never reused within a wrapper,
// none issued past INT32_MAX); the map from handles to the caller's file objects is guarded by the
// wrapper's own mutex, so a callback may come from any thread. No callback lets a failure escape:
// each answers the fixed error code of its slot (KEL_ERR_CREAT, _OPEN, _CLOSE, _WRITE, _READ,
// _SEEK, _UNLINK; rename KEL_ERR_ACCESS, flush KEL_ERR_WRITE, both KEL_ERR_NOFUNC when the caller's
// object does not offer them), and the first failure raised by the caller's object is kept
// (TakeFailure). A create for a page edit's temporary file (KEL_IO_CREATE_EXCLUSIVE) answers
// KEL_ERR_EXISTS when the caller's object can open a file of that name.
//
// The table stays valid until Release(): release the wrapper only when no native document uses
// it any more (after closing the document, or once another table is installed).
#pragma once

#include "binding/KelvaneApi.h"
#include "core/IReplaceableIO.h"
#include "core/KelObject.h"

#include <keltiffn/keltiffn.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace Kelvane::Drivers {

class KELVANE_API RIOWrapper {
public:
    // Keeps `rio` (which must not be null); builds nothing yet.
    explicit RIOWrapper(std::shared_ptr<IReplaceableIO> rio);
    ~RIOWrapper();
    RIOWrapper(const RIOWrapper&) = delete;
    RIOWrapper& operator=(const RIOWrapper&) = delete;

    // Builds the native table on the first call and answers its address, the value that
    // KelIFSetIOFnsW takes; later calls answer the same table.
    const KelIOStruct* GetRIOTagValue();

    // The caller's object.
    const std::shared_ptr<IReplaceableIO>& RIO() const noexcept { return m_IO; }

    // The first failure that the caller's object raised in a callback since the last call, or null.
    std::exception_ptr TakeFailure() noexcept;

    // Frees the table and forgets the open files (without closing them). Runs once; does nothing
    // when no table was built.
    void Release() noexcept;

private:
    static int32_t KELAPI Create(void* user, const char16_t* fileName, uint32_t fileType, int32_t owner,
                                 int32_t location, int32_t attribute) noexcept;
    static int32_t KELAPI Open(void* user, const char16_t* fileName, uint32_t fileType, int32_t owner, int32_t location,
                               int32_t attribute) noexcept;
    static int32_t KELAPI Close(void* user, int32_t hand) noexcept;
    static int32_t KELAPI Write(void* user, int32_t hand, const void* buffer, int32_t count) noexcept;
    static int32_t KELAPI Read(void* user, int32_t hand, void* buffer, int32_t count) noexcept;
    static int64_t KELAPI Seek(void* user, int32_t hand, int64_t offset, int32_t origin) noexcept;
    static int32_t KELAPI Unlink(void* user, const char16_t* fileName, int16_t ref) noexcept;
    static int32_t KELAPI Rename(void* user, const char16_t* from, const char16_t* to) noexcept;
    static int32_t KELAPI Flush(void* user, int32_t hand) noexcept;

    // Runs `body` under the mutex; any failure answers `failure` and is kept.
    template <class Body>
    auto Serve(int32_t failure, Body&& body) noexcept -> decltype(body());

    // A new handle for `file`, or 0 when the file is empty. Called with the mutex held.
    int32_t Issue(KelObject file);
    // The file object of `hand`; throws for an unknown handle. Called with the mutex held.
    const KelObject& FileOf(int32_t hand) const;
    // True when the caller's object opens a file named `name`, which is closed again; an Open that
    // throws counts as no file. Called with the mutex held.
    bool Exists(const std::string& name, KelFileType fileType);

    std::shared_ptr<IReplaceableIO> m_IO;
    std::mutex m_Mutex;
    std::unique_ptr<KelIOStruct> m_StructMemory;
    std::unordered_map<int32_t, KelObject> m_FileHandles;
    int32_t m_FileHandleCount = 0;
    std::exception_ptr m_Failure;
};

}  // namespace Kelvane::Drivers
