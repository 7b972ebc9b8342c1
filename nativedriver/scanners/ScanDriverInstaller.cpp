/*
 * The class exchanges tags with the library over one installation handle: the constructor obtains
 * it, steps and tag accesses pass it along, and InstallDone gives it back and zeroes it.
 * DoInstallStep stores the break reason, which later decides which text tag GetMessage reads. All
 * texts come through GetInstallString, which asks for the length first and then fetches into a
 * fixed stack buffer.
 */
#include "scanners/ScanDriverInstaller.h"

#include "native/KelDfltNative.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace Kelvane::Drivers {

using Native::keldflt;

namespace {

constexpr int32_t kTextBufferSize = 1024;

constexpr int32_t Tag(ScannerInstallTags tag) { return static_cast<int32_t>(tag); }

}  // namespace

ScanDriverInstaller::ScanDriverInstaller(const std::string& driver) {
    // A refused start leaves the handle 0: the first step then answers the library's refusal.
    static_cast<void>(keldflt().KelInstallDriverInit(&m_hInstall, driver.c_str()));
}

ScanDriverInstaller::~ScanDriverInstaller() { static_cast<void>(InstallDone()); }

bool ScanDriverInstaller::DoInstallStep() {
    m_BreakReason = ScannerInstallBreakReason::None;
    const int32_t step = keldflt().KelInstallDriverStep(m_hInstall);
    if (step == 1) {
        // The results of these two are not examined: a failed read leaves the request kind 0.
        static_cast<void>(keldflt().KelInstallDriverSetLong(m_hInstall, Tag(ScannerInstallTags::AnsweredTag), 1));
        int32_t request = 0;
        static_cast<void>(keldflt().KelInstallDriverGetLong(m_hInstall, Tag(ScannerInstallTags::RequestTag), &request));
        m_BreakReason = static_cast<ScannerInstallBreakReason>(request);
        return true;
    }
    // Any result but 1 is its own break reason: 0 or a negative code answers false and stays
    // readable through BreakReason, while 2 or more answers true without RequestTag having been
    // read.
    m_BreakReason = static_cast<ScannerInstallBreakReason>(step);
    return step > 0;
}

std::string ScanDriverInstaller::GetTitle() const { return GetInstallString(ScannerInstallTags::TitleTag); }

std::optional<std::string> ScanDriverInstaller::GetMessage() const {
    switch (m_BreakReason) {
    case ScannerInstallBreakReason::YesNoQuestion:
        return GetInstallString(ScannerInstallTags::YesNoMessage);
    case ScannerInstallBreakReason::Message:
    case ScannerInstallBreakReason::Notice:
        return GetInstallString(ScannerInstallTags::ShowMessage);
    case ScannerInstallBreakReason::AskString:
        return GetInstallString(ScannerInstallTags::AskStringMessage);
    // Also reached by raw library codes, such as a negative step result kept as break reason.
    default:
        return std::nullopt;
    }
}

std::string ScanDriverInstaller::GetInstallString(ScannerInstallTags tag) const {
    // The queried length is taken as excluding the terminator, hence the + 1 below: 10 asks for 11
    // bytes, 5000 for 1024 and -3 for 1.
    const int32_t length = keldflt().KelInstallDriverGetAscii(m_hInstall, Tag(tag), nullptr, 0);
    std::array<char, kTextBufferSize> buffer{};
    // A negative or huge length still passes a buffer length of 1..1024, and the last byte stays
    // the terminator whatever the library writes.
    const int32_t bufferLength = length < 0 ? 1 : std::min(length, kTextBufferSize - 1) + 1;
    static_cast<void>(keldflt().KelInstallDriverGetAscii(m_hInstall, Tag(tag), buffer.data(), bufferLength));
    buffer.back() = '\0';
    // The buffer starts zero-filled, so a second call that writes nothing gives an empty string.
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

void ScanDriverInstaller::SetYesNoAnswer(bool answer) {
    static_cast<void>(keldflt().KelInstallDriverSetLong(m_hInstall, Tag(ScannerInstallTags::YesNoAnswer), answer ? 1 : 0));
    static_cast<void>(keldflt().KelInstallDriverSetLong(m_hInstall, Tag(ScannerInstallTags::AnsweredTag), 1));
}

void ScanDriverInstaller::SetRequestedString(const std::string& text) {
    // AnsweredTag is not written here, unlike in SetYesNoAnswer; DoInstallStep already set it to 1
    // when it reported the request.
    static_cast<void>(
        keldflt().KelInstallDriverSetAscii(m_hInstall, Tag(ScannerInstallTags::AskStringAnswer), text.c_str()));
}

ScannerInstallBreakReason ScanDriverInstaller::InstallDone() {
    // Lets the destructor run after an explicit InstallDone without ending the installation twice.
    if (m_hInstall == 0) return ScannerInstallBreakReason::None;
    const int32_t result = keldflt().KelInstallDriverDone(m_hInstall);
    m_hInstall = 0;  // released: no later call reaches it
    return result == static_cast<int32_t>(ScannerInstallBreakReason::RestartRequired)
               ? ScannerInstallBreakReason::RestartRequired
               : ScannerInstallBreakReason::None;
}

}  // namespace Kelvane::Drivers
