#include "core/ReplacingFile.h"

#include "core/Exceptions.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace Kelvane {

namespace {

// Names are unique within the process by the counter and across processes by the process id;
// O_EXCL settles any clash with a file left behind by a process that died.
std::filesystem::path TemporaryNameBeside(const std::filesystem::path& target) {
    static std::atomic<uint64_t> counter{0};
    const std::string name = fmt::format(".{0}.tmp-{1}-{2}", target.filename().string(), ::getpid(),
                                         counter.fetch_add(1, std::memory_order_relaxed));
    return target.parent_path() / name;
}

}  // namespace

ReplacingFile::ReplacingFile(std::filesystem::path target) : m_Target(std::move(target)) {
    if (!m_Target.has_filename()) throw ArgumentError(fmt::format("path: \"{0}\" names no file", m_Target.string()));

    constexpr int kAttempts = 16;
    int fd = -1;
    for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
        m_Temporary = TemporaryNameBeside(m_Target);
        fd = ::open(m_Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) Fail(errno, "Cannot create a temporary file beside");

    m_Stream = ::fdopen(fd, "wb");
    if (m_Stream == nullptr) {
        const int error = errno;
        static_cast<void>(::close(fd));  // nothing was written; the file is removed below
        static_cast<void>(::unlink(m_Temporary.c_str()));
        Fail(error, "Cannot open a stream on the temporary file of");
    }
}

ReplacingFile::~ReplacingFile() {
    if (m_Stream != nullptr) static_cast<void>(std::fclose(m_Stream));  // abandoned: failures do not matter
    if (!m_Committed) static_cast<void>(::unlink(m_Temporary.c_str()));
}

void ReplacingFile::Commit() {
    if (m_Committed || m_Stream == nullptr) throw InvalidOperationError("the file has been committed already");
    // The data must be on disk before the rename makes it the target, or a crash could leave an
    // empty or partial target behind.
    if (std::fflush(m_Stream) != 0) Fail(errno, "Cannot write");
    if (::fsync(::fileno(m_Stream)) != 0) Fail(errno, "Cannot flush to disk");
    std::FILE* stream = std::exchange(m_Stream, nullptr);
    if (std::fclose(stream) != 0) Fail(errno, "Cannot close the temporary file of");
    if (std::rename(m_Temporary.c_str(), m_Target.c_str()) != 0) Fail(errno, "Cannot replace");
    m_Committed = true;
}

void ReplacingFile::Fail(int errorNumber, const char* what) const {
    throw OperatingSystemError(errorNumber, fmt::format("{0} \"{1}\"", what, m_Target.string()));
}

}  // namespace Kelvane
