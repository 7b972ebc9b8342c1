// Proxy: the framework-side owner of one native driver of the driver-chain library.
//
// A proxy loads its root driver when it is made (by name or from an entry function) and owns it,
// the stack, page and zone sub-drivers that the driver opens while a stack, page or zone is being
// processed, and one ChoiceManager over the root driver. It turns the framework's pipeline commands
// into native messages, reads and writes the driver's tags, answers what the driver tells about
// itself, and raises every native failure as the exception that RetVal maps it to.
//
// The lowest driver is the open zone, else the open page, else the open stack, else the root.
// Links, data, tag writes and the start of data go to the lowest driver; tag reads and everything
// else go to the root; each end command goes to the sub-driver of its level.
//
// Threads: the proxy takes no lock of its own and is used by one thread at a time. Loading,
// initialising and the model queries of GetDriverInformation run under KelDflt::Lock(). Native
// callbacks (area preview, tag save and restore) run synchronously on the calling thread.
//
// Release (Release() or destruction) unlinks and unloads the root driver, then drops the paint
// callback, then frees the blocks of sub-drivers still held (no end message is sent). It never
// raises and runs once; later calls reach the native side with a released handle and fail there.
#pragma once

#include "binding/KelDriverHandle.h"
#include "core/ConfigurationDialogParameter.h"
#include "core/CommandId.h"
#include "core/DriverEnums.h"
#include "core/IChoice.h"
#include "core/IChoiceItem.h"
#include "core/IData.h"
#include "core/ITag.h"
#include "core/KelObject.h"
#include "core/LoadTagParameters.h"
#include "core/SaveTagParameters.h"
#include "core/TagId.h"
#include "core/Version.h"
#include "proxy/ChoiceManager.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kelvane::Drivers {

class NativeDriverInformation;

class Proxy {
public:
    // Loads the driver `drvName` from the driver directory; nothing is initialised. Throws the
    // mapped KelException; then nothing stays loaded.
    explicit Proxy(const std::string& drvName);
    // Loads a driver from the address of its native entry; the proxy has no driver name.
    explicit Proxy(KelDrvEntry func);
    ~Proxy();

    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    void Release() noexcept;

    // ---- Loading, linking and pipeline commands ----

    // Initialises the root driver with `drvName` and `initParam` as a 32-bit number: an empty
    // KelObject gives 0, an int32_t its value, a std::string its decimal value; anything else, or a
    // text that is not a decimal 32-bit number, throws ConversionError before any native call.
    void Initialize(const std::string& drvName, const KelObject& initParam);

    // Makes `next` the driver that the lowest driver sends its output to.
    void Link(const KelDriverHandle& next);
    // Detaches the root driver from its next driver, whatever sub-drivers are open.
    void Unlink();

    // Sends a driver-specific message to the root driver; returns its (non-negative) result.
    int32_t Send(int32_t msg, intptr_t param1, intptr_t param2);

    // Each start opens the sub-driver of its level through its parent (the root, the stack, the
    // page) with `commandId` as the native message; a failure leaves the field as it was. Starting a
    // page without a stack or a zone without a page throws ArgumentError before any native call.
    void StartStack(CommandId commandId);
    void StartPage(CommandId commandId);
    void StartZone(CommandId commandId);
    // Each end sends `commandId` to the sub-driver of its level (error texts from the root) and
    // closes that sub-driver in every case, also when the message fails; with no sub-driver of that
    // level it does nothing.
    void EndStack(CommandId commandId);
    void EndPage(CommandId commandId);
    void EndZone(CommandId commandId);

    // Sends `commandId` to the lowest driver.
    void StartData(CommandId commandId);
    // Sends `commandId` to the open zone; throws ArgumentError when no zone is open.
    void ForwardTags(CommandId commandId);

    // Sends the passed bytes of `data` (IData::PassedData(), which throws ArgumentError for a part
    // outside the buffer) to the lowest driver. Returns false when the receiver answers that it
    // ended the zone, true otherwise; an absent block or an empty buffer sends nothing.
    bool PutData(const std::shared_ptr<IData>& data);

    // Asks the root driver whether a page is waiting where `feederType` says.
    StackPage CheckPage(FeederType feederType);

    // The root driver's text `stringId`.
    std::string GetDriverString(int32_t stringId);

    // Shows the dialog that `parameter` asks for, with parameter.Parent() as parent window. A paint
    // callback in `parameter` is installed on the driver first and kept until the next dialog that
    // brings one, or release. Returns DialogResult::Cancel when the driver answers that the user
    // cancelled, DialogResult::OK for every other answer (failures included, as the driver's dialog
    // decides). A failure raised by the paint callback during the dialog is raised again once the
    // dialog has returned.
    DialogResult ShowSettingsDialog(const ConfigurationDialogParameter& parameter);

    std::shared_ptr<IChoice> GetTagChoiceConfiguration(TagId tagId) {
        return m_ChoiceManager.GetTagChoiceConfiguration(tagId);
    }
    std::unique_ptr<IChoiceItem> GetTagChoice(TagId tagId) { return m_ChoiceManager.GetTagChoice(tagId); }

    // ---- What the driver tells about itself ----

    // The driver's name, file, file version, level, models (with the driver type of the last one)
    // and connected scanners. Throws OperatingSystemError when the driver's file cannot be found.
    std::unique_ptr<NativeDriverInformation> GetDriverInformation();
    int32_t GetDriverLevel();
    // The texts of the choice list of tag 1537 (the connected device), or none when the driver has
    // no such tag or no list.
    std::optional<std::vector<std::string>> GetConnectedScanners();
    KelDriverHandle& GetHandle() noexcept { return *m_Drv; }
    const std::optional<std::string>& DriverName() const noexcept { return m_DriverName; }

