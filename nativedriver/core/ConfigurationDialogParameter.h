// What a caller asks of a driver's settings dialog: which dialog, its parent window, and whether
// the area dialog shows a preview that the caller paints.
#pragma once

#include "core/CoreApi.h"

#include "core/DrawingSurface.h"
#include "core/DriverEnums.h"
#include "core/Rectangle.h"

#include <cstdint>
#include <functional>

namespace Kelvane {

// Paints the area preview onto `surface`. The two rectangles are those the driver's area dialog
// hands over for the preview. Runs on the thread that shows the dialog, while it is shown; it must
// not keep `surface`.
using AreaPreviewPaintDelegate =
    std::function<void(DrawingSurface& surface, const Rectangle& first, const Rectangle& second)>;

class KELCORE_API ConfigurationDialogParameter {
public:
    ConfigurationDialogParameter() = default;
    explicit ConfigurationDialogParameter(Kelvane::DialogType dialogType, intptr_t parent = 0)
        : m_DialogType(dialogType), m_Parent(parent) {}

    Kelvane::DialogType DialogType() const noexcept { return m_DialogType; }
    void SetDialogType(Kelvane::DialogType dialogType) noexcept { m_DialogType = dialogType; }
    // The parent window (an opaque handle), 0 for none.
    intptr_t Parent() const noexcept { return m_Parent; }
    void SetParent(intptr_t parent) noexcept { m_Parent = parent; }
    bool EnableAreaPreview() const noexcept { return m_EnableAreaPreview; }
    void SetEnableAreaPreview(bool enable) noexcept { m_EnableAreaPreview = enable; }
    // Empty when the caller paints no preview.
    const AreaPreviewPaintDelegate& AreaPreviewPaint() const noexcept { return m_AreaPreviewPaint; }
    void SetAreaPreviewPaint(AreaPreviewPaintDelegate paint) { m_AreaPreviewPaint = std::move(paint); }

private:
    Kelvane::DialogType m_DialogType = Kelvane::DialogType::Settings;
    intptr_t m_Parent = 0;
    bool m_EnableAreaPreview = false;
    AreaPreviewPaintDelegate m_AreaPreviewPaint;
};

}  // namespace Kelvane
