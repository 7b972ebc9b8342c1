#include "scanners/AvailableScannersList.h"

#include "binding/KelDflt.h"
#include "binding/RetVal.h"
#include "core/KelRegister.h"
#include "native/KelDfltNative.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace Kelvane::Drivers {

using Native::keldflt;

namespace {

// The driver-chain library's own driver-directory setting as it was when the object was made,
// given back when the object goes (also while an exception leaves the refresh).
class SettingRestorer {
public:
    SettingRestorer() {
        char text[KEL_PATH_SIZE] = {};
        m_State = keldflt().KelDriverDirGet(text, KEL_PATH_SIZE);
        RetVal{m_State};
        m_Text = text;
    }
    ~SettingRestorer() {
        if (!m_Changed) return;
        // Setting a text that the library gave out cannot fail for its content; there is no
        // better answer to a failure here than to leave the setting as it is.
        static_cast<void>(keldflt().KelDriverDirSet(m_State == KEL_DRIVER_DIR_OWN ? m_Text.c_str() : nullptr));
    }
    SettingRestorer(const SettingRestorer&) = delete;
    SettingRestorer& operator=(const SettingRestorer&) = delete;

    // The directory setting in force: the library's own (none for its default folder), else the
    // framework's.
    std::optional<std::string> Directory() const {
        if (m_State != KEL_DRIVER_DIR_OWN) return KelRegister::QuentarDir();
        if (m_Text.empty()) return std::nullopt;
        return m_Text;
    }

    // For the pass over the default folder: the library's own setting becomes its default folder.
    void UseDefaultFolder() {
        m_Changed = true;
        RetVal{keldflt().KelDriverDirSet("")};
    }

private:
    int32_t m_State = KEL_DRIVER_DIR_ENVIRONMENT;
    std::string m_Text;
    bool m_Changed = false;
};

std::filesystem::path Canonical(const std::string& path) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    if (error) return std::filesystem::path(path).lexically_normal();
    return canonical;
}

}  // namespace

AvailableScannersList::AvailableScannersList(RefreshDriver refreshCallback)
    : BaseScannersList(std::move(refreshCallback)) {}

bool AvailableScannersList::IsDefaultQuentarDir(const std::optional<std::string>& directory) {
    if (!directory || directory->empty()) return true;
    char folder[KEL_PATH_SIZE] = {};
    if (keldflt().KelDriverDirGetDefault(folder, KEL_PATH_SIZE) < 0) return false;
    return Canonical(*directory) == Canonical(folder);
}

int32_t AvailableScannersList::SelectionInit(intptr_t& selection) {
    return keldflt().KelSelectionInit(&selection, m_dirId, m_CustomDirectory ? m_CustomDirectory->c_str() : nullptr);
}

int32_t AvailableScannersList::SelectionBuild(intptr_t& selection, char* buffer, int32_t bufferLength) {
    return keldflt().KelSelectionBuild(&selection, buffer, bufferLength);
}

int32_t AvailableScannersList::IterateInit(intptr_t& selection, intptr_t& iteration, KELDRIVERINFO& record) {
    return keldflt().KelSelectionIterateInit(&selection, &iteration, &record);
}

int32_t AvailableScannersList::IterateNext(intptr_t& iteration, KELDRIVERINFO& record) {
    return keldflt().KelSelectionIterateNext(&iteration, &record);
}

void AvailableScannersList::SelectionDone(intptr_t& selection) { keldflt().KelSelectionDone(&selection); }

void AvailableScannersList::IterateDone(intptr_t& iteration) { keldflt().KelSelectionIterateDone(&iteration); }

int32_t AvailableScannersList::ScannerDriversCount() {
    const std::lock_guard lock(KelDflt::Lock());
    SettingRestorer setting;
    const auto count = [](int32_t dirId, const char* directory) {
        intptr_t selection = 0;
        const int32_t answer = CountOrZero(keldflt().KelSelectionInit(&selection, dirId, directory), "count");
        keldflt().KelSelectionDone(&selection);
        return answer;
    };
    const std::optional<std::string> directory = setting.Directory();
    if (IsDefaultQuentarDir(directory)) return count(KEL_SELECTION_DEFAULT_DIR, nullptr);
    const int32_t given = count(KEL_SELECTION_GIVEN_DIR, directory->c_str());
    setting.UseDefaultFolder();
    return given + count(KEL_SELECTION_DEFAULT_DIR, nullptr);
}

void AvailableScannersList::Pass(int32_t dirId, std::optional<std::string> directory) {
    m_dirId = dirId;
    m_CustomDirectory = std::move(directory);
    static_cast<void>(InitSelection());  // the total was counted beforehand
    BuildSelection();
}

void AvailableScannersList::GetDriverDictionary() {
    SettingRestorer setting;
    m_TotalDriversCount = ScannerDriversCount();
    m_DriversCount = 0;
    const std::optional<std::string> directory = setting.Directory();
    RunPasses([&] {
        if (IsDefaultQuentarDir(directory)) {
            Pass(KEL_SELECTION_DEFAULT_DIR, std::nullopt);
            return;
        }
        Pass(KEL_SELECTION_GIVEN_DIR, directory);
        setting.UseDefaultFolder();
        Pass(KEL_SELECTION_DEFAULT_DIR, std::nullopt);
    });
}

}  // namespace Kelvane::Drivers
