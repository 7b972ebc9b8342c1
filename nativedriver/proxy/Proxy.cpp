// Proxy: loading, linking, pipeline commands, dialogs and driver information. The tag operations
// are in ProxyTags.cpp.
#include "proxy/Proxy.h"

#include "binding/GuardedCallback.h"
#include "binding/KelDflt.h"
#include "binding/RetVal.h"
#include "core/ChoiceItem.h"
#include "core/DrawingSurface.h"
#include "core/Exceptions.h"
#include "core/Rectangle.h"
#include "core/ValueText.h"
#include "native/KelDfltNative.h"
#include <kelplatform/ModuleFileName.h>
#include <kelplatform/ModuleResources.h>
#include "proxy/AreaDialogBinding.h"
#include "proxy/NativeDriverInformation.h"

#include <dlfcn.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

namespace Kelvane::Drivers {

using Native::keldflt;

namespace {

constexpr int32_t kDataMessage = KEL_DRV_DATA;
constexpr int32_t kDriverStringSize = KEL_DRV_STRING_SIZE;
constexpr int32_t kModelDescriptionSize = 255;
constexpr int32_t kSettingsWord = 4;
constexpr int32_t kSettingsWordWithAreaPreview = 14;
constexpr int32_t kConnectedDeviceTag = TAG_CONNECTED_DEVICE;

// A dialog type without a case of its own gets the ordinary settings dialog message.
int32_t DialogMessage(DialogType type) {
    switch (type) {
        case DialogType::MoreSettings: return KEL_DRV_SET_MORE;
        case DialogType::About: return KEL_DRV_ABOUT;
        case DialogType::Area: return KEL_DRV_AREA_DIALOG;
        case DialogType::Configure: return KEL_DRV_CONFIGURE;
        default: return KEL_DRV_SET_DIALOG;
    }
}

// Bytes of 0x80 and above are never letters or digits, whatever the locale.
bool IsAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

struct ModelEntry {
    std::string name;
    DriverType type;
};

// A model description is a plain name (a standard model), or a marker character followed by the
// name: '+' or '|' mark an extended model, '~' a standard one when a letter or digit follows it,
// any other marker a model of no type.
ModelEntry ParseModelDescription(std::string_view description) {
    // Must come before front(), which is undefined on an empty view. An empty description still
    // yields an entry, with an empty name and no type.
    if (description.empty()) return {std::string(), DriverType::None};
    const char marker = description.front();
    if (IsAsciiLetterOrDigit(marker)) return {std::string(description), DriverType::Standard};
    // For example, "+AB1" gives "AB1" as extended, "~AB1" gives "AB1" as standard, and "~-AB1"
    // gives "-AB1" with no type because '-' is neither letter nor digit. A plain "AB1" has already
    // returned whole above.
    const std::string_view name = description.substr(1);
    DriverType type = DriverType::None;
    if (marker == '+' || marker == '|')
        type = DriverType::Extended;
    else if (marker == '~' && !name.empty() && IsAsciiLetterOrDigit(name.front()))
        type = DriverType::Standard;
    return {std::string(name), type};
}

// The pointer form of any_cast answers null for another type instead of throwing, so the types are
// tried in turn. A value of any other type becomes an empty text.
std::string TextOfValue(const KelObject& value) {
    if (const auto* text = std::any_cast<std::string>(&value)) return *text;
    if (const auto* number = std::any_cast<int32_t>(&value)) return ValueText::Format(*number);
    if (const auto* rational = std::any_cast<Rational>(&value)) return ValueText::Format(*rational);
    return std::string();
}

// The framework's settings object as the 32-bit parameter of a driver's initialisation.
int32_t InitParameterValue(const KelObject& initParam) {
    if (!initParam.has_value()) return 0;
    // any_cast matches the stored type exactly: an int64_t or a const char* reaches the throw
    // below, even when its value would fit 32 bits.
    if (const auto* number = std::any_cast<int32_t>(&initParam)) return *number;
    if (const auto* text = std::any_cast<std::string>(&initParam)) return ValueText::Parse<int32_t>(*text);
    throw ConversionError("the initialisation parameter of a native driver must be a 32-bit number or its text");
}

Rectangle RectangleOf(const int32_t (&rect)[4]) { return Rectangle(rect[0], rect[1], rect[2], rect[3]); }

}  // namespace

// ---- Creation and release ---------------------------------------------------------------------

Proxy::Proxy(std::unique_ptr<KelDriverHandle> drv, std::optional<std::string> drvName)
    : m_Drv(std::move(drv)), m_DriverName(std::move(drvName)), m_ChoiceManager(*m_Drv) {}

// The driver is loaded while the arguments of the private constructor are evaluated, so a failed
// load leaves no proxy behind and no destructor runs.
Proxy::Proxy(const std::string& drvName) : Proxy(KelDriverHandle::Create(drvName), drvName) {}

Proxy::Proxy(KelDrvEntry func) : Proxy(KelDriverHandle::Create(func), std::nullopt) {}

Proxy::~Proxy() { Release(); }

void Proxy::Release() noexcept {
    // The flag is set before any work is done, so the destructor after an explicit Release()
    // returns here.
    if (std::exchange(m_Released, true)) return;
    // The root stays an object (released) so that the choice manager's reference stays valid.
    if (m_Drv->IsValid()) {
        // Unlinking needs a handle that is still valid, so it has to come before the release of
        // the root.
        static_cast<void>(keldflt().KelDrvLink(m_Drv->Use(), nullptr));  // the result is ignored
        m_Drv->Release();
    }
    // Dropped only after the driver has been released, then the sub-drivers go from the innermost
    // level outwards.
    m_AreaPreviewCallback.reset();
    m_ZoneDrv.reset();
    m_PageDrv.reset();
    m_StackDrv.reset();
}

// ---- Initialisation and links -----------------------------------------------------------------

void Proxy::Initialize(const std::string& drvName, const KelObject& initParam) {
    const int32_t value = InitParameterValue(initParam);
    // The RetVal temporary exists for its check alone: a failure code is raised at this point as
    // the mapped exception. Other native calls below are checked in the same way.
    RetVal{*m_Drv, KelDflt::KelDrvInitialize(*m_Drv, drvName, value)};
}

// The fields are independent of each other: ending a stack does not clear an open page or zone.
// Callers therefore have to end zone, page and stack in that order for the answer to follow the
// open levels.
KelDriverHandle& Proxy::GetLowestDriver() const noexcept {
    if (m_ZoneDrv) return *m_ZoneDrv;
    if (m_PageDrv) return *m_PageDrv;
    if (m_StackDrv) return *m_StackDrv;
    return *m_Drv;
}

void Proxy::Link(const KelDriverHandle& next) {
    // Fetched once, so that the driver that receives the call is also the one RetVal is given.
    KelDriverHandle& lowest = GetLowestDriver();
    RetVal{lowest, keldflt().KelDrvLink(lowest.Use(), next.Use())};
}

void Proxy::Unlink() { RetVal{*m_Drv, keldflt().KelDrvLink(m_Drv->Use(), nullptr)}; }

int32_t Proxy::Send(int32_t msg, intptr_t param1, intptr_t param2) {
    const int32_t code = keldflt().KelDrvSend(m_Drv->Use(), msg, param1, param2);
    RetVal{*m_Drv, code};
    return code;
}

// ---- Stack, page and zone ---------------------------------------------------------------------

void Proxy::OpenSubdriver(std::unique_ptr<KelDriverHandle>& field, KelDriverHandle* parent, CommandId commandId,
                          const char* missingParent) {
    if (parent == nullptr) throw ArgumentError(missingParent);
    // The field is assigned only after CreateSubdriver has returned, so an exception leaves it
    // untouched. On success, a sub-driver still held at this level is destroyed without an end
    // message.
    field = KelDriverHandle::CreateSubdriver(*m_Drv, *parent, static_cast<int32_t>(commandId));
}

void Proxy::StartStack(CommandId commandId) { OpenSubdriver(m_StackDrv, m_Drv.get(), commandId, "no root driver"); }

void Proxy::StartPage(CommandId commandId) {
    OpenSubdriver(m_PageDrv, m_StackDrv.get(), commandId, "a page cannot start: no stack is open");
}

void Proxy::StartZone(CommandId commandId) {
    OpenSubdriver(m_ZoneDrv, m_PageDrv.get(), commandId, "a zone cannot start: no page is open");
}

void Proxy::EndSubdriver(std::unique_ptr<KelDriverHandle>& field, CommandId commandId) {
    // Taken out of the field first: the sub-driver is closed however the end message goes.
    const std::unique_ptr<KelDriverHandle> subdriver = std::move(field);
    if (!subdriver) return;
    // The field is already empty while this message runs, so GetLowestDriver no longer finds the
    // level. If RetVal throws, the local owner still destroys the handle during unwinding.
    RetVal{*m_Drv, keldflt().KelDrvSend(subdriver->Use(), static_cast<int32_t>(commandId), 0, 0)};
}

void Proxy::EndStack(CommandId commandId) { EndSubdriver(m_StackDrv, commandId); }
void Proxy::EndPage(CommandId commandId) { EndSubdriver(m_PageDrv, commandId); }
void Proxy::EndZone(CommandId commandId) { EndSubdriver(m_ZoneDrv, commandId); }

void Proxy::StartData(CommandId commandId) {
    KelDriverHandle& lowest = GetLowestDriver();
    RetVal{lowest, keldflt().KelDrvSend(lowest.Use(), static_cast<int32_t>(commandId), 0, 0)};
}

void Proxy::ForwardTags(CommandId commandId) {
    if (!m_ZoneDrv) throw ArgumentError("tags cannot be forwarded: no zone is open");
    RetVal{*m_ZoneDrv, keldflt().KelDrvSend(m_ZoneDrv->Use(), static_cast<int32_t>(commandId), 0, 0)};
}

bool Proxy::PutData(const std::shared_ptr<IData>& data) {
    KelDriverHandle& lowest = GetLowestDriver();
    // Stays 0 when there is nothing to send, so an absent or empty block passes the check below
    // and the method returns true.
    int32_t code = 0;
    if (data && data->BufferSize() > 0) {
        // `data` keeps the block, and so the bytes, alive and in place while the message runs.
        const std::span<uint8_t> passed = data->PassedData();
        code = keldflt().KelDrvSend(lowest.Use(), kDataMessage, static_cast<intptr_t>(passed.size()),
                                    reinterpret_cast<intptr_t>(passed.data()));
        // End of zone is an expected answer, so it is taken out before RetVal sees the code. The
        // comparison is signed: an upper half of 0xFFFB, for instance, is read as -5.
        if (UpperHalfIs(code, KEL_ERR_ENDZONE)) return false;
    }
    RetVal{lowest, code};
    return true;
}

StackPage Proxy::CheckPage(FeederType feederType) {
    int32_t result = 0;
    RetVal{*m_Drv, keldflt().KelDrvPageLoaded(m_Drv->Use(), static_cast<int32_t>(feederType), &result)};
    // Compared rather than cast, so that an unexpected native number becomes NoPage instead of an
    // invalid enum value.
    return result == static_cast<int32_t>(StackPage::PageLoaded) ? StackPage::PageLoaded : StackPage::NoPage;
}

std::string Proxy::GetDriverString(int32_t stringId) {
    std::array<char, kDriverStringSize> buffer{};  // the last byte stays 0
    RetVal{keldflt().KelDrvGetString(m_Drv->Use(), stringId, buffer.data())};
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

// ---- Dialogs ----------------------------------------------------------------------------------

DialogResult Proxy::ShowSettingsDialog(const ConfigurationDialogParameter& parameter) {
    const int32_t message = DialogMessage(parameter.DialogType());
    const intptr_t parent = parameter.Parent();
    // This call also installs the paint callback on the driver, so it has to run before the dialog
    // message is sent. If the installation fails, the exception leaves here and no dialog is
    // shown.
    const int32_t settings = GetSettingsForConfigurationDialog(parameter);
    // Clears a failure left from earlier painting, which would otherwise be raised for this
    // dialog.
    m_AreaPreviewFailure = nullptr;
    int32_t code = 0;
    {
        // The driver paints through the area callback only inside the dialog message.
        const AreaDialogBinding binding(&AreaPreviewDialogCallback, this);
        code = keldflt().KelDrvSend(m_Drv->Use(), message, parent, settings);
    }
    // The dialog's own answer is not checked: only a cancel changes the result.
    if (const std::exception_ptr failure = std::exchange(m_AreaPreviewFailure, nullptr)) {
        // A paint failure takes precedence over the dialog's answer, even over a cancel. The
        // exchange has already emptied the field, so the failure is raised once.
        std::rethrow_exception(failure);
    }
    return UpperHalfIs(code, KEL_ERR_CANCEL) ? DialogResult::Cancel : DialogResult::OK;
}

int32_t Proxy::GetSettingsForConfigurationDialog(const ConfigurationDialogParameter& parameter) {
    // The settings word depends on EnableAreaPreview() alone, and the callback below on
    // AreaPreviewPaint() alone. With preview enabled but no paint function, the word is 14 and an
    // earlier callback stays installed.
    const int32_t settings = parameter.EnableAreaPreview() ? kSettingsWordWithAreaPreview : kSettingsWord;
    if (parameter.AreaPreviewPaint()) {
        m_AreaPreviewCallback = std::make_shared<const AreaPreviewPaintDelegate>(parameter.AreaPreviewPaint());
        const KelAreaDialogCallback callback = AreaDialogBinding::Callback();
        // The same function pointer is registered twice, through the library call and by a message
        // to the driver. A failure of either one is raised.
        RetVal{keldflt().KelAreaDialogSetCallback(m_Drv->Use(), callback, 0)};
        RetVal{*m_Drv,
               keldflt().KelDrvSend(m_Drv->Use(), KEL_DRV_SET_PAINT_CALLBACK, reinterpret_cast<intptr_t>(callback), 0)};
    }
    return settings;
}

// An exception that left this noexcept function would terminate the process, which is why the
// painting runs inside GuardedCallback.
int32_t Proxy::AreaPreviewDialogCallback(void* context, int32_t u, intptr_t y) noexcept {
    auto* proxy = static_cast<Proxy*>(context);
    // Only the lower 16 bits select the message: 0x00020005 is handled like 5. Other messages, and
    // calls without a bound proxy, are answered with 0 and paint nothing.
    if ((static_cast<uint32_t>(u) & 0xFFFFu) != KEL_AREA_PAINT_MESSAGE || proxy == nullptr) return 0;
    // A failure is kept for the dialog that is running, which raises it once the driver has
    // returned; the dialog itself goes on painting.
    (void)GuardedCallback(proxy->m_AreaPreviewFailure, KeptFailure::First, [&] {
        proxy->PaintAreaPreview(y);
        return int32_t{0};
    });
    return 0;
}

void Proxy::PaintAreaPreview(intptr_t paintInfo) {
    // The local copy keeps the paint function alive until it returns, even if it opens a dialog
    // that replaces the member.
    const std::shared_ptr<const AreaPreviewPaintDelegate> paint = m_AreaPreviewCallback;
    const auto* info = reinterpret_cast<const KelAreaPaintInfo*>(paintInfo);
    if (!paint || info == nullptr || info->surface == nullptr) return;
    const KelPaintSurface& target = *info->surface;
    // A negative height or stride would turn into a huge size in the casts below, so such a
    // surface is skipped without an error.
    if (target.pixels == nullptr || target.height < 0 || target.stride < 0) return;
    // Each factor is widened before the multiplication, so the product is not computed in 32-bit
    // signed arithmetic. A stride of 1024 and a height of 100 give a span of 102400 bytes.
    const std::span<uint8_t> pixels(target.pixels,
                                    static_cast<size_t>(target.stride) * static_cast<size_t>(target.height));
    DrawingSurface surface(pixels, target.width, target.height, target.stride);
    (*paint)(surface, RectangleOf(info->firstRect), RectangleOf(info->secondRect));
}

// ---- Driver information -----------------------------------------------------------------------

std::unique_ptr<NativeDriverInformation> Proxy::GetDriverInformation() {
    // Comes first because both the version lookup and the model queries work on the file path, not
    // on the loaded handle.
    const std::string fullPath = GetFullPath();
    const std::optional<Version> version = GetFileVersion(fullPath);
    const int32_t level = GetDriverLevel();

    std::vector<std::string> models;
    DriverType driverType = DriverType::Standard;
    // The number of models is not known beforehand: the index rises until a query answers
    // non-zero. With two models, indexes 0 and 1 answer 0 and index 2 ends the loop. Any non-zero
    // answer counts as the end and is not raised.
    for (int32_t index = 0;; ++index) {
        // Made anew and zeroed for each model, so that nothing of a longer previous description
        // remains behind a shorter one.
        std::array<char, kModelDescriptionSize> description{};
        if (KelDflt::KelDrvGetInfo(fullPath, 0, 0, description.data(), kModelDescriptionSize, index, nullptr, nullptr,
                                   nullptr, nullptr, 0) != 0) {
            break;
        }
        ModelEntry entry = ParseModelDescription(
            std::string_view(description.data(), strnlen(description.data(), description.size())));
        // Overwritten on each round: "+A" followed by "B" ends as standard. Without any model, the
        // initial standard type remains.
        driverType = entry.type;
        models.push_back(std::move(entry.name));
    }

    // An absent list makes the new object treat its scanners as not yet found, so their first read
    // asks the driver again. An empty list counts as known.
    std::optional<std::vector<std::string>> connected = GetConnectedScanners();
    return std::make_unique<NativeDriverInformation>(m_DriverName.value_or(std::string()), fullPath, std::move(models),
                                                     std::move(connected), version, driverType, true, level);
}

std::string Proxy::GetFullPath() const {
    const KelDrvHandle record = m_Drv->GetNativeHandle();
    static_cast<void>(dlerror());  // clears an earlier loader error, so that only ours is reported
    // Reset so that a non-zero value afterwards comes from the lookup and not from an earlier
    // call.
    errno = 0;
    if (std::optional<std::string> path = kelplatform::ModuleFileName(record.hModule)) return *std::move(path);
    // Saved before dlerror() and the string building, which may change errno. When the lookup set
    // no error, ENOENT is reported.
    const int systemError = errno != 0 ? errno : ENOENT;
    const char* loaderError = dlerror();
    throw OperatingSystemError(systemError,
                               std::string("the file of the driver module cannot be found") +
                                   (loaderError != nullptr ? std::string(": ") + loaderError : std::string()));
}

std::optional<Version> Proxy::GetFileVersion(const std::string& filename) {
    errno = 0;
    const auto read = kelplatform::ReadModuleResources(filename);
    if (const auto* error = std::get_if<kelplatform::ModuleResourcesError>(&read)) {
        // Only a file that can be read but holds no version record has no version.
        if (*error != kelplatform::ModuleResourcesError::CannotOpen) return std::nullopt;
        const int systemError = errno != 0 ? errno : EINVAL;  // no errno: opened, but not a regular file
        throw OperatingSystemError(systemError,
                                   "the version of " + filename + " cannot be read: " + kelplatform::Describe(*error));
    }
    // The error alternative has already left the function, so the variant holds the resources here
    // and the pointer is not null.
    const auto* resources = std::get_if<kelplatform::ModuleResources>(&read);
    const auto& v = resources->version;
    return Version(v[0], v[1], v[2], v[3]);
}

int32_t Proxy::GetDriverLevel() {
    // Starts at 0, so the result is defined even if the call succeeds without writing a level.
    int32_t level = 0;
    RetVal{keldflt().KelDrvGetLevel(m_Drv->Use(), &level)};
    return level;
}

std::optional<std::vector<std::string>> Proxy::GetConnectedScanners() {
    const TagId connectedDevice(kConnectedDeviceTag);
    // TagExists answers false instead of raising, so a driver without this tag gives no list
    // rather than an exception.
    if (!TagExists(connectedDevice)) return std::nullopt;
    const std::unique_ptr<IChoiceItem> item = m_ChoiceManager.GetTagChoice(connectedDevice);
    if (!item) return std::nullopt;
    std::vector<std::string> scanners;
    // Every value adds one entry, in the order of the choice list. One that TextOfValue cannot
    // convert appears as an empty text, so the count still matches the list.
    for (const KelObject& value : item->Values()) scanners.push_back(TextOfValue(value));
    return scanners;
}

}  // namespace Kelvane::Drivers
