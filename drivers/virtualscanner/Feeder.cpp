/*
 * Decides which side of which sheet is delivered next. Next looks at the settings and the state
 * and answers a side or a failure; Commit then moves the counters once that side has been
 * delivered, so asking twice without a Commit gives the same side. A fault that Next meets stays
 * active and stops further fronts until Load or Clear removes it.
 */
#include "Feeder.h"

#include <string>
#include <utility>

#include <virtualscanner/virtualscanner_tags.h>

namespace virtualscanner {

Feeder::Fault Feeder::Load(int32_t sheets) {
    m_SheetsLeft = sheets;
    m_NextSheet = 1;
    // A back that is still to come was captured in the same pass as its front: it stays.
    return std::exchange(m_Fault, Fault::None);
}

void Feeder::Clear(Fault fault) {
    // The stopped sheet was never counted as fed, so it is simply the next one again.
    if (m_Fault == fault) m_Fault = Fault::None;
}

// The sheet number and the active fault outlast a stack: if two sheets went into the last one, the
// next stack starts with sheet 3 as stack sheet 1.
void Feeder::BeginStack() noexcept {
    m_PendingBack.reset();
    m_FlatbedScanned = false;
    m_StackSheets = 0;
}

void Feeder::EndStack() noexcept {
    m_PendingBack.reset();  // a back that nobody asked for left the scanner with its sheet
}

std::optional<Failure> Feeder::FaultFailure() const {
    const std::string sheet = std::to_string(m_FaultSheet);
    switch (m_Fault) {
        case Fault::Jam:
            return Failure{KEL_ERR_JAM, VS_DETAIL_JAM,
                           "Paper jam at sheet " + sheet + ": the sheet stopped in the feed rollers"};
        case Fault::DoubleFeed:
            return Failure{KEL_ERR_MULTIFEED, VS_DETAIL_DOUBLE_FEED,
                           "Double feed at sheet " + sheet + ": sheets " + sheet + " and " +
                               std::to_string(m_FaultSheet + 1) + " were pulled in together"};
        default: return std::nullopt;
    }
}

std::variant<SheetSide, Failure> Feeder::Next(const FeedSettings& settings) {
    if (settings.coverOpen && !m_PendingBack)
        return Failure{KEL_ERR_COVER, VS_DETAIL_COVER_OPEN, "The scanner cover is open: close it to scan"};
    if (settings.flatbed) {
        if (m_FlatbedScanned)
            return Failure{KEL_ERR_NOPAGE, VS_DETAIL_FLATBED_DONE,
                           "The flatbed page of this stack has been scanned: a flatbed stack holds one page"};
        return SheetSide{1, 1, PageSide::Front, true};
    }
    // A waiting back goes ahead of the fault and empty checks, since its sheet has already gone
    // through; the cover check above lets it pass too.
    if (m_PendingBack) return *m_PendingBack;
    if (auto stopped = FaultFailure()) return *std::move(stopped);
    if (settings.feederEmpty || m_SheetsLeft <= 0)
        return Failure{KEL_ERR_NOPAGE, VS_DETAIL_FEEDER_EMPTY, "The feeder is empty: load paper to scan"};

    const int32_t sheet = m_NextSheet;
    // The sheet number does not move on a fault, so after Clear the same sheet stops again for as
    // long as the setting still names it.
    if (settings.jamAtSheet == sheet) {
        m_Fault = Fault::Jam;
    } else if (settings.doubleFeedAtSheet == sheet && m_SheetsLeft >= 2) {  // it takes two sheets
        m_Fault = Fault::DoubleFeed;
    }
    // An older fault has already returned above, so a fault here was set just now and belongs to
    // this sheet.
    if (m_Fault != Fault::None) {
        m_FaultSheet = sheet;
        return *FaultFailure();
    }
    return SheetSide{sheet, m_StackSheets + 1, PageSide::Front, false};
}

void Feeder::Commit(const SheetSide& side, bool duplex) noexcept {
    if (side.flatbed) {
        m_FlatbedScanned = true;
    } else if (side.side == PageSide::Front) {
        // The sheet is counted at its front; committing the back merely removes it from the path.
        ++m_NextSheet;
        --m_SheetsLeft;
        m_StackSheets = side.stackSheet;
        if (duplex) m_PendingBack = SheetSide{side.sheet, side.stackSheet, PageSide::Back, false};
    } else {
        m_PendingBack.reset();
    }
}

bool Feeder::FeederHasSheet(bool feederEmpty) const noexcept {
    return m_PendingBack.has_value() || (!feederEmpty && m_SheetsLeft > 0);
}

}  // namespace virtualscanner
