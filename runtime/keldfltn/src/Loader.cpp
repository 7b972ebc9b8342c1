#include "Loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "DriverDirSetting.h"
#include "ErrorTexts.h"
#include <kelsdk/keldrv_module.h>
#include <kelsdk/module_resources.h>
#include <kelplatform/ModuleFileName.h>
#include <kelplatform/ModuleResources.h>

namespace keldflt {
namespace {

// The record of ABI 1.0 ends with `level`; newer minor versions may only append fields.
constexpr uint32_t kRecordSizeV1 = offsetof(KelDriverModule, level) + sizeof(int32_t);

// Names are shown in details, but a refused one may be anything, even an unterminated buffer:
// show no more of it than the name check read (one byte past the longest name).
constexpr size_t kShownNameMax = KEL_DRIVER_NAME_MAX + 1;

struct LoadFailure {
    int32_t number;  // error number of the failure's code
    std::string detail;
};
thread_local std::optional<LoadFailure> t_LastLoadFailure;

int32_t Fail(int32_t code, std::string detail) {
    RecordLoadFailure(code, std::move(detail));
    return code;
}

bool IsNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string Shown(const char* text) { return std::string(text, strnlen(text, kShownNameMax)); }

class UniqueFd {
public:
    explicit UniqueFd(int fd) noexcept : m_Fd(fd) {}
    ~UniqueFd() { Reset(-1); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    bool Valid() const noexcept { return m_Fd >= 0; }
    int Get() const noexcept { return m_Fd; }
    // Hands the descriptor over to a new owner.
    int Release() noexcept { return std::exchange(m_Fd, -1); }
    // Takes `fd` over, closing the descriptor held so far.
    void Reset(int fd) noexcept {
        if (m_Fd >= 0) static_cast<void>(::close(m_Fd));  // read-only: nothing to lose on close
        m_Fd = fd;
    }

private:
    int m_Fd;
};

// The module files that are loaded, each by one ModuleHandle that every load of the file shares.
struct LoadedFiles {
    std::mutex lock;
    std::condition_variable left;  // a handle left the table
    std::map<FileId, std::weak_ptr<ModuleHandle>> handles;
};

LoadedFiles& TheLoadedFiles() {
    static auto* files = new LoadedFiles;  // never destroyed: modules may be closed during exit
    return *files;
}

int32_t FailOpen(const std::string& path, int error) {
    const int32_t code = error == ENOENT || error == ENOTDIR ? KEL_ERR_NOTFOUND : KEL_ERR_CANT_LOAD_DRIVER;
    return Fail(code, fmt::format("{0}: {1}", path, std::strerror(error)));
}

// Anybody who can write to the driver folder could put a file there or swap one. A folder that
// every user may write to is safe only when it is root's and sticky (like /tmp): then nobody can
// remove or rename a file that is not theirs, and the file check refuses the files of others.
int32_t CheckFolder(int folder, const std::string& path) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) return FailOpen(path, errno);
    if ((info.st_mode & S_IWOTH) != 0 && !(info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0))
        return Fail(KEL_ERR_UNSAFE_DRIVER, path + ": a folder that other users can write to");
    return 0;
}

// Judged on the open file itself, not on its path, so that nobody can swap the file between the
// check and the load.
int32_t CheckFile(int fd, const std::string& path, struct stat& info) {
    if (::fstat(fd, &info) != 0) return FailOpen(path, errno);
    if (!S_ISREG(info.st_mode)) return Fail(KEL_ERR_UNSAFE_DRIVER, path + ": not a regular file");
    if ((info.st_mode & S_IWOTH) != 0) return Fail(KEL_ERR_UNSAFE_DRIVER, path + ": writable by other users");
    if (info.st_uid != 0 && info.st_uid != geteuid())
        return Fail(KEL_ERR_UNSAFE_DRIVER,
                    fmt::format("{0}: owned by user {1}, neither root nor the current user", path, info.st_uid));
    return 0;
}

// Library constructors run inside dlopen, so the file must be fit to load and carry its record
// function before the loader sees it: a cut file kills the process inside the loader, and a record
// that is data would be called.
int32_t CheckContents(int fd, const std::string& file) {
    const auto error = kelplatform::CheckModuleFile(fd, KEL_DRIVER_MODULE_SYMBOL);
    if (!error) return 0;
    switch (*error) {
        case kelplatform::ModuleFileError::NoSymbol:
            return Fail(KEL_ERR_EXEHDR_BAD,
                        fmt::format("{0}: no module record (symbol {1})", file, KEL_DRIVER_MODULE_SYMBOL));
        case kelplatform::ModuleFileError::NotAFunction:
            return Fail(KEL_ERR_EXEHDR_BAD, fmt::format("{0}: the module record symbol {1} is not a function", file,
                                                        KEL_DRIVER_MODULE_SYMBOL));
        default: return Fail(KEL_ERR_CANT_LOAD_DRIVER, fmt::format("{0}: {1}", file, kelplatform::Describe(*error)));
    }
}

bool IsLoadedName(const std::string& name) {
    const auto matches = [](dl_phdr_info* info, size_t, void* wanted) noexcept -> int {
        return info->dlpi_name != nullptr && *static_cast<const std::string*>(wanted) == info->dlpi_name ? 1 : 0;
    };
    return dl_iterate_phdr(matches, const_cast<std::string*>(&name)) != 0;
}

// The name that the loader opens the checked file by: the descriptor's own entry in /proc. The
// loader hands out a module whose name it knows already without opening anything. This library
// keeps the descriptors of its modules open, but other code of the process may have loaded a
// module by a /proc name whose descriptor number has been reused since: such a name gets another
// slash, which names the same file.
std::string LoaderPath(int fd) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    while (IsLoadedName(path)) path.insert(path.rfind('/'), "/");
    return path;
}