    // The version record of the module file `filename`; none for a readable file without a record
    // (also a file that is no module). A file that cannot be opened or is not a regular file throws
    // OperatingSystemError with the system's error.
    static std::optional<Version> GetFileVersion(const std::string& filename);

    // ---- Tags ----

    // The current or default values of the root driver's tag `tagId`. The class follows the tag's
    // declared type alone: Tag<int32_t> for BYTE, SHORT and LONG tags, Tag<std::string> for ASCII,
    // Tag<Rational> for RATIONAL. A LONG value that does not fit 32 bits (an address kept in the
    // tag) throws ConversionError. Throws KelException "UnknownTagType" for a native type outside
    // 1..5.
    std::shared_ptr<ITag> GetTag(TagId tagId);
    // The name the root driver gives the tag; none when it gives none. Raises for an unknown tag.
    std::optional<std::string> GetTagName(TagId tagId);
    std::shared_ptr<ITag> GetDefaultTag(TagId tagId);

    // Writes `tag` to the lowest driver: a TagMany<int16_t> / <uint8_t> / <int32_t> / <intptr_t> as
    // one array message, text and rationals by their own writers, every other tag value by value as
    // integers (int32_t, intptr_t, or any type whose values fit int32_t; another value throws
    // ConversionError at its index, after the values before it were written). A TagMany without
    // values, or with more than 0xFFFF, throws ArgumentError before any native call.
    void SetTag(const ITag& tag);

    // False when the root driver answers that it has no such tag; true for every other answer.
    // Never raises on a native failure.
    bool TagExists(TagId tagId);
    void TagSetDefault(TagId tagId);
    void TagSaveValue(TagId tagId);
    void TagRestoreValue(TagId tagId);
    void TagFlushValue(TagId tagId);

    // Every tag of the root driver with its current values, in the driver's order, each of the class
    // GetTag gives it (tags of a type outside 1..5 are left out); none when the driver has no tags.
    std::optional<std::vector<std::shared_ptr<ITag>>> GetTagList();

    // Saves or restores the driver's whole tag set through the caller's function (see
    // TagSaveLoadWrapper). A KelException of the caller's function comes back as the native
    // library's answer; any other failure of it is raised again as the very object it threw.
    void TagSaveFileEx(const SaveTagParameters& saveParams);
    void TagRestoreFileEx(const LoadTagParameters& loadParams);

private:
    Proxy(std::unique_ptr<KelDriverHandle> drv, std::optional<std::string> drvName);

    // The area-dialog callback's work for the proxy whose dialog is running (`context`, bound by
    // ShowSettingsDialog for the dialog message; see AreaDialogBinding): a message whose lower 16
    // bits are 5 calls the installed paint callback with the paint record at `y`. Always answers 0;
    // a failure of the paint callback is kept for the dialog that is running.
    static int32_t AreaPreviewDialogCallback(void* context, int32_t u, intptr_t y) noexcept;

    KelDriverHandle& GetLowestDriver() const noexcept;
    std::string GetFullPath() const;
    int32_t GetSettingsForConfigurationDialog(const ConfigurationDialogParameter& parameter);
    void PaintAreaPreview(intptr_t paintInfo);
    void OpenSubdriver(std::unique_ptr<KelDriverHandle>& field, KelDriverHandle* parent, CommandId commandId,
                       const char* missingParent);
    void EndSubdriver(std::unique_ptr<KelDriverHandle>& field, CommandId commandId);

    int32_t NativeTypeOf(TagId tagId);
    int32_t NativeLengthOf(TagId tagId, bool bDefault);
    std::shared_ptr<ITag> GetTag(int32_t nativeType, TagId tagId, bool bDefault);
    std::shared_ptr<ITag> CreateLongTagFromNative(TagId tagId, bool bDefault);
    std::shared_ptr<ITag> CreateRationalTagFromNative(TagId tagId, bool bDefault);
    std::shared_ptr<ITag> CreateStringTagFromNative(TagId tagId, bool bDefault);
    void KelTagSetLong(const ITag& tag);
    void KelTagSetLongPtr(const ITag& tag);
    void KelTagSetAscii(const ITag& tag);
    void KelTagSetRational(const ITag& tag);
    template <class Element, class T>
    void SetTagMany(int32_t manyType, const ITag& tag);
    template <class ValueAt>
    void WriteValueByValue(const ITag& tag, ValueAt valueAt);

    // True when the upper 16 bits of `code`, read as a signed number, are `errNumber`: the packed
    // answer with which a driver says end of zone, cancel or no such tag.
    static bool UpperHalfIs(int32_t code, int32_t errNumber) noexcept {
        return static_cast<int16_t>(static_cast<uint32_t>(code) >> 16) == errNumber;
    }

    std::unique_ptr<KelDriverHandle> m_Drv;
    std::unique_ptr<KelDriverHandle> m_StackDrv;
    std::unique_ptr<KelDriverHandle> m_PageDrv;
    std::unique_ptr<KelDriverHandle> m_ZoneDrv;
    const std::optional<std::string> m_DriverName;
    ChoiceManager m_ChoiceManager;
    // Shared so that a paint in progress keeps its callback while a nested dialog replaces it.
    std::shared_ptr<const AreaPreviewPaintDelegate> m_AreaPreviewCallback;
    std::exception_ptr m_AreaPreviewFailure;
    bool m_Released = false;
};

}  // namespace Kelvane::Drivers
