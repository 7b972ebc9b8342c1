/*
 * Checks that a loaded module can be traced back to the absolute path of its file, from its dlopen
 * handle or from an address inside it. The expected path comes from the file system, not from the
 * loader, so the two are compared independently. The program itself, null and a heap address are
 * the edge cases.
 */
#include <kelplatform/ModuleFileName.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace kelplatform {
namespace {

struct DlCloser {
    void operator()(void* handle) const noexcept { static_cast<void>(dlclose(handle)); }
};
using ModuleHandle = std::unique_ptr<void, DlCloser>;

// Worked out on first use and then kept, so a later change of the working directory does not
// affect it.
const std::string& ResourceModulePath() {
    static const std::string path = std::filesystem::canonical(KEL_TEST_RESOURCE_MODULE).string();
    return path;
}

TEST(ModuleFileName, NamesTheFileOfALoadedModuleByHandleAndByAddress) {
    const ModuleHandle module(dlopen(KEL_TEST_RESOURCE_MODULE, RTLD_NOW | RTLD_LOCAL));
    ASSERT_TRUE(module) << dlerror();
    EXPECT_EQ(ModuleFileName(module.get()), ResourceModulePath());

    void* marker = dlsym(module.get(), "kel_test_module_marker");
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(ModuleFileNameOfAddress(marker), ResourceModulePath());
}

TEST(ModuleFileName, ResolvesARelativeLoadToAnAbsolutePath) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(ResourceModulePath()).parent_path());
    // The slash makes dlopen take this as a path; a bare file name would be searched for in the
    // library folders.
    const std::string relative = "./" + std::filesystem::path(ResourceModulePath()).filename().string();
    const ModuleHandle module(dlopen(relative.c_str(), RTLD_NOW | RTLD_LOCAL));
    const auto name = module ? ModuleFileName(module.get()) : std::nullopt;
    // Goes back before the assertion, which could end the test and leave later tests in the wrong
    // folder.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(module);
    EXPECT_EQ(name, ResourceModulePath());
}

TEST(ModuleFileName, NamesTheProgramForItsHandleAndForAnAddressInsideIt) {
    // The loader gives the program an empty name; both lookups must still find its file.
    const std::string program = std::filesystem::canonical("/proc/self/exe").string();
    const ModuleHandle self(dlopen(nullptr, RTLD_NOW));
    ASSERT_TRUE(self);
    EXPECT_EQ(ModuleFileName(self.get()), program);
    static const int inProgram = 0;
    EXPECT_EQ(ModuleFileNameOfAddress(&inProgram), program);
}

TEST(ModuleFileName, AnswersNoneForNullAndForAnAddressOutsideEveryModule) {
    EXPECT_EQ(ModuleFileName(nullptr), std::nullopt);
    EXPECT_EQ(ModuleFileNameOfAddress(nullptr), std::nullopt);
    const auto heap = std::make_unique<int>(0);
    EXPECT_EQ(ModuleFileNameOfAddress(heap.get()), std::nullopt);
}

}  // namespace
}  // namespace kelplatform
