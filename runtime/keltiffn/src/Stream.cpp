#include "Stream.h"

#include "Errors.h"
#include "Text.h"

#include <kelplatform/LockedTemporary.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace keltiff {

int64_t Stream::Size() noexcept {
    const int64_t here = Seek(0, SEEK_CUR);
    if (here < 0) return -1;
    const int64_t end = Seek(0, SEEK_END);
    if (Seek(here, SEEK_SET) != here) return -1;
    return end;
}

void Stream::ClearError() noexcept {
    m_ErrorCode = 0;
    m_ErrorText.clear();
    m_ReachedEnd = false;
}

void Stream::SetError(int32_t code, std::string text) noexcept {
    m_ErrorCode = code;
    try {
        m_ErrorText = std::move(text);
    } catch (...) {
        m_ErrorText.clear();
    }
}

namespace {

// A plain file, read and written with the system calls.
class FileStream final : public Stream {
public:
    FileStream(int fd, std::string name) : m_Fd(fd), m_Name(std::move(name)) {}
    ~FileStream() override { Close(); }

    int64_t Read(void* buffer, int64_t size) noexcept override {
        int64_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(m_Fd, static_cast<char*>(buffer) + done, static_cast<size_t>(size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Failed(KEL_ERR_READ, "read");
            if (n == 0) {
                SetReachedEnd();
                break;
            }
            done += n;
        }
        return done;
    }

    bool Write(const void* buffer, int64_t size) noexcept override {
        int64_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(m_Fd, static_cast<const char*>(buffer) + done, static_cast<size_t>(size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Failed(errno == ENOSPC ? KEL_ERR_DISKFULL : KEL_ERR_WRITE, "write") == 0;
            done += n;
        }
        return true;
    }

    int64_t Seek(int64_t offset, int origin) noexcept override {
        const off_t at = ::lseek(m_Fd, static_cast<off_t>(offset), origin);
        return at < 0 ? Failed(KEL_ERR_SEEK, "seek in") : static_cast<int64_t>(at);
    }

    bool Flush() noexcept override {
        if (::fsync(m_Fd) != 0) return Failed(KEL_ERR_WRITE, "flush") == 0;
        return true;
    }

    std::optional<Identity> FileIdentity() const noexcept override {
        struct stat info {};
        if (m_Fd < 0 || ::fstat(m_Fd, &info) != 0) return std::nullopt;
        return Identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    }

    bool Close() noexcept override {
        if (m_Fd < 0) return true;
        const int fd = std::exchange(m_Fd, -1);
        if (::close(fd) != 0) return Failed(KEL_ERR_CLOSE, "close") == 0;
        return true;
    }

private:
    int64_t Failed(int32_t code, const char* what) noexcept {
        SetError(code, fmt::format("Cannot {0} \"{1}\": {2}.", what, m_Name, std::strerror(errno)));
        return -1;
    }

    int m_Fd;
    std::string m_Name;
};

// Calls one callback of the caller's table; none when it threw. The callbacks are C functions, but
// a C++ caller's table may throw from them: no exception may pass into libtiff's C frames or out of
// the noexcept stream, so a throw counts as a failed call, answered with the code of what failed.
template <class Callback, class... Args>
std::optional<std::invoke_result_t<Callback, Args...>> CallCaller(Callback callback, Args... args) noexcept {
    try {
        return callback(args...);
    } catch (...) {
        return std::nullopt;
    }
}

// A caller's file access. The table's counts are int32: larger requests are split.
class CallerStream final : public Stream {
public:
    CallerStream(const KelIOStruct& io, int32_t hand) : m_IO(io), m_Hand(hand) {}
    ~CallerStream() override { Close(); }

    int64_t Read(void* buffer, int64_t size) noexcept override {
        int64_t done = 0;
        while (done < size) {
            const int32_t want = static_cast<int32_t>(std::min<int64_t>(size - done, kChunk));
            const auto n = CallCaller(m_IO.read, m_IO.user, m_Hand, static_cast<char*>(buffer) + done, want);
            if (!n) return Threw(KEL_ERR_READ, "read");
            if (*n < 0 || *n > want) return Failed(*n < 0 ? *n : KEL_ERR_READ, "read", *n);
            if (*n == 0) {
                SetReachedEnd();
                break;
            }
            done += *n;
        }
        return done;
    }

    bool Write(const void* buffer, int64_t size) noexcept override {
        int64_t done = 0;
        while (done < size) {
            const int32_t count = static_cast<int32_t>(std::min<int64_t>(size - done, kChunk));
            const auto result =
                CallCaller(m_IO.write, m_IO.user, m_Hand, static_cast<const char*>(buffer) + done, count);
            if (!result) return Threw(KEL_ERR_WRITE, "write") == 0;
            if (*result != 0) return Failed(*result < 0 ? *result : KEL_ERR_WRITE, "write", *result) == 0;
            done += count;
        }
        return true;
    }

    int64_t Seek(int64_t offset, int origin) noexcept override {
        const auto at = CallCaller(m_IO.seek, m_IO.user, m_Hand, offset, origin);
        if (!at) return Threw(KEL_ERR_SEEK, "seek in");
        if (*at < 0)
            return Failed(*at >= std::numeric_limits<int32_t>::min() ? static_cast<int32_t>(*at) : KEL_ERR_SEEK,
                          "seek in", *at);
        return *at;
    }

    bool Flush() noexcept override {
        if (m_IO.flush == nullptr) return true;  // the table keeps no buffers of its own to flush
        const auto result = CallCaller(m_IO.flush, m_IO.user, m_Hand);
        if (!result) return Threw(KEL_ERR_WRITE, "flush") == 0;
        if (*result != 0) return Failed(*result < 0 ? *result : KEL_ERR_WRITE, "flush", *result) == 0;
        return true;
    }

    // A close that threw counts as done: the handle is the caller's, and it is not asked twice.
    bool Close() noexcept override {
        if (m_Hand == 0) return true;
        const auto result = CallCaller(m_IO.close, m_IO.user, std::exchange(m_Hand, 0));
        if (!result) return Threw(KEL_ERR_CLOSE, "close") == 0;
        if (*result != 0) return Failed(*result < 0 ? *result : KEL_ERR_CLOSE, "close", *result) == 0;
        return true;
    }

private:
    static constexpr int64_t kChunk = int64_t{1} << 30;

    int64_t Failed(int32_t code, const char* what, int64_t answer) noexcept {
        SetError(code, fmt::format("The caller's I/O could not {0} the file (it answered {1}).", what, answer));
        return -1;
    }

    int64_t Threw(int32_t code, const char* what) noexcept {
        SetError(code, fmt::format("The caller's I/O threw an exception when asked to {0} the file.", what));
        return -1;
    }

    KelIOStruct m_IO;
    int32_t m_Hand;
};

// Temporary files of page edits are ".<document>.kel-" + six random characters in the folder of
// the document (of the file a symbolic link names), locked from before their first byte until they
// are renamed or removed (kelplatform/LockedTemporary.h): one whose lock can be taken was left by an
// edit that died.
std::string TemporaryPrefix(std::string_view document) { return "." + std::string(document) + ".kel-"; }

// A folder open for the *at calls; -1 when it cannot be opened.
struct OpenFolder {
    int fd;
    explicit OpenFolder(const std::string& path) noexcept
        : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~OpenFolder() {
        if (fd >= 0) static_cast<void>(::close(fd));  // read only
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
};

// The folder and the file name of the absolute path `target`.
std::pair<std::string, std::string> SplitPath(const std::string& target) {
    const size_t slash = target.rfind('/');
    return {slash == 0 ? "/" : target.substr(0, slash), target.substr(slash + 1)};
}

// Removes what killed edits left beside `name`, if it names an existing plain file. Best effort:
// a temporary file that cannot be removed stays and harms nothing.
void RemoveStaleTemporaries(const std::string& name) noexcept {
    try {
        char resolved[PATH_MAX];
        if (::realpath(name.c_str(), resolved) == nullptr) return;
        const auto [folder, document] = SplitPath(resolved);
        const OpenFolder opened(folder);
        if (opened.fd < 0) return;
        const std::string prefix = TemporaryPrefix(document);
        kelplatform::RemoveStaleTemporaries(opened.fd, [&prefix](std::string_view file) {
            return file.size() == prefix.size() + kelplatform::kTemporaryRandomChars && file.starts_with(prefix);
        });
    } catch (...) {
        // Out of memory for a path: the stale files stay until a later open.
    }
}

std::unique_ptr<Stream> OpenFile(const std::string& name, OpenKind kind) {
    if (kind != OpenKind::Read) RemoveStaleTemporaries(name);
    const int flags = kind == OpenKind::Read     ? O_RDONLY
                      : kind == OpenKind::Create ? O_RDWR | O_CREAT | O_TRUNC
                                                 : O_RDWR | O_CREAT;
    const int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        const int32_t code = error == ENOENT                     ? KEL_ERR_NOTFOUND
                             : error == EACCES || error == EPERM ? KEL_ERR_ACCESS
                             : kind == OpenKind::Read            ? KEL_ERR_OPEN
                                                                 : KEL_ERR_CREAT;
        Fail(code, "Cannot open \"{0}\": {1}.", name, std::strerror(error));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        Fail(KEL_ERR_OPEN, "\"{0}\" is not a regular file.", name);
    }
    return std::make_unique<FileStream>(fd, name);
}

std::unique_ptr<Stream> OpenThroughCaller(const std::string& name, OpenKind kind, int32_t attributes, uint32_t fileType,
                                          const KelIOStruct& io) {
    const std::u16string name16 = Utf8ToUtf16(name);
    const int32_t access = attributes & 0xFF;
    int32_t hand = 0;
    if (kind != OpenKind::Create) {
        const auto opened = CallCaller(io.open, io.user, name16.c_str(), fileType, 0, 0, access);
        if (!opened) Fail(KEL_ERR_OPEN, "The caller's I/O threw an exception when asked to open \"{0}\".", name);
        hand = *opened;
    }
    if (kind == OpenKind::Read && hand <= 0)
        Fail(hand < 0 ? hand : KEL_ERR_OPEN, "The caller's I/O could not open \"{0}\" (it answered {1}).", name, hand);
    if (hand <= 0) {
        const auto created = CallCaller(io.create, io.user, name16.c_str(), fileType, 0, 0, access);
        if (!created) Fail(KEL_ERR_CREAT, "The caller's I/O threw an exception when asked to create \"{0}\".", name);
        hand = *created;
        if (hand <= 0)
            Fail(hand < 0 ? hand : KEL_ERR_CREAT, "The caller's I/O could not create \"{0}\" (it answered {1}).", name,
                 hand);
    }
    return std::make_unique<CallerStream>(io, hand);
}

}  // namespace

std::unique_ptr<Stream> OpenStream(const std::string& name, OpenKind kind, int32_t attributes, uint32_t fileType,
                                   const KelIOStruct* io) {
    return io != nullptr ? OpenThroughCaller(name, kind, attributes, fileType, *io) : OpenFile(name, kind);
}

namespace {

void CheckStreamResult(bool done, const Stream& stream) {
    if (!done) Fail(stream.ErrorCode() < 0 ? stream.ErrorCode() : KEL_ERR_WRITE, "{0}", stream.ErrorText());
}

std::string TemporarySuffix() {
    static std::atomic<uint32_t> counter{0};
    return fmt::format(".kel{0}-{1}", ::getpid(), counter.fetch_add(1));
}

// A plain temporary file, unlinked unless it was renamed; as a member it is unlinked also when the
// constructor of its owner fails.
struct TemporaryFile {
    std::string name;
    ~TemporaryFile() {
        if (!name.empty()) ::unlink(name.c_str());
    }
};

// The descriptor that holds a temporary file's lock: a duplicate of the file's own, so the lock
// outlives the stream's close and ends only with this object.
struct TemporaryLock {
    int fd = -1;
    ~TemporaryLock() {
        if (fd >= 0) ::close(fd);
    }
};

class FileReplacement final : public Replacement {
public:
    explicit FileReplacement(const std::string& name) {
        char resolved[PATH_MAX];
        if (::realpath(name.c_str(), resolved) == nullptr)
            Fail(errno == ENOENT ? KEL_ERR_NOTFOUND : KEL_ERR_OPEN, "Cannot find \"{0}\": {1}.", name,
                 std::strerror(errno));
        m_Target = resolved;
        struct stat target {};
        if (::stat(m_Target.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
            Fail(KEL_ERR_OPEN, "\"{0}\" is not a regular file.", name);
        std::string document;
        std::tie(m_Folder, document) = SplitPath(m_Target);
        RemoveStaleTemporaries(m_Target);
        const OpenFolder folder(m_Folder);
        std::string temporary;
        m_Lock.fd =
            folder.fd < 0 ? -1 : kelplatform::CreateLockedTemporary(folder.fd, TemporaryPrefix(document), temporary);
        if (m_Lock.fd < 0)
            Fail(errno == EACCES || errno == EPERM ? KEL_ERR_ACCESS : KEL_ERR_CREAT,
                 "Cannot create a temporary file beside \"{0}\": {1}.", m_Target, std::strerror(errno));
        m_Temporary.name = m_Folder + "/" + temporary;
        // The stream closes its own duplicate; the lock stays with m_Lock until the rename.
        const int fd = ::fcntl(m_Lock.fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            Fail(KEL_ERR_CREAT, "Cannot open the temporary file beside \"{0}\": {1}.", m_Target, std::strerror(errno));
        m_Stream = std::make_unique<FileStream>(fd, m_Temporary.name);
        const std::string& pattern = m_Temporary.name;
        struct stat made {};
        if (::fstat(fd, &made) != 0 || (made.st_dev == target.st_dev && made.st_ino == target.st_ino))
            Fail(KEL_ERR_SAMEDEVICE, "The temporary file of \"{0}\" is the document itself.", m_Target);
        if (::fchmod(fd, target.st_mode & 07777) != 0)
            Fail(KEL_ERR_ACCESS, "Cannot give \"{0}\" the document's permissions: {1}.", pattern, std::strerror(errno));
    }
    Stream& Output() override { return *m_Stream; }
    const std::string& TemporaryName() const override { return m_Temporary.name; }

    void Finish() override {
        CheckStreamResult(m_Stream->Flush(), *m_Stream);
        CheckStreamResult(m_Stream->Close(), *m_Stream);
    }

    void Commit() override {
        if (::rename(m_Temporary.name.c_str(), m_Target.c_str()) != 0)
            Fail(errno == EACCES || errno == EPERM ? KEL_ERR_ACCESS : KEL_ERR_WRITE,
                 "Cannot put the new document in the place of \"{0}\": {1}.", m_Target, std::strerror(errno));
        m_Temporary.name.clear();
        // The rename is durable once the folder is.
        const int folder = ::open(m_Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool flushed = folder >= 0 && ::fsync(folder) == 0;
        if (folder >= 0) ::close(folder);
        if (!flushed)
            Fail(KEL_ERR_WRITE, "The folder of \"{0}\" cannot be flushed: {1}.", m_Target, std::strerror(errno));
    }

private:
    std::string m_Target;
    std::string m_Folder;
    TemporaryLock m_Lock;       // released after the file is renamed or unlinked
    TemporaryFile m_Temporary;  // unlinked after the stream is closed
    std::unique_ptr<Stream> m_Stream;
};

class CallerReplacement final : public Replacement {
public:
    CallerReplacement(const std::string& name, uint32_t fileType, const KelIOStruct& io) : m_IO(io), m_Target(name) {
        if (io.rename == nullptr)
            Fail(KEL_ERR_NOFUNC, "The caller's I/O has no rename: the document cannot be replaced safely.");
        for (int attempt = 0; attempt < 16 && !m_Stream; ++attempt) {
            const std::string candidate = name + TemporarySuffix();
            const std::u16string candidate16 = Utf8ToUtf16(candidate);
            const auto created = CallCaller(io.create, io.user, candidate16.c_str(), fileType, 0, 0,
                                            KEL_IF_OPEN_READWRITE | KEL_IO_CREATE_EXCLUSIVE);
            if (!created)
                Fail(KEL_ERR_CREAT,
                     "The caller's I/O threw an exception when asked to create a temporary file beside "
                     "\"{0}\".",
                     name);
            const int32_t hand = *created;
            if (hand == KEL_ERR_EXISTS) continue;
            if (hand <= 0)
                Fail(hand < 0 ? hand : KEL_ERR_CREAT,
                     "The caller's I/O could not create a temporary file beside \"{0}\" (it answered {1}).", name,
                     hand);
            m_Temporary = candidate;
            m_Stream = std::make_unique<CallerStream>(io, hand);
        }
        if (!m_Stream) Fail(KEL_ERR_EXISTS, "Every temporary name beside \"{0}\" is taken.", name);
    }
    ~CallerReplacement() override {
        m_Stream.reset();
        if (!m_Temporary.empty() && m_IO.unlink != nullptr) {
            const std::u16string name16 = Utf8ToUtf16(m_Temporary);
            // Nothing more can be done about a temporary file that stays, whatever the unlink answers.
            static_cast<void>(CallCaller(m_IO.unlink, m_IO.user, name16.c_str(), int16_t{0}));
        }
    }

    Stream& Output() override { return *m_Stream; }
    const std::string& TemporaryName() const override { return m_Temporary; }

    void Finish() override {
        CheckStreamResult(m_Stream->Flush(), *m_Stream);
        CheckStreamResult(m_Stream->Close(), *m_Stream);
    }

    void Commit() override {
        const std::u16string from = Utf8ToUtf16(m_Temporary), to = Utf8ToUtf16(m_Target);
        const auto renamed = CallCaller(m_IO.rename, m_IO.user, from.c_str(), to.c_str());
        if (!renamed)
            Fail(KEL_ERR_WRITE,
                 "The caller's I/O threw an exception when asked to put the new document in the place of \"{0}\".",
                 m_Target);
        const int32_t result = *renamed;
        if (result != 0)
            Fail(result < 0 ? result : KEL_ERR_WRITE,
                 "The caller's I/O could not put the new document in the place of \"{0}\" (it answered {1}).", m_Target,
                 result);
        m_Temporary.clear();
    }

private:
    KelIOStruct m_IO;
    std::string m_Target;
    std::string m_Temporary;
    std::unique_ptr<Stream> m_Stream;
};

}  // namespace

std::unique_ptr<Replacement> BeginReplacement(const std::string& name, uint32_t fileType, const KelIOStruct* io) {
    if (io != nullptr) return std::make_unique<CallerReplacement>(name, fileType, *io);
    return std::make_unique<FileReplacement>(name);
}

}  // namespace keltiff
