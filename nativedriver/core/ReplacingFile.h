// A file that replaces its target only once it has been written in full.
//
// The content is written to a temporary file beside the target (same folder, so the rename cannot
// cross file systems), created exclusively and with the permissions any new file gets (0666 less the
// umask). Commit() flushes it to disk and renames it over the target: readers of the target see the
// old file or the complete new one, never a torn one. An object destroyed without a successful
// Commit() removes its temporary file and leaves the target as it was.
//
// Errors raise OperatingSystemError with the system's error number and a text naming the target.
// Not synchronised: one thread uses an object at a time.
#pragma once

#include "core/CoreApi.h"

#include <cstdio>
#include <filesystem>

namespace Kelvane {

class KELCORE_API ReplacingFile {
public:
    // Creates the temporary file. Throws ArgumentError for a path without a file name.
    explicit ReplacingFile(std::filesystem::path target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // The stream to write the content to; owned by this object, valid until Commit().
    std::FILE* Stream() const noexcept { return m_Stream; }
    const std::filesystem::path& Target() const noexcept { return m_Target; }

    // Flushes, syncs and closes the temporary file and renames it over the target. On failure the
    // temporary file is removed (at the latest by the destructor) and the target is unchanged.
    void Commit();

private:
    [[noreturn]] void Fail(int errorNumber, const char* what) const;

    std::filesystem::path m_Target;
    std::filesystem::path m_Temporary;
    std::FILE* m_Stream = nullptr;
    bool m_Committed = false;
};

}  // namespace Kelvane
