// File access supplied by a caller, in place of the file system, for the documents of the
// image-file library.
//
// The file objects are the implementation's own (any type inside the KelObject, for example a
// std::shared_ptr to its stream); an empty KelObject means "no file". The library calls these
// operations on the thread that works on the document, one document operation at a time; an
// implementation shared by several documents must synchronise itself. Failures are reported by the
// results below; an exception thrown from an operation is taken as a failure of that operation.
#pragma once

#include "core/CoreApi.h"

#include "core/ImageFileEnums.h"
#include "core/KelObject.h"

#include <cstdint>
#include <span>
#include <string>

namespace Kelvane {

// The answer of an operation that an implementation may leave out.
enum class KelIOResult : int32_t {
    Done = 0,
    Failed = 1,
    NotSupported = 2,
};

class KELCORE_API IReplaceableIO {
public:
    virtual ~IReplaceableIO();

    // Creates the file (empty) for writing; the file object, or an empty KelObject when it cannot.
    virtual KelObject Create(const std::string& fileName, KelFileType fileType) = 0;
    // Opens an existing file; the file object, or an empty KelObject when it cannot.
    virtual KelObject Open(const std::string& fileName, KelFileType fileType, KelFileAccess access,
                           KelFileShare share) = 0;
    // Closes a file object; true on success. The object is not used again either way.
    virtual bool Close(const KelObject& file) = 0;
    // Writes all of `data` at the current position; true when all of it was written.
    virtual bool Write(const KelObject& file, std::span<const uint8_t> data) = 0;
    // Reads at most buffer.size() bytes from the current position into `buffer`; the number of
    // bytes delivered (0 at the end of the file), or a negative number on failure.
    virtual int32_t Read(const KelObject& file, std::span<uint8_t> buffer) = 0;
    // Moves the current position; the new position counted from the beginning, or a negative
    // number on failure. Positions are 64-bit, so files past 2 GiB work. The library passes the
    // answer on as it stands.
    virtual int64_t Seek(const KelObject& file, int64_t offset, SeekOrigin origin) = 0;
    // Deletes the file; true on success.
    virtual bool Unlink(const std::string& fileName) = 0;

    // Page delete and move rewrite the document into a new file beside it and put that file in
    // its place; without these two they are refused (and the document stays as it was).
    // Puts the file `from` in the place of `to` in one step: at every moment `to` names the old
    // file or the new one, never a part of either. `from` no longer exists afterwards.
    virtual KelIOResult Rename(const std::string& from, const std::string& to);
    // Makes what was written to the open file durable (it is renamed over the document next).
    virtual KelIOResult Flush(const KelObject& file);

protected:
    IReplaceableIO() = default;
    IReplaceableIO(const IReplaceableIO&) = default;
    IReplaceableIO& operator=(const IReplaceableIO&) = default;
};

}  // namespace Kelvane
