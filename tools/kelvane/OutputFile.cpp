#include "OutputFile.h"

#include "Tool.h"

#include <fmt/format.h>

#include <cctype>

#include <unistd.h>

namespace Kelvane::Tools {

namespace fs = std::filesystem;

void WriteWhole(const fs::path& target, const std::function<void(const fs::path&)>& write) {
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    // The process id keeps two runs that write the same result from sharing a temporary file.
    const fs::path temporary =
        target.parent_path() / fmt::format(".{0}.{1}.part", target.filename().string(), ::getpid());
    try {
        write(temporary);
        fs::rename(temporary, target);
    } catch (...) {
        std::error_code ignored;
        static_cast<void>(fs::remove(temporary, ignored));  // the failure raised is the one that counts
        throw;
    }
}

void CheckPngName(const std::string& output, const char* option) {
    std::string suffix = fs::path(output).extension().string();
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (suffix != ".png")
        throw UsageError(fmt::format("{0} {1}: the page is written as PNG: a name ending in .png", option, output));
}

}  // namespace Kelvane::Tools
