#include "OutputFile.h"

#include "Tool.h"
#include "core/ReplacingFile.h"

#include <fmt/format.h>

#include <cctype>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace Kelvane::Tools {

namespace fs = std::filesystem;

void CheckOutputFile(const fs::path& file, const std::string& named, bool overwrite) {
    std::error_code error;
    if (fs::exists(file, error) && !overwrite)
        throw std::runtime_error(fmt::format("{0}: exists already; --overwrite replaces it", named));
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, error))
        throw std::runtime_error(fs::exists(folder, error)
                                     ? fmt::format("{0}: {1} is no folder", named, folder.string())
                                     : fmt::format("{0}: the folder {1} does not exist", named, folder.string()));
    try {
        // Made and removed again: what the system says about a file there is said before anything is done.
        const ReplacingFile probe(file);
    } catch (const std::system_error& e) {
        throw std::runtime_error(fmt::format("{0}: cannot be written: {1}", named, e.code().message()));
    }
}

void WriteWhole(const fs::path& target, const std::function<void(const fs::path&)>& write) {
    // The process id keeps two runs that write the same result from sharing a temporary file.
    const fs::path temporary =
        target.parent_path() / fmt::format(".{0}.{1}.part", target.filename().string(), ::getpid());
    const auto removeTemporary = [&] {
        std::error_code ignored;
        static_cast<void>(fs::remove(temporary, ignored));  // the failure raised is the one that counts
    };
    try {
        write(temporary);
        fs::rename(temporary, target);
    } catch (const std::system_error& e) {
        removeTemporary();
        // The temporary file is the tool's own business: the message names the user's file.
        throw std::runtime_error(fmt::format("cannot write {0}: {1}", target.string(), e.code().message()));
    } catch (...) {
        removeTemporary();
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
