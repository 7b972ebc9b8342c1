// The driver-directory setting and its entries KelDriverDirSet, KelDriverDirGet and
// KelDriverDirGetDefault.
#include "DriverDirSetting.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "EntryGuard.h"
#include <kelplatform/ModuleFileName.h>

namespace keldflt {
namespace {

// One object serves the whole process, and `own` is read and written only while `lock` is held.
struct Setting {
    std::mutex lock;
    std::optional<std::string> own;  // "" is the default folder; none: the environment counts
};

Setting& TheSetting()
{
    // Built on the first call, so an entry called while other static objects are still being set
    // up finds it ready.
    static Setting setting;
    return setting;
}

bool IsControl(char c)
{
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below 0x20;
    // as unsigned it is 195 and passes.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Copies `text` with its terminator into `buffer` of `size` bytes; KEL_ERR_TOOSMALL when it does
// not fit (the buffer is left alone).
int32_t CopyOut(const std::string& text, char* buffer, int32_t size)
{
    if (buffer == nullptr || size < 1) return KEL_ERR_PARAM;
    // Equal sizes fail too, because the terminator needs a byte: a text of 10 bytes needs a `size`
    // of 11.
    if (text.size() >= static_cast<size_t>(size)) return KEL_ERR_TOOSMALL;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

}  // namespace

std::optional<std::string> DefaultDriverDirectory()
{
    // The address of a function in this library leads to the library's own file, not to the
    // program that loaded it.
    const auto library = kelplatform::ModuleFileNameOfAddress(reinterpret_cast<const void*>(&KelDriverDirGetDefault));
    if (!library) return std::nullopt;
    return (std::filesystem::path(*library).parent_path() / KELVANE_DRIVER_DIR_NAME).string();
}

std::optional<std::optional<std::string>> OwnDriverDirectory()
{
    Setting& setting = TheSetting();
    std::unique_lock lock(setting.lock);
    if (!setting.own) return std::nullopt;
    // The copy is made before the lock is released, so a later KelDriverDirSet cannot change what
    // the caller holds.
    if (!setting.own->empty()) return std::optional<std::string>(*setting.own);
    lock.unlock();
    // The outer value is there even when the default folder is unknown, which keeps that case
    // apart from having no own setting.
    return std::optional<std::optional<std::string>>(DefaultDriverDirectory());
}

}  // namespace keldflt

int32_t KELAPI KelDriverDirSet(const char* directory)
{
    return keldflt::Guarded([&]() -> int32_t {
        // Stays empty for a null `directory`, which drops the own setting and lets the environment
        // count again.
        std::optional<std::string> own;
        if (directory != nullptr) {
            // Reads at most KEL_PATH_SIZE bytes, so text without a terminator is refused; the
            // longest path accepted has KEL_PATH_SIZE - 1 bytes.
            const size_t length = strnlen(directory, KEL_PATH_SIZE);
            if (length >= KEL_PATH_SIZE || std::any_of(directory, directory + length, keldflt::IsControl))
                return KEL_ERR_PARAM;
            own = std::string(directory, length);
        }
        keldflt::Setting& setting = keldflt::TheSetting();
        const std::lock_guard lock(setting.lock);
        setting.own = std::move(own);
        return 0;
    });
}

int32_t KELAPI KelDriverDirGet(char* directory, int32_t size)
{
    return keldflt::Guarded([&]() -> int32_t {
        keldflt::Setting& setting = keldflt::TheSetting();
        const std::lock_guard lock(setting.lock);
        // No setting and a setting of "" both copy out an empty text; only the return code below
        // tells them apart.
        const int32_t code = keldflt::CopyOut(setting.own.value_or(std::string()), directory, size);
        if (code < 0) return code;
        return setting.own ? KEL_DRIVER_DIR_OWN : KEL_DRIVER_DIR_ENVIRONMENT;
    });
}

int32_t KELAPI KelDriverDirGetDefault(char* directory, int32_t size)
{
    return keldflt::Guarded([&]() -> int32_t {
        const auto folder = keldflt::DefaultDriverDirectory();
        if (!folder) return KEL_ERR_NOTFOUND;
        return keldflt::CopyOut(*folder, directory, size);
    });
}
