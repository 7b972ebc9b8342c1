#include "rio/RIOWrapper.h"

#include "binding/GuardedCallback.h"
#include "binding/NativeTracer.h"
#include "core/Exceptions.h"

#include <kelplatform/TextConversion.h>

#include <fmt/format.h>

#include <limits>
#include <span>
#include <string>
#include <utility>

namespace Kelvane::Drivers {

namespace {

RIOWrapper& Self(void* user) noexcept { return *static_cast<RIOWrapper*>(user); }

std::string FileName(const char16_t* fileName) {
    if (fileName == nullptr) throw ArgumentNullError("fileName");
    return kelplatform::ToUtf8(fileName);
}

// The caller's file type by its number.
KelFileType FileTypeOf(uint32_t fileType) noexcept { return static_cast<KelFileType>(static_cast<int32_t>(fileType)); }

// The native answer of an operation the caller's object may leave out.
int32_t NativeResult(KelIOResult result, int32_t failure) noexcept {
    switch (result) {
        case KelIOResult::Done: return 0;
        case KelIOResult::NotSupported: return KEL_ERR_NOFUNC;
        case KelIOResult::Failed: break;
    }
    return failure;
}

}  // namespace

RIOWrapper::RIOWrapper(std::shared_ptr<IReplaceableIO> rio) : m_IO(std::move(rio)) {
    if (!m_IO) throw ArgumentNullError("rio");
}

RIOWrapper::~RIOWrapper() { Release(); }

// The table is built on the first call and the same pointer is returned until Release frees it.
// Its user field holds this wrapper's address, so the wrapper must stay in place while the library
// uses the table.
const KelIOStruct* RIOWrapper::GetRIOTagValue() {
    const std::lock_guard lock(m_Mutex);
    if (!m_StructMemory) {
        auto table = std::make_unique<KelIOStruct>();
        table->version = KEL_IO_VERSION;
        table->create = &RIOWrapper::Create;
        table->unlink = &RIOWrapper::Unlink;
        table->open = &RIOWrapper::Open;
        table->close = &RIOWrapper::Close;
        table->write = &RIOWrapper::Write;
        table->read = &RIOWrapper::Read;
        table->seek = &RIOWrapper::Seek;
        table->user = this;
        table->rename = &RIOWrapper::Rename;
        table->flush = &RIOWrapper::Flush;
        m_StructMemory = std::move(table);
    }
    return m_StructMemory.get();
}

// Taking the failure also clears it, so a second call gives null and a later failure can be kept.
std::exception_ptr RIOWrapper::TakeFailure() noexcept {
    const std::lock_guard lock(m_Mutex);
    return std::exchange(m_Failure, nullptr);
}

// Without a table there is nothing to do, so the destructor may follow an explicit call. The
// handle counter is not reset, so handles issued afterwards do not repeat earlier ones.
void RIOWrapper::Release() noexcept {
    const std::lock_guard lock(m_Mutex);
    if (!m_StructMemory) return;
    m_StructMemory.reset();
    m_FileHandles.clear();
}

// Runs one operation under the lock and turns an exception into `failure`. The result type follows
// the body: int64_t for Seek, int32_t for the others. `failed` is cleared only once the body has
// returned, so an error code the body returns itself, such as KEL_ERR_EXISTS, passes through and
// leaves m_Failure alone. The lock is taken first because GuardedCallback writes m_Failure.
template <class Body>
auto RIOWrapper::Serve(int32_t failure, Body&& body) noexcept -> decltype(body()) {
    decltype(body()) result = failure;
    bool failed = true;
    const std::lock_guard lock(m_Mutex);
    (void)GuardedCallback(m_Failure, KeptFailure::First, [&] {
        result = body();
        failed = false;
        return 0;
    });
    return failed ? failure : result;
}

// An empty object means the caller opened nothing; it gets 0, which Create and Open turn into
// their error codes. The counter only rises, so the handle of a closed file is not given to
// another.
int32_t RIOWrapper::Issue(KelObject file) {
    if (!file.has_value()) return 0;
    m_FileHandles.emplace(++m_FileHandleCount, std::move(file));
    return m_FileHandleCount;
}

// The exception for an unknown handle is caught by Serve, which answers with the operation's own
// error code and keeps the exception if it is the first.
const KelObject& RIOWrapper::FileOf(int32_t hand) const {
    const auto found = m_FileHandles.find(hand);
    if (found == m_FileHandles.end()) throw ArgumentError(fmt::format("No file has the handle {0}.", hand));
    return found->second;
}

bool RIOWrapper::Exists(const std::string& name, KelFileType fileType) {
    KelObject file;
    try {
        file = m_IO->Open(name, fileType, KelFileAccess::Read, KelFileShare::ReadWrite);
    } catch (...) {
        // An Open may throw for a missing file; were the name taken for another reason, the
        // create that follows fails and says so.
        return false;
    }
    if (!file.has_value()) return false;
    // The probe's file is not used again; a failing close changes nothing about the name being taken.
    static_cast<void>(m_IO->Close(file));
    return true;
}

int32_t RIOWrapper::Create(void* user, const char16_t* fileName, uint32_t fileType, int32_t, int32_t,
                           int32_t attribute) noexcept {
    RIOWrapper& self = Self(user);
    const KelvaneTracer& tracer = NativeTracer::Tracer();
    bool issued = false;
    const int32_t result = self.Serve(KEL_ERR_CREAT, [&]() -> int32_t {
        const std::string name = FileName(fileName);
        tracer.Info("Try to create file: {0}", name);
        // No handle is left to issue: refuse before the caller makes a file that nobody could close.
        if (self.m_FileHandleCount == std::numeric_limits<int32_t>::max()) throw InvalidOperationError("handles");
        if ((attribute & KEL_IO_CREATE_EXCLUSIVE) != 0 && self.Exists(name, FileTypeOf(fileType))) {
            issued = true;  // not a failure of the caller's object: the library picks another name
            return KEL_ERR_EXISTS;
        }
        const int32_t hand = self.Issue(self.m_IO->Create(name, FileTypeOf(fileType)));
        issued = hand != 0;
        return issued ? hand : KEL_ERR_CREAT;
    });
    // Reached for an exception as well as for an empty file object, since both leave `issued`
    // false. A null name has no text to log.
    if (!issued && fileName != nullptr) tracer.Error("Error during creating file: {0}", kelplatform::ToUtf8(fileName));
    return result;
}

int32_t RIOWrapper::Open(void* user, const char16_t* fileName, uint32_t fileType, int32_t, int32_t,
                         int32_t attribute) noexcept {
    RIOWrapper& self = Self(user);
    const KelvaneTracer& tracer = NativeTracer::Tracer();
    bool issued = false;
    const int32_t result = self.Serve(KEL_ERR_OPEN, [&]() -> int32_t {
        const std::string name = FileName(fileName);
        tracer.Info("Try to open file: {0}", name);
        // At 2147483647 the increment in Issue would overflow. Testing before the caller's Open
        // means no file is opened that could not get a handle.
        if (self.m_FileHandleCount == std::numeric_limits<int32_t>::max()) throw InvalidOperationError("handles");
        // The low four bits give the access and the next four the share mode, which is not shifted
        // down: 0x41 splits into access 0x01 and share 0x40.
        const auto access = static_cast<KelFileAccess>(attribute & 0x0F);
        const auto share = static_cast<KelFileShare>(attribute & 0xF0);
        const int32_t hand = self.Issue(self.m_IO->Open(name, FileTypeOf(fileType), access, share));
        issued = hand != 0;
        return issued ? hand : KEL_ERR_OPEN;
    });
    if (!issued && fileName != nullptr) tracer.Error("Error during opening file: {0}", kelplatform::ToUtf8(fileName));
    return result;
}

int32_t RIOWrapper::Close(void* user, int32_t hand) noexcept {
    RIOWrapper& self = Self(user);
    NativeTracer::Tracer().Info("Try to close file with handle: {0}", hand);
    return self.Serve(KEL_ERR_CLOSE, [&]() -> int32_t {
        // The handle goes in every case, also when the caller's Close fails or throws.
        struct Forget {
            RIOWrapper& self;
            int32_t hand;
            ~Forget() { self.m_FileHandles.erase(hand); }
        } forget{self, hand};
        // FileOf returns a reference into the handle table, so the entry must last through the
        // caller's Close; `forget` erases it only when the body is left. For an unknown handle
        // FileOf throws and the erase finds nothing.
        return self.m_IO->Close(self.FileOf(hand)) ? 0 : KEL_ERR_CLOSE;
    });
}

int32_t RIOWrapper::Write(void* user, int32_t hand, const void* buffer, int32_t count) noexcept {
    RIOWrapper& self = Self(user);
    NativeTracer::Tracer().Info("Try to write {0} bytes", count);
    return self.Serve(KEL_ERR_WRITE, [&]() -> int32_t {
        // A negative count must be refused before the cast to size_t, where -1 would become a huge
        // length. A null buffer is accepted only with a count of 0.
        if (count < 0 || (buffer == nullptr && count > 0)) return KEL_ERR_WRITE;
        const KelObject& file = self.FileOf(hand);
        const std::span<const uint8_t> data(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count));
        return self.m_IO->Write(file, data) ? 0 : KEL_ERR_WRITE;
    });
}

