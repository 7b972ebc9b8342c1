/*
 * Wraps one native driver: framework operations are handed to the proxy, and SendToNextForStub is
 * the way back out of the native chain. OnLink creates the stub on the first link and ties the
 * native chain to it, so the chain's output passes through the stub to the linked framework
 * drivers. Operations that enter the chain run inside IntoChain, which trades a KelException for
 * the failure the stub has stored, if there is one, and then clears it. OnKelMain sends commands
 * through Dispatch; those without a case there go to the base class.
 */
#include "proxy/NativeDriver.h"

#include "binding/KelDflt.h"
#include "core/BaseDriverInformation.h"
#include "core/Exceptions.h"
#include "core/Tag.h"
#include "native/KelDfltNative.h"
#include "proxy/NativeAutoPipe.h"

#include <array>

namespace Kelvane::Drivers {

using Native::keldflt;

namespace {

// The automatic-pipe service that every native driver of the process shares; started with the
// first native driver and kept for the life of the process.
NativeAutoPipe& SharedAutoPipe() {
    static NativeAutoPipe autoPipe;
    return autoPipe;
}

// The driver-chain library is initialised, and its automatic-pipe service started, before the
// first driver is loaded.
template <class Source>
std::unique_ptr<Proxy> InitialisedProxy(Source source) {
    KelDflt::Init();
    (void)SharedAutoPipe();
    return std::make_unique<Proxy>(source);
}

constexpr size_t kStoreTextSize = 1024;

// The payload of `commandId` as a T, or KelInvalidTypeException naming what the command expects.
template <class T>
const T& PayloadAs(CommandId commandId, const KelObject& payload, const char* expected) {
    // The pointer form of any_cast gives null for a wrong type and for an empty payload, so both
    // end in the exception below. The reference returned points into the payload and lives no
    // longer than it.
    const T* value = std::any_cast<T>(&payload);
    if (value == nullptr)
        throw KelInvalidTypeException("Command " + ToString(commandId) + " expects " + expected + " as its payload");
    return *value;
}

// Configuration-store calls whose results the setup ignores by design.
void StorePut(const std::string& section, const char* entry, const std::string& value) {
    (void)keldflt().KelEnvPut(0, section.c_str(), entry, value.c_str());
}

std::string StoreGet(const std::string& section, const char* entry) {
    std::array<char, kStoreTextSize> text{};
    (void)keldflt().KelEnvGet(0, section.c_str(), entry, text.data(), static_cast<uint16_t>(text.size()));
    text.back() = '\0';
    return text.data();
}

}  // namespace

NativeDriver::NativeDriver(std::unique_ptr<Proxy> proxy) : m_ProxyDrv(std::move(proxy)) {}

NativeDriver::NativeDriver(const std::string& str) : NativeDriver(str, true) {}

// The delegated constructor has finished when this body runs, so a throw while the driver is being
// described still runs the destructor and releases the proxy.
NativeDriver::NativeDriver(const std::string& str, bool useDriverInformation) : NativeDriver(InitialisedProxy(str)) {
    if (useDriverInformation) SetDriverInformation(m_ProxyDrv->GetDriverInformation());
}

NativeDriver::NativeDriver(KelDrvEntry funct) : NativeDriver(InitialisedProxy(funct)) {
    SetDriverInformation(std::make_shared<BaseDriverInformation>("MiniDriver"));
}

NativeDriver::~NativeDriver() {
    // The proxy unlinks and unloads the native chain before the stub driver it sends to goes.
    m_ProxyDrv.reset();
    m_StubDrv.reset();
}

void NativeDriver::SetScannerModel(const std::string& driverName, const std::string& modelName) {
    StorePut(INI_APPNAME, INI_DRIVER, driverName);
    // The comparison must come before the new model is written, or a change would go unnoticed. If
    // the store holds model A with setup "Yes" and the call names B, the mark is emptied here, B
    // is stored, and the read below finds no mark, so the setup runs.
    if (StoreGet(driverName, INI_MODEL) != modelName) StorePut(driverName, CONFIGURED, "");
    StorePut(driverName, INI_MODEL, modelName);
    const std::string setup = StoreGet(driverName, CONFIGURED);
    // The first letter decides, so "Yes", "y" and "YES" all skip the setup.
    if (!setup.empty() && (setup.front() == 'y' || setup.front() == 'Y')) return;

    {
        // The block unloads the driver before the mark is written. An exception in it leaves the
        // mark unwritten, so the next call tries again.
        NativeDriver driver(driverName);
        int32_t count = 0;
        // The code is tested directly instead of raising: a driver that cannot give this choice is
        // no error, and its setup still counts as done.
        const int32_t code = keldflt().KelChoiceGetCount(driver.Handle().Use(), TAG_SCANNER_CHOICE, &count);
        if (code == 0 && count != 0) {
            const auto connected = driver.DriverInformation()->ConnectedScanners();
            // The scanner is picked without a dialog only if the choice count and the list of
            // connected scanners agree on one; a count of 1 with two listed scanners opens the
            // dialog.
            if (count == 1 && connected && connected->size() == 1) {
                driver.m_ProxyDrv->SetTag(Tag<std::string>(Kelvane::TagId(TAG_CONNECTED_DEVICE), connected->front()));
            } else {
                (void)keldflt().KelDrvConfigure(driver.Handle().Use(), 0);  // the dialog's answer is not used
            }
        }
    }
    StorePut(driverName, CONFIGURED, "Yes");
}

KelObject NativeDriver::SendToNextForStub(CommandId commandId, const KelObject& payload) {
    return SendToLinkedDrivers(commandId, payload);
}

void NativeDriver::OnLink(const std::shared_ptr<IVarnDriver>& driver) {
    // The stub has to exist before IntoChain runs, because IntoChain notes at its start which stub
    // to clear. Later links reuse the same stub.
    if (!m_StubDrv) m_StubDrv = std::make_unique<Stub>(static_cast<IStubOwner&>(*this));
    IntoChain([&] { m_ProxyDrv->Link(m_StubDrv->GetHandle()); });
    VarnDriver::OnLink(driver);
}

void NativeDriver::OnUnlink(const std::shared_ptr<IVarnDriver>& driver) {
    // The chain stays tied to the stub while other framework drivers remain: with two linked,
    // removing one leaves the native link alone.
    if (LinkedDrivers().size() == 1) IntoChain([&] { m_ProxyDrv->Unlink(); });
    VarnDriver::OnUnlink(driver);
}

void NativeDriver::OnInitialize(const KelObject& settings) {
    // A driver whose information was taken away is initialised with the name it was loaded by.
    const std::shared_ptr<IVarnDriverInformation> information = DriverInformation();
    const std::string name = information ? information->Name() : m_ProxyDrv->DriverName().value_or("MiniDriver");
    IntoChain([&] { m_ProxyDrv->Initialize(name, settings); });
    VarnDriver::OnInitialize(settings);
}

template <class Command>
auto NativeDriver::IntoChain(Command&& command) -> decltype(command()) {
    // The guard stands outside the try block, so the stub's failure is cleared after the rethrow
    // has taken hold of the exception object, and equally after a normal return. Exceptions of
    // other types pass through unchanged.
    struct ResetStubException {
        Stub* stub;
        ~ResetStubException() {
            if (stub != nullptr) stub->ResetException();
        }
    } reset{m_StubDrv.get()};
    try {
        return command();
    } catch (const KelException&) {
        // The failure came back from the native chain as a result code; a failure raised behind the
        // stub is raised again as the very object its driver raised.
        if (m_StubDrv && m_StubDrv->GetException()) std::rethrow_exception(m_StubDrv->GetException());
        throw;
    }
}

KelObject NativeDriver::OnKelMain(CommandId commandId, const KelObject& payload) {
    return IntoChain([&] { return Dispatch(commandId, payload); });
}

KelObject NativeDriver::Dispatch(CommandId commandId, const KelObject& payload) {
    switch (commandId) {
        case CommandId::SetTagDefault:
            m_ProxyDrv->TagSetDefault(PayloadAs<Kelvane::TagId>(commandId, payload, "a tag id"));
            return {};
        case CommandId::StartStack: m_ProxyDrv->StartStack(commandId); return {};
        case CommandId::StartPage: m_ProxyDrv->StartPage(commandId); return {};
        case CommandId::StartZone: m_ProxyDrv->StartZone(commandId); return {};
        case CommandId::EndStack: m_ProxyDrv->EndStack(commandId); return {};
        case CommandId::EndPage: m_ProxyDrv->EndPage(commandId); return {};
        case CommandId::EndZone: m_ProxyDrv->EndZone(commandId); return {};
        case CommandId::StartData: m_ProxyDrv->StartData(commandId); return {};
        case CommandId::ForwardTags: m_ProxyDrv->ForwardTags(commandId); return {};
        // The pipe is worked out from this driver's root handle and returned as a string; the
        // other commands handled here return an empty object.
        case CommandId::AutomaticPipe:
            return KelObject{SharedAutoPipe().GetPipeString(
                *this, PayloadAs<std::vector<std::shared_ptr<ITag>>>(commandId, payload, "a list of tags"))};
        default: return VarnDriver::OnKelMain(commandId, payload);
    }
}

bool NativeDriver::OnPutData(const std::shared_ptr<IData>& data) {
    return IntoChain([&] {
        // The stub gets the data first, because the native chain can call it while PutData is
        // still running.
        if (m_StubDrv) m_StubDrv->SetIData(data);
        return m_ProxyDrv->PutData(data);
    });
}

void NativeDriver::OnSetTag(const std::shared_ptr<ITag>& tag) {
    if (!tag) throw ArgumentNullError("tag");
    IntoChain([&] { m_ProxyDrv->SetTag(*tag); });
}

// Even plain queries go through IntoChain, since a native call may travel down the chain and reach
// a framework driver that raises.
std::shared_ptr<ITag> NativeDriver::OnGetTag(TagId tagId) {
    return IntoChain([&] { return m_ProxyDrv->GetTag(tagId); });
}
std::shared_ptr<ITag> NativeDriver::OnGetDefaultTag(TagId tagId) {
    return IntoChain([&] { return m_ProxyDrv->GetDefaultTag(tagId); });
}
bool NativeDriver::OnTagExists(TagId tagId) {
    return IntoChain([&] { return m_ProxyDrv->TagExists(tagId); });
}
std::optional<std::vector<std::shared_ptr<ITag>>> NativeDriver::OnGetTagList() {
    return IntoChain([&] { return m_ProxyDrv->GetTagList(); });
}
void NativeDriver::OnTagSaveValue(TagId tagId) {
    IntoChain([&] { m_ProxyDrv->TagSaveValue(tagId); });
}
void NativeDriver::OnTagRestoreValue(TagId tagId) {
    IntoChain([&] { m_ProxyDrv->TagRestoreValue(tagId); });
}
void NativeDriver::OnTagFlashValue(TagId tagId) {
    IntoChain([&] { m_ProxyDrv->TagFlushValue(tagId); });
}
void NativeDriver::OnTagSaveFileEx(const SaveTagParameters& saveParams) {
    IntoChain([&] { m_ProxyDrv->TagSaveFileEx(saveParams); });
}
void NativeDriver::OnTagRestoreFileEx(const LoadTagParameters& loadParams) {
    IntoChain([&] { m_ProxyDrv->TagRestoreFileEx(loadParams); });
}

std::shared_ptr<IChoice> NativeDriver::OnGetTagChoiceConfiguration(TagId tagId) {
    return IntoChain([&] { return m_ProxyDrv->GetTagChoiceConfiguration(tagId); });
}

std::optional<std::string> NativeDriver::GetTagName(TagId tagId) {
    return IntoChain([&] { return m_ProxyDrv->GetTagName(tagId); });
}

std::unique_ptr<IChoiceItem> NativeDriver::OnGetTagChoice(TagId tagId) {
    return IntoChain([&] { return m_ProxyDrv->GetTagChoice(tagId); });
}
StackPage NativeDriver::OnCheckPage(FeederType feederType) {
    return IntoChain([&] { return m_ProxyDrv->CheckPage(feederType); });
}
std::string NativeDriver::OnGetDriverString(int32_t stringId) {
    return IntoChain([&] { return m_ProxyDrv->GetDriverString(stringId); });
}

DialogResult NativeDriver::OnShowSettingsDialog(const ConfigurationDialogParameter& parameter) {
    return IntoChain([&] { return m_ProxyDrv->ShowSettingsDialog(parameter); });
}

void NativeDriver::OnForwardTags() {
    IntoChain([&] { m_ProxyDrv->ForwardTags(CommandId::ForwardTags); });
}

void NativeDriver::OnCustomCommand(const Kelvane::CustomCommand& command) {
    IntoChain([&] {
        // The finish call runs even when Send throws, and as the inner guard it runs before
        // IntoChain looks at or clears the stub's failure. Without a stub both the start and the
        // finish are skipped.
        struct FinishCustomCommand {
            Stub* stub;
            ~FinishCustomCommand() {
                if (stub != nullptr) stub->FinishCustomCommand();
            }
        } finish{m_StubDrv.get()};
        if (m_StubDrv) m_StubDrv->StartCustomCommand();
        (void)m_ProxyDrv->Send(static_cast<int32_t>(command.CommandId()), command.Param1(), command.Param2());
    });
}

}  // namespace Kelvane::Drivers
