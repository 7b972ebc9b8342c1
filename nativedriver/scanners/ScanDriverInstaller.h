// Runs the driver-chain library's step-wise installation of a scanner driver package as a dialogue
// with the application's own user interface: DoInstallStep until it answers false, serving after
// each true answer the request that BreakReason names (GetTitle, GetMessage; SetYesNoAnswer or
// SetRequestedString), then InstallDone once. An installer destroyed before InstallDone ends the
// installation itself. One thread at a time.
#pragma once

#include "binding/KelvaneApi.h"
#include "core/DriverEnums.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Kelvane::Drivers {

// The tags exchanged with the native installation.
enum class ScannerInstallTags : int32_t {
    RequestTag = 102,        // the kind of request, taken as break reason
    TitleTag = 103,          // text: title of the current request
    AnsweredTag = 199,       // 1 once a request is reported, and after a yes/no answer
    YesNoMessage = 201,      // text: question of a yes/no request
    YesNoDefault = 202,      // its default answer
    YesNoAnswer = 299,       // 1 yes, 0 no
    ShowMessage = 301,       // text: message to show
    AskStringMessage = 401,  // text: prompt of a text request
    AskStringDefault = 402,  // its default text
    AskStringAnswer = 499,   // text: the user's answer
};

class KELVANE_API ScanDriverInstaller {
public:
    // Starts the installation of the package `driver` (a package folder, docs/scanners.md). The
    // start's result is not examined: a refused start leaves no installation, and the first step
    // then answers false with the library's KEL_ERR_HANDLE as break reason.
    explicit ScanDriverInstaller(const std::string& driver);
    ~ScanDriverInstaller();
    ScanDriverInstaller(const ScanDriverInstaller&) = delete;
    ScanDriverInstaller& operator=(const ScanDriverInstaller&) = delete;

    // Runs one step; true while the installation needs the application (a request to serve, or
    // more steps to run).
    bool DoInstallStep();
    ScannerInstallBreakReason BreakReason() const noexcept { return m_BreakReason; }
    std::string GetTitle() const;
    // The text that belongs to the current break reason, or none.
    std::optional<std::string> GetMessage() const;
    void SetYesNoAnswer(bool answer);
    void SetRequestedString(const std::string& text);
    // Ends the installation: RestartRequired when the installed driver needs a restart, None
    // otherwise (also for a failure, which the last step's break reason tells). Calls after it
    // reach no native installation; a second call answers None.
    ScannerInstallBreakReason InstallDone();

private:
    // The text of an installation tag: at most 1023 bytes, always terminated.
    std::string GetInstallString(ScannerInstallTags tag) const;

    int32_t m_hInstall = 0;
    ScannerInstallBreakReason m_BreakReason = ScannerInstallBreakReason::None;
};

}  // namespace Kelvane::Drivers
