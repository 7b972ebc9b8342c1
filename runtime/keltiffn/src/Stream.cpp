#include "Stream.h"

#include "Errors.h"
#include "Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace keltiff {

int64_t Stream::Size() noexcept
{
    const int64_t here = Seek(0, SEEK_CUR);
    if (here < 0) return -1;
    const int64_t end = Seek(0, SEEK_END);
    if (Seek(here, SEEK_SET) != here) return -1;
    return end;
}

void Stream::ClearError() noexcept
{
    m_ErrorCode = 0;
    m_ErrorText.clear();
    m_ReachedEnd = false;
}

void Stream::SetError(int32_t code, std::string text) noexcept
{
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

    int64_t Read(void* buffer, int64_t size) noexcept override
    {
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

    bool Write(const void* buffer, int64_t size) noexcept override
    {
        int64_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(m_Fd, static_cast<const char*>(buffer) + done, static_cast<size_t>(size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Failed(errno == ENOSPC ? KEL_ERR_DISKFULL : KEL_ERR_WRITE, "write") == 0;
            done += n;
        }
        return true;
    }

    int64_t Seek(int64_t offset, int origin) noexcept override
    {
        const off_t at = ::lseek(m_Fd, static_cast<off_t>(offset), origin);
        return at < 0 ? Failed(KEL_ERR_SEEK, "seek in") : static_cast<int64_t>(at);
    }

    bool Close() noexcept override
    {
        if (m_Fd < 0) return true;
        const int fd = std::exchange(m_Fd, -1);
        if (::close(fd) != 0) return Failed(KEL_ERR_CLOSE, "close") == 0;
        return true;
    }

private:
    int64_t Failed(int32_t code, const char* what) noexcept
    {
        SetError(code, fmt::format("Cannot {0} \"{1}\": {2}.", what, m_Name, std::strerror(errno)));
        return -1;
    }

    int m_Fd;
    std::string m_Name;
};

// A caller's file access. The table's counts are int32: larger requests are split.
class CallerStream final : public Stream {
public:
    CallerStream(const KelIOStruct& io, int32_t hand) : m_IO(io), m_Hand(hand) {}
    ~CallerStream() override { Close(); }

    int64_t Read(void* buffer, int64_t size) noexcept override
    {
        int64_t done = 0;
        while (done < size) {
            const int32_t want = static_cast<int32_t>(std::min<int64_t>(size - done, kChunk));
            const int32_t n = m_IO.read(m_IO.user, m_Hand, static_cast<char*>(buffer) + done, want);
            if (n < 0 || n > want) return Failed(n < 0 ? n : KEL_ERR_READ, "read", n);
            if (n == 0) {
                SetReachedEnd();
                break;
            }
            done += n;
        }
        return done;
    }

    bool Write(const void* buffer, int64_t size) noexcept override
    {
        int64_t done = 0;
        while (done < size) {
            const int32_t count = static_cast<int32_t>(std::min<int64_t>(size - done, kChunk));
            const int32_t result = m_IO.write(m_IO.user, m_Hand, static_cast<const char*>(buffer) + done, count);
            if (result != 0) return Failed(result < 0 ? result : KEL_ERR_WRITE, "write", result) == 0;
            done += count;
        }
        return true;
    }

    int64_t Seek(int64_t offset, int origin) noexcept override
    {
        const int64_t at = m_IO.seek(m_IO.user, m_Hand, offset, origin);
        if (at < 0) return Failed(at >= std::numeric_limits<int32_t>::min() ? static_cast<int32_t>(at) : KEL_ERR_SEEK,
                                  "seek in", at);
        return at;
    }

    bool Close() noexcept override
    {
        if (m_Hand == 0) return true;
        const int32_t result = m_IO.close(m_IO.user, std::exchange(m_Hand, 0));
        if (result != 0) return Failed(result < 0 ? result : KEL_ERR_CLOSE, "close", result) == 0;
        return true;
    }

private:
    static constexpr int64_t kChunk = int64_t{1} << 30;

    int64_t Failed(int32_t code, const char* what, int64_t answer) noexcept
    {
        SetError(code, fmt::format("The caller's I/O could not {0} the file (it answered {1}).", what, answer));
        return -1;
    }

    KelIOStruct m_IO;
    int32_t m_Hand;
};

std::unique_ptr<Stream> OpenFile(const std::string& name, OpenKind kind)
{
    const int flags = kind == OpenKind::Read     ? O_RDONLY
                      : kind == OpenKind::Create ? O_RDWR | O_CREAT | O_TRUNC
                                                 : O_RDWR | O_CREAT;
    const int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        const int32_t code = error == ENOENT                 ? KEL_ERR_NOTFOUND
                             : error == EACCES || error == EPERM ? KEL_ERR_ACCESS
                             : kind == OpenKind::Read         ? KEL_ERR_OPEN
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

std::unique_ptr<Stream> OpenThroughCaller(const std::string& name, OpenKind kind, int32_t attributes,
                                          uint32_t fileType, const KelIOStruct& io)
{
    const std::u16string name16 = Utf8ToUtf16(name);
    const int32_t access = attributes & 0xFF;
    int32_t hand = 0;
    if (kind != OpenKind::Create) hand = io.open(io.user, name16.c_str(), fileType, 0, 0, access);
    if (kind == OpenKind::Read && hand <= 0)
        Fail(hand < 0 ? hand : KEL_ERR_OPEN, "The caller's I/O could not open \"{0}\" (it answered {1}).", name, hand);
    if (hand <= 0) {
        hand = io.create(io.user, name16.c_str(), fileType, 0, 0, access);
        if (hand <= 0)
            Fail(hand < 0 ? hand : KEL_ERR_CREAT, "The caller's I/O could not create \"{0}\" (it answered {1}).", name,
                 hand);
    }
    return std::make_unique<CallerStream>(io, hand);
}

}  // namespace

std::unique_ptr<Stream> OpenStream(const std::string& name, OpenKind kind, int32_t attributes, uint32_t fileType,
                                   const KelIOStruct* io)
{
    return io != nullptr ? OpenThroughCaller(name, kind, attributes, fileType, *io) : OpenFile(name, kind);
}

}  // namespace keltiff
