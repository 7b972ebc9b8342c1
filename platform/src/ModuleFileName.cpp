#include <kelplatform/ModuleFileName.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <memory>

namespace kelplatform {
namespace {

struct FreeDeleter {
    void operator()(char* text) const noexcept { std::free(text); }
};

std::optional<std::string> AbsolutePath(const char* name) {
    const std::unique_ptr<char, FreeDeleter> resolved(realpath(name, nullptr));
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// The dynamic loader names the main program with an empty text; its file is the process image.
std::optional<std::string> FileOfLinkMap(const link_map* map) {
    if (map == nullptr || map->l_name == nullptr) return std::nullopt;
    if (map->l_name[0] == '\0') return AbsolutePath("/proc/self/exe");
    return AbsolutePath(map->l_name);
}

}  // namespace

std::optional<std::string> ModuleFileName(void* moduleHandle) {
    if (moduleHandle == nullptr) return std::nullopt;
    link_map* map = nullptr;
    if (dlinfo(moduleHandle, RTLD_DI_LINKMAP, &map) != 0) return std::nullopt;
    return FileOfLinkMap(map);
}

std::optional<std::string> ModuleFileNameOfAddress(const void* address) {
    if (address == nullptr) return std::nullopt;
    Dl_info info{};
    link_map* map = nullptr;
    // dladdr1 gives the link map as well, so that both functions name a module the same way (the
    // plain dli_fname of the main program is its argv[0], which may be relative to another folder).
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
        return std::nullopt;
    }
    return FileOfLinkMap(map);
}

}  // namespace kelplatform