// The size, ABI version and name of a module record, wherever they were read from.
struct RecordNumbers {
    uint32_t size = 0;
    uint16_t abiMajor = 0;
    uint16_t abiMinor = 0;
    std::string name;

    bool operator==(const RecordNumbers&) const = default;
};

// The checks that the record in the file's resources and the record the module answers both pass.
int32_t CheckRecordNumbers(const RecordNumbers& record, const char* name, const std::string& file) {
    if (record.size < kRecordSizeV1)
        return Fail(KEL_ERR_EXEHDR_BAD, fmt::format("{0}: module record of {1} bytes, at least {2} expected", file,
                                                    record.size, kRecordSizeV1));
    if (record.abiMajor != KEL_DRIVER_ABI_MAJOR)
        return Fail(KEL_ERR_VERSION, fmt::format("{0}: ABI major {1}, library supports {2}", file, record.abiMajor,
                                                 KEL_DRIVER_ABI_MAJOR));
    if (record.abiMinor > KEL_DRIVER_ABI_MINOR)
        return Fail(KEL_ERR_VERSION128, fmt::format("{0}: ABI {1}.{2}, library supports up to {1}.{3}", file,
                                                    record.abiMajor, record.abiMinor, KEL_DRIVER_ABI_MINOR));
    if (record.name != name)
        return Fail(KEL_ERR_NAME, fmt::format("{0}: module record names driver \"{1}\"", file, record.name));
    return 0;
}

// Judges the module record that the file's resource section carries, read through the descriptor
// that will be loaded: a module built for another ABI or under another name, or without the record,
// is refused before the dynamic loader runs any of its code. Fills `numbers` with what the record
// function must answer after the load.
int32_t CheckFileRecord(int fd, const char* name, const std::string& file, RecordNumbers& numbers) {
    const auto read = kelplatform::ReadModuleResources(fd);
    if (const auto* error = std::get_if<kelplatform::ModuleResourcesError>(&read)) {
        const bool unreadable = *error == kelplatform::ModuleResourcesError::CannotOpen;
        return Fail(unreadable ? KEL_ERR_CANT_LOAD_DRIVER : KEL_ERR_EXEHDR_BAD,
                    fmt::format("{0}: {1}", file, kelplatform::Describe(*error)));
    }
    const auto& driver = std::get<kelplatform::ModuleResources>(read).driver;
    if (!driver)
        return Fail(KEL_ERR_EXEHDR_BAD,
                    fmt::format("{0}: its resource record carries no module record (section {1}, format {2} expected)",
                                file, KEL_MODULE_RESOURCES_SECTION, KEL_MODULE_RESOURCES_FORMAT));
    // Cut as a name the record function answers is (Shown): no longer name is ever loaded.
    numbers = {driver->recordSize, driver->abiMajor, driver->abiMinor, driver->name.substr(0, kShownNameMax)};
    return CheckRecordNumbers(numbers, name, file);
}

std::string Describe(const RecordNumbers& record) {
    return fmt::format("ABI {0}.{1}, {2} bytes, driver \"{3}\"", record.abiMajor, record.abiMinor, record.size,
                       record.name);
}

