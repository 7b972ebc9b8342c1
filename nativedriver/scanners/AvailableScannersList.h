// The installed scanner drivers: those of the driver-directory setting's folder and, when that is
// not the default folder, those of the default folder too (a driver found in both counts once, in
// its newer file).
//
// The setting is the driver-chain library's own (KelDriverDirSet) when it has one, else the
// framework's KelRegister::QuentarDir. For the pass over the default folder the refresh makes the
// default folder the library's own setting; it gives the setting back exactly as it found it on
// every way out (done, cancelled, failed). The process environment is never changed.
#pragma once

#include "scanners/BaseScannersList.h"

#include <optional>
#include <string>

namespace Kelvane::Drivers {

class KELVANE_API AvailableScannersList : public BaseScannersList {
public:
    explicit AvailableScannersList(RefreshDriver refreshCallback = {});

    // True when `directory` names the default folder: none or empty does, and otherwise the
    // folders compare in their canonical form.
    static bool IsDefaultQuentarDir(const std::optional<std::string>& directory);

protected:
    int32_t SelectionInit(intptr_t& selection) override;
    int32_t SelectionBuild(intptr_t& selection, char* buffer, int32_t bufferLength) override;
    int32_t IterateInit(intptr_t& selection, intptr_t& iteration, KELDRIVERINFO& record) override;
    int32_t IterateNext(intptr_t& iteration, KELDRIVERINFO& record) override;
    void SelectionDone(intptr_t& selection) override;
    void IterateDone(intptr_t& iteration) override;
    void GetDriverDictionary() override;

    // The number of drivers that both passes will see, counted the way they run.
    int32_t ScannerDriversCount();

    int32_t m_dirId = KEL_SELECTION_DEFAULT_DIR;
    std::optional<std::string> m_CustomDirectory;

private:
    // One pass: a selection of the kind and folder given, built and loaded.
    void Pass(int32_t dirId, std::optional<std::string> directory);
};

}  // namespace Kelvane::Drivers
