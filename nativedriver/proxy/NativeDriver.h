// A native driver of the driver-chain library as a framework pipeline driver.
//
// NativeDriver answers the framework's driver operations by forwarding them to its Proxy: tags,
// choices, dialogs, initialisation, stack, page and zone commands, data and custom commands. When a
// framework driver is linked behind it, it creates a Stub and links its native chain to the stub's
// native driver, so that the chain's output reaches the framework drivers behind it. A failure
// raised by a framework driver behind the stub comes back from the command as the very exception
// object that driver raised, whichever operation led into the native chain.
//
// Not synchronised: a driver and its stub serve one pipeline at a time.
#pragma once

#include "binding/KelvaneApi.h"

#include "core/VarnDriver.h"
#include <keldfltn/keldfltn.h>
#include "proxy/NativeDriverInformation.h"
#include "proxy/Proxy.h"
#include "stub/Stub.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kelvane::Drivers {

class KELVANE_API NativeDriver : public VarnDriver, private IStubOwner {
public:
    using NativeDriverInformation = Drivers::NativeDriverInformation;

    static constexpr const char* INI_APPNAME = "Scanner";
    static constexpr const char* INI_DRIVER = "Driver";
    static constexpr const char* INI_MODEL = "Model";
    static constexpr const char* CONFIGURED = "Setup";

    // Loads the driver `str` from the driver directory and describes it. Raises the mapped
    // KelException (nothing stays loaded) or OperatingSystemError when its file cannot be found.
    explicit NativeDriver(const std::string& str);
    // Loads a driver from the address of its native entry; it is described as "MiniDriver".
    explicit NativeDriver(KelDrvEntry funct);
    ~NativeDriver() override;

    // Records `modelName` as the model of `driverName` in the configuration store and runs the
    // driver's first-time setup when it has not run for that model: with one connected scanner it
    // selects it, otherwise it shows the driver's configuration dialog. Raises when the driver cannot
    // be loaded or described; the setup mark is then not written.
    static void SetScannerModel(const std::string& driverName, const std::string& modelName);

    // The root handle of the native driver.
    KelDriverHandle& Handle() noexcept { return m_ProxyDrv->GetHandle(); }
    int32_t GetDriverLevel() { return m_ProxyDrv->GetDriverLevel(); }
    std::optional<std::vector<std::string>> GetConnectedScanners() { return m_ProxyDrv->GetConnectedScanners(); }
    // The name the native driver gives a tag ("Resolution"), for people and command lines; none when
    // it gives none. Raises the mapped KelException for a tag the driver does not know.
    std::optional<std::string> GetTagName(TagId tagId);

protected:
    void OnLink(const std::shared_ptr<IVarnDriver>& driver) override;
    void OnUnlink(const std::shared_ptr<IVarnDriver>& driver) override;
    void OnInitialize(const KelObject& settings) override;
    KelObject OnKelMain(CommandId commandId, const KelObject& payload) override;
    bool OnPutData(const std::shared_ptr<IData>& data) override;
    void OnSetTag(const std::shared_ptr<ITag>& tag) override;
    std::shared_ptr<ITag> OnGetTag(TagId tagId) override;
    std::shared_ptr<ITag> OnGetDefaultTag(TagId tagId) override;
    bool OnTagExists(TagId tagId) override;
    std::optional<std::vector<std::shared_ptr<ITag>>> OnGetTagList() override;
    void OnTagSaveValue(TagId tagId) override;
    void OnTagRestoreValue(TagId tagId) override;
    void OnTagFlashValue(TagId tagId) override;
    void OnTagSaveFileEx(const SaveTagParameters& saveParams) override;
    void OnTagRestoreFileEx(const LoadTagParameters& loadParams) override;
    std::shared_ptr<IChoice> OnGetTagChoiceConfiguration(TagId tagId) override;
    std::unique_ptr<IChoiceItem> OnGetTagChoice(TagId tagId) override;
    StackPage OnCheckPage(FeederType feederType) override;
    std::string OnGetDriverString(int32_t stringId) override;
    DialogResult OnShowSettingsDialog(const ConfigurationDialogParameter& parameter) override;
    void OnForwardTags() override;
    void OnCustomCommand(const Kelvane::CustomCommand& command) override;

private:
    // Loads the driver `str`; describes it only when `useDriverInformation` is set. Internal: the
    // framework expects every driver it is handed to be described.
    NativeDriver(const std::string& str, bool useDriverInformation);
    explicit NativeDriver(std::unique_ptr<Proxy> proxy);
    // Runs `command`, which calls into the native chain. A failure raised behind the stub comes
    // back as the very object its driver raised, and the stub's stored failure is cleared after
    // the command, however it ended.
    template <class Command>
    auto IntoChain(Command&& command) -> decltype(command());
    // The stub's way to the framework drivers behind this one.
    KelObject SendToNextForStub(CommandId commandId, const KelObject& payload) override;
    KelObject Dispatch(CommandId commandId, const KelObject& payload);

    std::unique_ptr<Proxy> m_ProxyDrv;
    std::unique_ptr<Stub> m_StubDrv;
};

}  // namespace Kelvane::Drivers
