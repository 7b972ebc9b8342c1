/*
 * Feeds the base class's refresh from the native calls for connected scanners. One selection
 * serves the whole refresh: its init answer becomes the progress total, and the same selection is
 * then built, read and released by the base class.
 */
#include "scanners/ConnectedScannersList.h"

#include "native/KelDfltNative.h"

namespace Kelvane::Drivers {

using Native::keldflt;

ConnectedScannersList::ConnectedScannersList(RefreshDriver refreshCallback)
    : BaseScannersList(std::move(refreshCallback)) {}

int32_t ConnectedScannersList::SelectionInit(intptr_t& selection) {
    return keldflt().KelSelectionConnectedInit(&selection, kAllScannerTypes);
}

int32_t ConnectedScannersList::SelectionBuild(intptr_t& selection, char* buffer, int32_t bufferLength) {
    return keldflt().KelSelectionConnectedBuild(&selection, buffer, bufferLength);
}

int32_t ConnectedScannersList::IterateInit(intptr_t& selection, intptr_t& iteration, KELDRIVERINFO& record) {
    return keldflt().KelSelectionIterateConnectedInit(&selection, &iteration, &record);
}

int32_t ConnectedScannersList::IterateNext(intptr_t& iteration, KELDRIVERINFO& record) {
    return keldflt().KelSelectionIterateConnectedNext(&iteration, &record);
}

void ConnectedScannersList::SelectionDone(intptr_t& selection) { keldflt().KelSelectionConnectedDone(&selection); }

void ConnectedScannersList::IterateDone(intptr_t& iteration) { keldflt().KelSelectionIterateConnectedDone(&iteration); }

void ConnectedScannersList::GetDriverDictionary() {
    // Leaves m_Selection open for BuildSelection, which releases it, so nothing may start another
    // selection in between. A failed init gives a total of 0 and the build is still tried.
    m_TotalDriversCount = InitSelection();
    m_DriversCount = 0;
    RunPasses([this] { BuildSelection(); });
}

}  // namespace Kelvane::Drivers
