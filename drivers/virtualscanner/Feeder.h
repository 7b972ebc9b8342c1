// The paper path of one virtual scanner: the sheets in the feeder, the page on the flatbed, the
// side that is still to be delivered, and the jam or double feed that stops the feeder until it is
// cleared. Pure state, without the driver interface; one object per root driver, used by one
// driver chain at a time (not thread-safe).
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "Failure.h"
#include "PageRenderer.h"

namespace virtualscanner {

// One side of one sheet. `sheet` numbers the sheets 1, 2, ... from the top of the paper last
// loaded (what the page shows, and what the fault tags count); `stackSheet` counts the sheets of the
// current stack from 1. The flatbed's page is sheet 1 of its stack.
struct SheetSide {
    int32_t sheet = 1;
    int32_t stackSheet = 1;
    PageSide side = PageSide::Front;
    bool flatbed = false;
};

// What the scanner is set to and what the induced-fault tags say when a side is taken.
struct FeedSettings {
    bool flatbed = false;  // scan from the flatbed instead of the feeder
    bool duplex = false;
    bool feederEmpty = false;  // the feeder reports no sheets
    bool coverOpen = false;
    int32_t jamAtSheet = 0;         // 0: none
    int32_t doubleFeedAtSheet = 0;  // 0: none
};

class Feeder {
public:
    enum class Fault { None, Jam, DoubleFeed };

    // Puts `sheets` new sheets in the feeder. Clears a jam or double feed (the operator took the
    // paper out); answers the fault that it cleared, so that its tag can go back to 0.
    Fault Load(int32_t sheets);
    // The operator cleared `fault` without reloading: the stopped sheet goes back on top of the
    // feeder and is fed again.
    void Clear(Fault fault);

    void BeginStack() noexcept;
    void EndStack() noexcept;

    // The side that the next start of page takes, or why there is none. A jam or double feed that
    // this side runs into becomes the active fault here. Nothing else changes until Commit.
    std::variant<SheetSide, Failure> Next(const FeedSettings& settings);
    // `side` (an answer of Next) has been delivered.
    void Commit(const SheetSide& side, bool duplex) noexcept;

    // KEL_DRV_PAGELOADED: a side waits in the feeder path, or the flatbed holds its page.
    bool FeederHasSheet(bool feederEmpty) const noexcept;
    bool FlatbedHasPage() const noexcept { return !m_FlatbedScanned; }

    // The failure that a stopped feeder answers with at start of stack and page.
    std::optional<Failure> FaultFailure() const;

private:
    int32_t m_SheetsLeft = 0;
    int32_t m_NextSheet = 1;
    int32_t m_StackSheets = 0;               // sheets fed since the stack began
    std::optional<SheetSide> m_PendingBack;  // the back that is still to be delivered
    bool m_FlatbedScanned = false;           // the flatbed's page of this stack was delivered
    Fault m_Fault = Fault::None;
    int32_t m_FaultSheet = 0;
};

}  // namespace virtualscanner