// Judges the record that the loaded module's record function answers: the same checks, and the
// same values as the file's resources carry (a module whose two records disagree was not built
// from one declaration, and what it says cannot be trusted).
int32_t CheckRecord(const KelDriverModule* record, const char* name, const std::string& file,
                    const RecordNumbers& inFile) {
    if (record == nullptr) return Fail(KEL_ERR_EXEHDR_BAD, file + ": the module gives no record");
    const RecordNumbers answered{record->struct_size, record->abi_major, record->abi_minor,
                                 record->name == nullptr ? std::string() : Shown(record->name)};
    if (const int32_t code = CheckRecordNumbers(answered, name, file); code < 0) return code;
    if (answered != inFile)
        return Fail(KEL_ERR_EXEHDR_BAD, fmt::format("{0}: its module record ({1}) differs from the one in its "
                                                    "resource record ({2})",
                                                    file, Describe(answered), Describe(inFile)));
    if (record->entry == nullptr) return Fail(KEL_ERR_EXEHDR_BAD, file + ": module record has no entry");
    return 0;
}

}  // namespace

ModuleHandle::ModuleHandle(int fd, FileId file, std::string name) noexcept
    : m_Fd(fd), m_File(file), m_Name(std::move(name)), m_Handle(dlopen(m_Name.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

ModuleHandle::~ModuleHandle() {
    LoadedFiles& loaded = TheLoadedFiles();
    std::unique_lock<std::mutex> lock;
    if (m_Shared) lock = std::unique_lock(loaded.lock);
    bool keepName = false;
    if (m_Handle != nullptr) {
        // A failed close leaves the module mapped; there is nothing better to do about it here.
        static_cast<void>(dlclose(m_Handle));
        // The loader keeps some modules mapped for good (one that binds a unique symbol, for
        // example), under the name they were loaded by: then the descriptor stays open as long as
        // the process runs, lest that name come to mean another file.
        if (void* still = dlopen(m_Name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            keepName = true;
            static_cast<void>(dlclose(still));
        }
    }
    if (!keepName) static_cast<void>(::close(m_Fd));  // read-only: nothing to lose on close
    if (m_Shared) {
        loaded.handles.erase(m_File);
        loaded.left.notify_all();
    }
}

bool IsPlainDriverName(const char* name) noexcept {
    if (name == nullptr) return false;
    const size_t length = strnlen(name, KEL_DRIVER_NAME_MAX + 1);
    return length > 0 && length <= KEL_DRIVER_NAME_MAX && std::all_of(name, name + length, IsNameCharacter);
}

std::optional<std::string> DriverDirectory() {
    if (auto own = OwnDriverDirectory()) return std::move(*own);
    if (const char* configured = std::getenv("KELVANE_DRIVER_DIR"); configured != nullptr && *configured != '\0')
        return std::string(configured);
    const auto library = kelplatform::ModuleFileNameOfAddress(reinterpret_cast<const void*>(&DriverDirectory));
    if (!library) return std::nullopt;
    return (std::filesystem::path(*library).parent_path() / KELVANE_DRIVER_DIR_NAME).string();
}

std::vector<std::string> DriverFolders(const std::string& searchPath) {
    std::vector<std::string> folders;
    size_t start = 0;
    while (start <= searchPath.size()) {
        const size_t end = std::min(searchPath.find(':', start), searchPath.size());
        if (end > start) folders.push_back(searchPath.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

namespace {

// Opens the module `file` of driver `name` in `folder` when the folder holds it: 0, the open file
// and the numbers of its module record, KEL_ERR_NOTFOUND when the folder or the file does not exist,
// another negative code when the folder, the file or the record in the file is not fit to load.
int32_t OpenInFolder(const std::string& folder, const std::string& file, const char* name, UniqueFd& opened,
                     struct stat& info, RecordNumbers& numbers) {
    const std::string path = folder + "/" + file;
    const UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.Valid()) return FailOpen(folder, errno);
    if (const int32_t code = CheckFolder(directory.Get(), folder); code < 0) return code;
    // O_NONBLOCK: a FIFO put there must not block the open; it is refused as no regular file.
    UniqueFd fd(::openat(directory.Get(), file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) return FailOpen(path, errno);
    if (const int32_t code = CheckFile(fd.Get(), path, info); code < 0) return code;
    if (const int32_t code = CheckContents(fd.Get(), file); code < 0) return code;
    if (const int32_t code = CheckFileRecord(fd.Get(), name, file, numbers); code < 0) return code;
    opened.Reset(fd.Release());
    return 0;
}

}  // namespace

int32_t OpenDriverModule(const char* name, OpenedModule& opened) {
    if (!IsPlainDriverName(name))
        return Fail(KEL_ERR_IMPROPER_PATH, name == nullptr
                                               ? std::string("no driver name")
                                               : fmt::format("\"{0}\" is not a plain driver name", Shown(name)));
    const auto searchPath = DriverDirectory();
    if (!searchPath) return Fail(KEL_ERR_NOTFOUND, "the file of the driver-chain library is unknown");
    const std::vector<std::string> folders = DriverFolders(*searchPath);
    if (folders.empty())
        return Fail(KEL_ERR_NOTFOUND, fmt::format("the driver path \"{0}\" names no folder", *searchPath));
    // A relative folder would name other files in every working directory.
    for (const std::string& folder : folders) {
        if (folder.front() != '/')
            return Fail(KEL_ERR_IMPROPER_PATH,
                        fmt::format("the driver directory \"{0}\" is not an absolute path", folder));
    }
    const std::string file = std::string(KEL_DRIVER_FILE_PREFIX) + name + KEL_DRIVER_FILE_SUFFIX;
    // The first folder that holds the file wins; an unsafe folder or file ends the search, so that a
    // fault of the setting is shown rather than passed over. Each file is opened once, checked
    // through its descriptor and loaded through it.
    UniqueFd fd(-1);
    struct stat info {};
    RecordNumbers inFile;
    std::string path;
    for (const std::string& folder : folders) {
        const int32_t code = OpenInFolder(folder, file, name, fd, info, inFile);
        if (code == KEL_ERR_NOTFOUND) continue;
        if (code < 0) return code;
        path = folder + "/" + file;
        break;
    }
    if (!fd.Valid()) {
        if (folders.size() == 1) return KEL_ERR_NOTFOUND;  // the detail of the one folder stands
        return Fail(KEL_ERR_NOTFOUND, fmt::format("{0}: in none of the folders {1}", file, *searchPath));
    }

    // From here on, leaving early closes the module again.
    std::shared_ptr<ModuleHandle> module;
    {
        LoadedFiles& loaded = TheLoadedFiles();
        std::unique_lock lock(loaded.lock);
        const FileId id{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
        for (auto found = loaded.handles.find(id); found != loaded.handles.end(); found = loaded.handles.find(id)) {
            module = found->second.lock();
            if (module) break;
            loaded.left.wait(lock);  // its last user is closing it right now
        }
        if (!module) {
            std::string loaderName = LoaderPath(fd.Get());
            module = std::make_shared<ModuleHandle>(fd.Get(), id, std::move(loaderName));
            static_cast<void>(fd.Release());  // the handle owns it now
            if (module->Get() == nullptr) {
                const char* error = dlerror();
                return Fail(KEL_ERR_CANT_LOAD_DRIVER,
                            fmt::format("{0}: {1}", path, error != nullptr ? error : "cannot be loaded"));
            }
            loaded.handles.emplace(id, module);
            module->MarkShared();
        }
    }
    static_cast<void>(dlerror());  // forget older errors: only the dlsym below counts
    void* symbol = dlsym(module->Get(), KEL_DRIVER_MODULE_SYMBOL);
    if (symbol == nullptr)  // checked in the file already; the loader would have to disagree
        return Fail(KEL_ERR_EXEHDR_BAD,
                    fmt::format("{0}: no module record (symbol {1})", file, KEL_DRIVER_MODULE_SYMBOL));
    const KelDriverModule* record = reinterpret_cast<KelDriverModuleFunc>(symbol)();
    if (const int32_t code = CheckRecord(record, name, file, inFile); code < 0) return code;

    opened.module = std::move(module);
    opened.entry = record->entry;
    opened.level = record->level;
    return 0;
}

void ClearLoadFailure() noexcept { t_LastLoadFailure.reset(); }

void RecordLoadFailure(int32_t code, std::string detail) {
    t_LastLoadFailure = LoadFailure{KelErrorNumber(code), std::move(detail)};
}

std::optional<std::string> LoadFailureDetail(int32_t code) {
    if (code >= 0 || !t_LastLoadFailure || KelErrorNumber(code) != t_LastLoadFailure->number) return std::nullopt;
    return t_LastLoadFailure->detail;
}

}  // namespace keldflt
