// A document's file: a plain file by name or a caller's I/O table. Positions are 64-bit. A failing
// call keeps its code and text, so the format driver's error (libtiff's "Read error") can be
// reported as what really happened (the caller's KEL_ERR_READ, the end of the file).
#pragma once

#include <keltiffn/keltiffn.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace keltiff {

class Stream {
public:
    virtual ~Stream() = default;
    // Reads up to `size` bytes; answers the bytes read (fewer only at the end), or -1.
    virtual int64_t Read(void* buffer, int64_t size) noexcept = 0;
    // Writes all `size` bytes, or answers false.
    virtual bool Write(const void* buffer, int64_t size) noexcept = 0;
    // The new position, or -1. origin: 0 begin, 1 current, 2 end.
    virtual int64_t Seek(int64_t offset, int origin) noexcept = 0;
    // Makes the written bytes durable; answers false when that failed.
    virtual bool Flush() noexcept = 0;
    // Closes once; answers false when closing failed.
    virtual bool Close() noexcept = 0;

    // The size, by a seek to the end and back.
    int64_t Size() noexcept;

    // Which file of the system this is (device and inode), for plain files; none for a caller's.
    struct Identity {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator<(const Identity& other) const noexcept {
            return device != other.device ? device < other.device : inode < other.inode;
        }
    };
    virtual std::optional<Identity> FileIdentity() const noexcept { return std::nullopt; }

    int32_t ErrorCode() const noexcept { return m_ErrorCode; }
    const std::string& ErrorText() const noexcept { return m_ErrorText; }
    bool ReachedEnd() const noexcept { return m_ReachedEnd; }
    void ClearError() noexcept;

protected:
    void SetError(int32_t code, std::string text) noexcept;
    void SetReachedEnd() noexcept { m_ReachedEnd = true; }

private:
    int32_t m_ErrorCode = 0;
    std::string m_ErrorText;
    bool m_ReachedEnd = false;
};

enum class OpenKind { Read, Create, Append };

// Opens `name` as a plain file, or through `io` when it is not null. Throws KelError.
std::unique_ptr<Stream> OpenStream(const std::string& name, OpenKind kind, int32_t attributes, uint32_t fileType,
                                   const KelIOStruct* io);

// A new file beside a document that takes the document's place at Commit: created exclusively
// under a temporary name (plain files: in the folder of the file a symbolic link names, with the
// document's permissions, locked until it is renamed or removed, so that the next edit or
// writable open can remove what a killed edit left); written through Output, flushed and closed by Finish, read back by
// the caller under TemporaryName, then renamed over the document (plain files: the folder flushed as well). Destroyed
// before Commit, it unlinks the temporary file. Throws KelError.
class Replacement {
public:
    virtual ~Replacement() = default;
    virtual Stream& Output() = 0;
    virtual void Finish() = 0;
    virtual const std::string& TemporaryName() const = 0;
    virtual void Commit() = 0;
};

std::unique_ptr<Replacement> BeginReplacement(const std::string& name, uint32_t fileType, const KelIOStruct* io);

}  // namespace keltiff
