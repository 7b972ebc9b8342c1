#include "Loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "DriverDirSetting.h"
#include "ErrorTexts.h"
#include <kelsdk/keldrv_module.h>
#include <kelplatform/ModuleFileName.h>

namespace keldflt {
namespace {

// The record of ABI 1.0 ends with `level`; newer minor versions may only append fields.
constexpr uint32_t kRecordSizeV1 = offsetof(KelDriverModule, level) + sizeof(int32_t);

// Names are shown in details, but a refused one may be anything: cut it to a readable size.
constexpr size_t kShownNameMax = 80;

struct LoadFailure {
    int32_t number;  // error number of the failure's code
    std::string detail;
};
thread_local std::optional<LoadFailure> t_LastLoadFailure;

int32_t Fail(int32_t code, std::string detail)
{
    RecordLoadFailure(code, std::move(detail));
    return code;
}

bool IsNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

std::string Shown(const char* text)
{
    return std::string(text, strnlen(text, kShownNameMax));
}

// Library constructors run inside dlopen, so the file is judged before it is opened.
int32_t CheckFile(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        const int error = errno;
        const int32_t code =
            error == ENOENT || error == ENOTDIR ? KEL_ERR_NOTFOUND : KEL_ERR_CANT_LOAD_DRIVER;
        return Fail(code, fmt::format("{0}: {1}", path, std::strerror(error)));
    }
    if (!S_ISREG(info.st_mode)) return Fail(KEL_ERR_UNSAFE_DRIVER, path + ": not a regular file");
    if ((info.st_mode & S_IWOTH) != 0)
        return Fail(KEL_ERR_UNSAFE_DRIVER, path + ": writable by other users");
    if (info.st_uid != 0 && info.st_uid != geteuid())
        return Fail(KEL_ERR_UNSAFE_DRIVER,
                    fmt::format("{0}: owned by user {1}, neither root nor the current user", path,
                                info.st_uid));
    return 0;
}

int32_t CheckRecord(const KelDriverModule* record, const char* name, const std::string& file)
{
    if (record == nullptr) return Fail(KEL_ERR_EXEHDR_BAD, file + ": the module gives no record");
    if (record->struct_size < kRecordSizeV1)
        return Fail(KEL_ERR_EXEHDR_BAD, fmt::format("{0}: module record of {1} bytes, at least {2} expected",
                                                    file, record->struct_size, kRecordSizeV1));
    if (record->abi_major != KEL_DRIVER_ABI_MAJOR)
        return Fail(KEL_ERR_VERSION, fmt::format("{0}: ABI major {1}, library supports {2}", file,
                                                 record->abi_major, KEL_DRIVER_ABI_MAJOR));
    if (record->abi_minor > KEL_DRIVER_ABI_MINOR)
        return Fail(KEL_ERR_VERSION128,
                    fmt::format("{0}: ABI {1}.{2}, library supports up to {1}.{3}", file,
                                record->abi_major, record->abi_minor, KEL_DRIVER_ABI_MINOR));
    if (record->name == nullptr || std::strncmp(record->name, name, KEL_DRIVER_NAME_MAX + 1) != 0)
        return Fail(KEL_ERR_NAME,
                    fmt::format("{0}: module record names driver \"{1}\"", file,
                                record->name == nullptr ? std::string() : Shown(record->name)));
    if (record->entry == nullptr) return Fail(KEL_ERR_EXEHDR_BAD, file + ": module record has no entry");
    return 0;
}

}  // namespace

ModuleHandle::ModuleHandle(const std::string& path) noexcept
    : m_Handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
{
}

ModuleHandle::~ModuleHandle()
{
    // A failed close leaves the module mapped; there is nothing better to do about it here.
    if (m_Handle != nullptr) static_cast<void>(dlclose(m_Handle));
}

bool IsPlainDriverName(const char* name) noexcept
{
    if (name == nullptr) return false;
    const size_t length = strnlen(name, KEL_DRIVER_NAME_MAX + 1);
    return length > 0 && length <= KEL_DRIVER_NAME_MAX && std::all_of(name, name + length, IsNameCharacter);
}

std::optional<std::string> DriverDirectory()
{
    if (auto own = OwnDriverDirectory()) return std::move(*own);
    if (const char* configured = std::getenv("KELVANE_DRIVER_DIR"); configured != nullptr && *configured != '\0')
        return std::string(configured);
    const auto library =
        kelplatform::ModuleFileNameOfAddress(reinterpret_cast<const void*>(&DriverDirectory));
    if (!library) return std::nullopt;
    return (std::filesystem::path(*library).parent_path() / KELVANE_DRIVER_DIR_NAME).string();
}

int32_t OpenDriverModule(const char* name, OpenedModule& opened)
{
    if (!IsPlainDriverName(name))
        return Fail(KEL_ERR_IMPROPER_PATH, name == nullptr ? std::string("no driver name")
                                                           : fmt::format("\"{0}\" is not a plain driver name", Shown(name)));
    const auto directory = DriverDirectory();
    if (!directory) return Fail(KEL_ERR_NOTFOUND, "the file of the driver-chain library is unknown");
    const std::string file = std::string(KEL_DRIVER_FILE_PREFIX) + name + KEL_DRIVER_FILE_SUFFIX;
    const std::string path = *directory + "/" + file;
    if (const int32_t code = CheckFile(path); code < 0) return code;

    // From here on, leaving early closes the module again.
    auto module = std::make_shared<ModuleHandle>(path);
    if (module->Get() == nullptr) {
        const char* error = dlerror();
        return Fail(KEL_ERR_CANT_LOAD_DRIVER, error != nullptr ? std::string(error) : path);
    }
    static_cast<void>(dlerror());  // forget older errors: only the dlsym below counts
    void* symbol = dlsym(module->Get(), KEL_DRIVER_MODULE_SYMBOL);
    if (symbol == nullptr)
        return Fail(KEL_ERR_EXEHDR_BAD,
                    fmt::format("{0}: no module record (symbol {1})", file, KEL_DRIVER_MODULE_SYMBOL));
    const KelDriverModule* record = reinterpret_cast<KelDriverModuleFunc>(symbol)();
    if (const int32_t code = CheckRecord(record, name, file); code < 0) return code;

    opened.module = std::move(module);
    opened.entry = record->entry;
    opened.level = record->level;
    return 0;
}

void ClearLoadFailure() noexcept
{
    t_LastLoadFailure.reset();
}

void RecordLoadFailure(int32_t code, std::string detail)
{
    t_LastLoadFailure = LoadFailure{ErrorNumber(code), std::move(detail)};
}

std::optional<std::string> LoadFailureDetail(int32_t code)
{
    if (code >= 0 || !t_LastLoadFailure || ErrorNumber(code) != t_LastLoadFailure->number)
        return std::nullopt;
    return t_LastLoadFailure->detail;
}

}  // namespace keldflt