int32_t RIOWrapper::Read(void* user, int32_t hand, void* buffer, int32_t count) noexcept {
    RIOWrapper& self = Self(user);
    NativeTracer::Tracer().Info("Try to read {0} bytes", count);
    return self.Serve(KEL_ERR_READ, [&]() -> int32_t {
        if (count < 0 || (buffer == nullptr && count > 0)) return KEL_ERR_READ;
        const KelObject& file = self.FileOf(hand);
        const std::span<uint8_t> data(static_cast<uint8_t*>(buffer), static_cast<size_t>(count));
        const int32_t delivered = self.m_IO->Read(file, data);
        // A short read is passed on as it is. For a count of 4096, 100 is returned unchanged, but
        // 4097 becomes KEL_ERR_READ because the buffer cannot hold that many bytes.
        return delivered < 0 || delivered > count ? KEL_ERR_READ : delivered;
    });
}

int64_t RIOWrapper::Seek(void* user, int32_t hand, int64_t offset, int32_t origin) noexcept {
    RIOWrapper& self = Self(user);
    NativeTracer::Tracer().Info("Seek to offset {0}", offset);
    return self.Serve(KEL_ERR_SEEK, [&]() -> int64_t {
        // Only 0, 1 and 2 are cast to SeekOrigin. A bad origin is answered before the handle is
        // looked up and keeps no exception.
        if (origin < 0 || origin > 2) return KEL_ERR_SEEK;
        return self.m_IO->Seek(self.FileOf(hand), offset, static_cast<SeekOrigin>(origin));
    });
}

