// The base of the framework's pipeline drivers.
//
// Every public operation calls its protected hook (Link -> OnLink, KelMain -> OnKelMain, ...); a
// derived driver overrides the hooks it needs. The base hooks make a working pass-through driver
// with a tag store of its own:
//   - OnLink / OnUnlink keep LinkedDrivers();
//   - the tag hooks work on Tags() (a TagStore; declare a driver's tags there);
//   - OnKelMain runs the tag, data, forward-tags and custom commands through their hooks and passes
//     every other command (start and end of stack, page and zone, start of data, commands it does
//     not know) on to the linked drivers;
//   - OnPutData, OnForwardTags and OnCustomCommand pass data, the driver's tags and the command on;
//   - a driver without a source of its own has no page (NoPage), no strings (""), no dialog
//     (DialogResult::None) and no choices (null).
// Not synchronised: a driver serves one pipeline on one thread at a time. Links must form a chain
// without cycles (a cycle keeps its drivers alive and passes commands round forever).
#pragma once

#include "core/CoreApi.h"

#include "core/IVarnDriver.h"
#include "core/TagStore.h"

namespace Kelvane {

class KELCORE_API VarnDriver : public IVarnDriver {
public:
    VarnDriver();
    ~VarnDriver() override;

    std::shared_ptr<IVarnDriverInformation> DriverInformation() const final;
    void SetDriverInformation(std::shared_ptr<IVarnDriverInformation> information) final;

    const std::vector<std::shared_ptr<IVarnDriver>>& LinkedDrivers() const final;
    // Throws ArgumentNullError("driver") for null and ArgumentError for this driver itself.
    void Link(std::shared_ptr<IVarnDriver> driver) final;
    // Throws ArgumentNullError("driver") for null; a driver that is not linked is ignored by the base.
    void Unlink(const std::shared_ptr<IVarnDriver>& driver) final;

    void Initialize(const KelObject& settings) final;
    KelObject KelMain(CommandId commandId, const KelObject& payload) final;
    bool PutData(std::shared_ptr<IData> data) final;

    // Throws ArgumentNullError("tag") for null.
    void SetTag(std::shared_ptr<ITag> tag) final;
    std::shared_ptr<ITag> GetTag(TagId tagId) final;
    std::shared_ptr<ITag> GetDefaultTag(TagId tagId) final;
    bool TagExists(TagId tagId) final;
    std::optional<std::vector<std::shared_ptr<ITag>>> GetTagList() final;
    void TagSaveValue(TagId tagId) final;
    void TagRestoreValue(TagId tagId) final;
    void TagFlashValue(TagId tagId) final;
    void TagSaveFileEx(const SaveTagParameters& saveParams) final;
    void TagRestoreFileEx(const LoadTagParameters& loadParams) final;

    std::shared_ptr<IChoice> GetTagChoiceConfiguration(TagId tagId) final;
    std::unique_ptr<IChoiceItem> GetTagChoice(TagId tagId) final;

    StackPage CheckPage(FeederType feederType) final;
    std::string GetDriverString(int32_t stringId) final;
    DialogResult ShowSettingsDialog(const ConfigurationDialogParameter& parameter) final;
    void ForwardTags() final;
    void CustomCommand(const Kelvane::CustomCommand& command) final;

    // Runs the command on each linked driver (KelMain), in link order, and returns the answer of
    // the last one (empty without linked drivers). A failure stops at the driver that raised it.
    // Drivers linked or unlinked meanwhile take part from the next command on.
    KelObject SendToLinkedDrivers(CommandId commandId, const KelObject& payload);

protected:
    virtual void OnLink(const std::shared_ptr<IVarnDriver>& driver);
    virtual void OnUnlink(const std::shared_ptr<IVarnDriver>& driver);
    // The base does nothing.
    virtual void OnInitialize(const KelObject& settings);
    // Payloads of the wrong type raise KelInvalidTypeException. Answers: the tag for GetTag, a bool
    // for Data, the linked drivers' answer for commands passed on, empty otherwise.
    virtual KelObject OnKelMain(CommandId commandId, const KelObject& payload);
    // Passes the data on to every linked driver; false when one of them ended the zone.
    virtual bool OnPutData(const std::shared_ptr<IData>& data);

    virtual void OnSetTag(const std::shared_ptr<ITag>& tag);
    virtual std::shared_ptr<ITag> OnGetTag(TagId tagId);
    virtual std::shared_ptr<ITag> OnGetDefaultTag(TagId tagId);
    virtual bool OnTagExists(TagId tagId);
    virtual std::optional<std::vector<std::shared_ptr<ITag>>> OnGetTagList();
    virtual void OnTagSaveValue(TagId tagId);
    virtual void OnTagRestoreValue(TagId tagId);
    virtual void OnTagFlashValue(TagId tagId);
    // Saves every tag of OnGetTagList(): section = the driver's name ("" without information),
    // tag = the tag number in decimal, value = ITag::ValuesToText().
    virtual void OnTagSaveFileEx(const SaveTagParameters& saveParams);
    // Asks for every tag of OnGetTagList() as saved by OnTagSaveFileEx, offering the default's text
    // (the current text for a tag without default), and sets the answer with OnSetTag when it
    // differs from the current text. A text that is no value of the tag raises ConversionError.
    virtual void OnTagRestoreFileEx(const LoadTagParameters& loadParams);

    virtual std::shared_ptr<IChoice> OnGetTagChoiceConfiguration(TagId tagId);
    virtual std::unique_ptr<IChoiceItem> OnGetTagChoice(TagId tagId);

    virtual StackPage OnCheckPage(FeederType feederType);
    virtual std::string OnGetDriverString(int32_t stringId);
    virtual DialogResult OnShowSettingsDialog(const ConfigurationDialogParameter& parameter);
    // Sends each tag of OnGetTagList() on with the set-tag command.
    virtual void OnForwardTags();
    virtual void OnCustomCommand(const Kelvane::CustomCommand& command);

    TagStore& Tags() noexcept { return m_Tags; }
    const TagStore& Tags() const noexcept { return m_Tags; }

private:
    std::string SectionName() const;

    std::shared_ptr<IVarnDriverInformation> m_DriverInformation;
    std::vector<std::shared_ptr<IVarnDriver>> m_LinkedDrivers;
    TagStore m_Tags;
};

}  // namespace Kelvane
