// The scanner drivers that have a device connected now, from the driver directory.
#pragma once

#include "scanners/BaseScannersList.h"

namespace Kelvane::Drivers {

class KELVANE_API ConnectedScannersList : public BaseScannersList {
public:
    explicit ConnectedScannersList(RefreshDriver refreshCallback = {});

    // The scanner type that selects every kind of scanner.
    static constexpr uint32_t kAllScannerTypes = KEL_SELECTION_ALL_SCANNERS;

protected:
    int32_t SelectionInit(intptr_t& selection) override;
    int32_t SelectionBuild(intptr_t& selection, char* buffer, int32_t bufferLength) override;
    int32_t IterateInit(intptr_t& selection, intptr_t& iteration, KELDRIVERINFO& record) override;
    int32_t IterateNext(intptr_t& iteration, KELDRIVERINFO& record) override;
    void SelectionDone(intptr_t& selection) override;
    void IterateDone(intptr_t& iteration) override;
    void GetDriverDictionary() override;
};

}  // namespace Kelvane::Drivers