int32_t RIOWrapper::Unlink(void* user, const char16_t* fileName, int16_t) noexcept {
    RIOWrapper& self = Self(user);
    return self.Serve(KEL_ERR_UNLINK, [&]() -> int32_t {
        const std::string name = FileName(fileName);
        NativeTracer::Tracer().Info("Try to unlink file {0}", name);
        return self.m_IO->Unlink(name) ? 0 : KEL_ERR_UNLINK;
    });
}

int32_t RIOWrapper::Rename(void* user, const char16_t* from, const char16_t* to) noexcept {
    RIOWrapper& self = Self(user);
    return self.Serve(KEL_ERR_ACCESS, [&]() -> int32_t {
        // Both names are converted before the caller's object is called, so a null target fails
        // with nothing renamed.
        const std::string source = FileName(from), target = FileName(to);
        NativeTracer::Tracer().Info("Try to rename file {0} to {1}", source, target);
        return NativeResult(self.m_IO->Rename(source, target), KEL_ERR_ACCESS);
    });
}

int32_t RIOWrapper::Flush(void* user, int32_t hand) noexcept {
    RIOWrapper& self = Self(user);
    NativeTracer::Tracer().Info("Try to flush file with handle: {0}", hand);
    // A caller's object without flush support yields KEL_ERR_NOFUNC through NativeResult, which
    // the library can tell apart from a failed flush, KEL_ERR_WRITE.
    return self.Serve(KEL_ERR_WRITE,
                      [&]() -> int32_t { return NativeResult(self.m_IO->Flush(self.FileOf(hand)), KEL_ERR_WRITE); });
}

}  // namespace Kelvane::Drivers
