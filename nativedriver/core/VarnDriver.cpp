/*
 * Gives a pipeline driver its default behaviour. Direct calls and commands arriving through
 * KelMain end in the same virtual hooks, so overriding a hook changes both paths. The base hooks
 * either work on the driver's own tag store or hand the work to the linked drivers. Saving,
 * restoring and forwarding tags start from OnGetTagList, so an override of that hook decides which
 * tags take part.
 */
#include "core/VarnDriver.h"

#include "core/Exceptions.h"

#include <fmt/format.h>

#include <algorithm>

namespace Kelvane {

namespace {

// The payload as a T, or KelInvalidTypeException naming what the command expects.
template <class T>
const T& PayloadAs(CommandId commandId, const KelObject& payload, const char* expected) {
    // The pointer form of any_cast yields null on a mismatch instead of throwing. The match is
    // exact: a shared pointer to a class derived from ITag does not count as a shared pointer to
    // ITag. The returned reference points into the payload and is valid only as long as the
    // payload is.
    const T* value = std::any_cast<T>(&payload);
    if (value == nullptr)
        throw KelInvalidTypeException(
            fmt::format("Command {0} expects {1} as its payload", ToString(commandId), expected));
    return *value;
}

const std::shared_ptr<ITag>& TagPayload(CommandId commandId, const KelObject& payload) {
    const auto& tag = PayloadAs<std::shared_ptr<ITag>>(commandId, payload, "a tag");
    // Commands do not pass through SetTag and its null check, and the base OnSetTag dereferences
    // the tag, so null has to be stopped here.
    if (!tag) throw KelInvalidTypeException(fmt::format("Command {0} expects a tag, not null", ToString(commandId)));
    return tag;
}

}  // namespace

VarnDriver::VarnDriver() = default;
VarnDriver::~VarnDriver() = default;

std::shared_ptr<IVarnDriverInformation> VarnDriver::DriverInformation() const { return m_DriverInformation; }

void VarnDriver::SetDriverInformation(std::shared_ptr<IVarnDriverInformation> information) {
    // Null is accepted; SectionName then returns an empty name.
    m_DriverInformation = std::move(information);
}

const std::vector<std::shared_ptr<IVarnDriver>>& VarnDriver::LinkedDrivers() const { return m_LinkedDrivers; }

void VarnDriver::Link(std::shared_ptr<IVarnDriver> driver) {
    if (!driver) throw ArgumentNullError("driver");
    // A driver that holds itself would never be destroyed and would pass every command to itself.
    if (driver.get() == this) throw ArgumentError("driver: a driver cannot be linked behind itself");
    // The hook can rely on a driver that is neither null nor this one.
    OnLink(driver);
}

void VarnDriver::Unlink(const std::shared_ptr<IVarnDriver>& driver) {
    if (!driver) throw ArgumentNullError("driver");
    OnUnlink(driver);
}

void VarnDriver::Initialize(const KelObject& settings) { OnInitialize(settings); }

KelObject VarnDriver::KelMain(CommandId commandId, const KelObject& payload) { return OnKelMain(commandId, payload); }

bool VarnDriver::PutData(std::shared_ptr<IData> data) { return OnPutData(data); }

void VarnDriver::SetTag(std::shared_ptr<ITag> tag) {
    if (!tag) throw ArgumentNullError("tag");
    OnSetTag(tag);
}

std::shared_ptr<ITag> VarnDriver::GetTag(TagId tagId) { return OnGetTag(tagId); }
std::shared_ptr<ITag> VarnDriver::GetDefaultTag(TagId tagId) { return OnGetDefaultTag(tagId); }
bool VarnDriver::TagExists(TagId tagId) { return OnTagExists(tagId); }
std::optional<std::vector<std::shared_ptr<ITag>>> VarnDriver::GetTagList() { return OnGetTagList(); }
void VarnDriver::TagSaveValue(TagId tagId) { OnTagSaveValue(tagId); }
void VarnDriver::TagRestoreValue(TagId tagId) { OnTagRestoreValue(tagId); }
void VarnDriver::TagFlashValue(TagId tagId) { OnTagFlashValue(tagId); }
void VarnDriver::TagSaveFileEx(const SaveTagParameters& saveParams) { OnTagSaveFileEx(saveParams); }
void VarnDriver::TagRestoreFileEx(const LoadTagParameters& loadParams) { OnTagRestoreFileEx(loadParams); }

std::shared_ptr<IChoice> VarnDriver::GetTagChoiceConfiguration(TagId tagId) {
    return OnGetTagChoiceConfiguration(tagId);
}
std::unique_ptr<IChoiceItem> VarnDriver::GetTagChoice(TagId tagId) { return OnGetTagChoice(tagId); }

StackPage VarnDriver::CheckPage(FeederType feederType) { return OnCheckPage(feederType); }
std::string VarnDriver::GetDriverString(int32_t stringId) { return OnGetDriverString(stringId); }

DialogResult VarnDriver::ShowSettingsDialog(const ConfigurationDialogParameter& parameter) {
    return OnShowSettingsDialog(parameter);
}

void VarnDriver::ForwardTags() { OnForwardTags(); }
// The parameter type is written with its namespace because inside the class the plain name means
// this method.
void VarnDriver::CustomCommand(const Kelvane::CustomCommand& command) { OnCustomCommand(command); }

KelObject VarnDriver::SendToLinkedDrivers(CommandId commandId, const KelObject& payload) {
    // A copy: a driver reached here may link or unlink drivers of this one.
    const std::vector<std::shared_ptr<IVarnDriver>> drivers = m_LinkedDrivers;
    KelObject answer;
    // The copied list also shares ownership, so a driver unlinked during the loop stays alive
    // until the loop ends.
    for (const auto& driver : drivers) answer = driver->KelMain(commandId, payload);
    return answer;
}

void VarnDriver::OnLink(const std::shared_ptr<IVarnDriver>& driver) { m_LinkedDrivers.push_back(driver); }

void VarnDriver::OnUnlink(const std::shared_ptr<IVarnDriver>& driver) {
    // Drivers are compared by pointer and only the first match is removed. OnLink does not look
    // for duplicates, so a driver linked twice receives each command twice and needs two calls to
    // disappear.
    const auto found = std::find(m_LinkedDrivers.begin(), m_LinkedDrivers.end(), driver);
    if (found != m_LinkedDrivers.end()) m_LinkedDrivers.erase(found);
}

void VarnDriver::OnInitialize(const KelObject&) {}

KelObject VarnDriver::OnKelMain(CommandId commandId, const KelObject& payload) {
    switch (commandId) {
        // The base hook stores the tag in this driver only; linked drivers receive it when the
        // tags are forwarded.
        case CommandId::SetTag: OnSetTag(TagPayload(commandId, payload)); return {};
        case CommandId::GetTag: return OnGetTag(PayloadAs<TagId>(commandId, payload, "a tag id"));
        case CommandId::SetTagDefault: {
            const TagId tagId = PayloadAs<TagId>(commandId, payload, "a tag id");
            const std::shared_ptr<ITag> defaultTag = OnGetDefaultTag(tagId);
            // The base hook throws by itself when there is no default; this check covers an
            // override that returns null.
            if (!defaultTag) throw KelNotSupportedTagException(fmt::format("Tag {0} has no default value", tagId));
            // Resetting goes through the same hook as any other change, so an override of OnSetTag
            // sees it too.
            OnSetTag(defaultTag);
            return {};
        }
        case CommandId::Data: return OnPutData(PayloadAs<std::shared_ptr<IData>>(commandId, payload, "a data block"));
        case CommandId::ForwardTags: OnForwardTags(); return {};
        case CommandId::CustomCommand:
            OnCustomCommand(PayloadAs<Kelvane::CustomCommand>(commandId, payload, "a custom command"));
            return {};
        default: return SendToLinkedDrivers(commandId, payload);
    }
}

bool VarnDriver::OnPutData(const std::shared_ptr<IData>& data) {
    const std::vector<std::shared_ptr<IVarnDriver>> drivers = m_LinkedDrivers;
    // Stays true without linked drivers. A false answer does not end the loop, so later drivers
    // still get the block: answers of true, false and true give false.
    bool zoneContinues = true;
    for (const auto& driver : drivers)
        if (!driver->PutData(data)) zoneContinues = false;
    return zoneContinues;
}

void VarnDriver::OnSetTag(const std::shared_ptr<ITag>& tag) { m_Tags.Set(*tag); }
std::shared_ptr<ITag> VarnDriver::OnGetTag(TagId tagId) { return m_Tags.Get(tagId); }
std::shared_ptr<ITag> VarnDriver::OnGetDefaultTag(TagId tagId) { return m_Tags.GetDefault(tagId); }
bool VarnDriver::OnTagExists(TagId tagId) { return m_Tags.Exists(tagId); }

std::optional<std::vector<std::shared_ptr<ITag>>> VarnDriver::OnGetTagList() {
    std::vector<std::shared_ptr<ITag>> tags = m_Tags.List();
    // An empty store is reported as no list at all, which is why the loops over this hook fall
    // back to an empty vector.
    if (tags.empty()) return std::nullopt;
    return tags;
}

void VarnDriver::OnTagSaveValue(TagId tagId) { m_Tags.SaveValue(tagId); }
void VarnDriver::OnTagRestoreValue(TagId tagId) { m_Tags.RestoreValue(tagId); }
void VarnDriver::OnTagFlashValue(TagId tagId) { m_Tags.FlushValue(tagId); }

void VarnDriver::OnTagSaveFileEx(const SaveTagParameters& saveParams) {
    if (!saveParams.SaveFunc()) throw ArgumentNullError("saveParams");
    const std::string section = SectionName();
    // value_or returns the vector by value, so the loop keeps it alive after the temporary
    // optional is gone. If the callback throws, the tags before the failing one have already been
    // handed over.
    for (const auto& tag : OnGetTagList().value_or(std::vector<std::shared_ptr<ITag>>{}))
        saveParams.SaveFunc()(section, fmt::format("{0}", tag->TagId()), tag->ValuesToText(), saveParams.SaveParams());
}

void VarnDriver::OnTagRestoreFileEx(const LoadTagParameters& loadParams) {
    if (!loadParams.LoadFunc()) throw ArgumentNullError("loadParams");
    const std::string section = SectionName();
    for (const auto& tag : OnGetTagList().value_or(std::vector<std::shared_ptr<ITag>>{})) {
        const std::string current = tag->ValuesToText();
        // Asks the store directly because OnGetDefaultTag throws for a tag without a default,
        // which is an ordinary case here.
        const std::shared_ptr<ITag> defaultTag = m_Tags.FindDefault(tag->TagId());
        // Starts as the current text, so a load function that leaves the value untouched leaves
        // the tag unchanged.
        std::optional<std::string> value = current;
        loadParams.LoadFunc()(section, fmt::format("{0}", tag->TagId()),
                              defaultTag ? defaultTag->ValuesToText() : current, value, loadParams.LoadParams());
        // A value cleared by the load function counts as an empty text and is read as such below,
        // unless the current text is empty as well.
        const std::string loaded = value.value_or(std::string());
        if (loaded == current) continue;
        std::shared_ptr<ITag> restored = tag->Clone();
        // The text is read before OnSetTag runs, so a rejected text leaves this tag as it was. It
        // also ends the loop: tags restored earlier keep their new values and later ones are not
        // asked for.
        restored->SetValuesFromText(loaded);
        OnSetTag(restored);
    }
}

std::shared_ptr<IChoice> VarnDriver::OnGetTagChoiceConfiguration(TagId) { return nullptr; }
std::unique_ptr<IChoiceItem> VarnDriver::OnGetTagChoice(TagId) { return nullptr; }

StackPage VarnDriver::OnCheckPage(FeederType) { return StackPage::NoPage; }
std::string VarnDriver::OnGetDriverString(int32_t) { return {}; }
DialogResult VarnDriver::OnShowSettingsDialog(const ConfigurationDialogParameter&) { return DialogResult::None; }

void VarnDriver::OnForwardTags() {
    // The payload holds exactly a shared pointer to ITag, the type TagPayload looks for. Tags
    // travel one link at a time: a linked driver with the base hooks stores them and passes them
    // on only when told to forward its own.
    for (const auto& tag : OnGetTagList().value_or(std::vector<std::shared_ptr<ITag>>{}))
        SendToLinkedDrivers(CommandId::SetTag, KelObject{tag});
}

void VarnDriver::OnCustomCommand(const Kelvane::CustomCommand& command) {
    SendToLinkedDrivers(CommandId::CustomCommand, KelObject{command});
}

// The name is read anew on each call, so saving and restoring must happen under the same driver
// information, or the values are asked for in a different section.
std::string VarnDriver::SectionName() const {
    return m_DriverInformation ? m_DriverInformation->Name() : std::string();
}

}  // namespace Kelvane
