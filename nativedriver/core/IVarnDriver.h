// A driver of a capture pipeline.
//
// Drivers are linked into a pipeline: each driver passes its output (commands, data, tags) on to
// the drivers linked behind it, in the order in which they were linked. Drivers are held by
// std::shared_ptr; a link holds the driver behind it. A driver serves one pipeline, on one thread
// at a time.
#pragma once

#include "core/CoreApi.h"

#include "core/CommandId.h"
#include "core/ConfigurationDialogParameter.h"
#include "core/CustomCommand.h"
#include "core/DriverEnums.h"
#include "core/IChoice.h"
#include "core/IChoiceItem.h"
#include "core/IData.h"
#include "core/ITag.h"
#include "core/IVarnDriverInformation.h"
#include "core/KelObject.h"
#include "core/LoadTagParameters.h"
#include "core/SaveTagParameters.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kelvane {

class KELCORE_API IVarnDriver {
public:
    virtual ~IVarnDriver();

    // The driver's description; null until it is set.
    virtual std::shared_ptr<IVarnDriverInformation> DriverInformation() const = 0;
    virtual void SetDriverInformation(std::shared_ptr<IVarnDriverInformation> information) = 0;

    // The drivers behind this one, in link order.
    virtual const std::vector<std::shared_ptr<IVarnDriver>>& LinkedDrivers() const = 0;
    virtual void Link(std::shared_ptr<IVarnDriver> driver) = 0;
    virtual void Unlink(const std::shared_ptr<IVarnDriver>& driver) = 0;

    // Prepares the driver for work; `settings` is absent, a number (int32_t) or text.
    virtual void Initialize(const KelObject& settings) = 0;
    // Runs one pipeline command (see CommandId for payloads and answers).
    virtual KelObject KelMain(CommandId commandId, const KelObject& payload) = 0;
    // Hands over a block of image data; false when the receiver ended the zone.
    virtual bool PutData(std::shared_ptr<IData> data) = 0;

    virtual void SetTag(std::shared_ptr<ITag> tag) = 0;
    virtual std::shared_ptr<ITag> GetTag(TagId tagId) = 0;
    virtual std::shared_ptr<ITag> GetDefaultTag(TagId tagId) = 0;
    virtual bool TagExists(TagId tagId) = 0;
    // All tags with their current values, or none when the driver has no tags.
    virtual std::optional<std::vector<std::shared_ptr<ITag>>> GetTagList() = 0;
    // Saves the tag's current value, restores the value saved last, or drops it.
    virtual void TagSaveValue(TagId tagId) = 0;
    virtual void TagRestoreValue(TagId tagId) = 0;
    virtual void TagFlashValue(TagId tagId) = 0;
    // Saves or restores the whole tag set through the caller's functions.
    virtual void TagSaveFileEx(const SaveTagParameters& saveParams) = 0;
    virtual void TagRestoreFileEx(const LoadTagParameters& loadParams) = 0;

    // The choices of a tag that depend on other tags, or null.
    virtual std::shared_ptr<IChoice> GetTagChoiceConfiguration(TagId tagId) = 0;
    // The plain choice of a tag (a list or a range), or null.
    virtual std::unique_ptr<IChoiceItem> GetTagChoice(TagId tagId) = 0;

    // Whether a page is waiting.
    virtual StackPage CheckPage(FeederType feederType) = 0;
    virtual std::string GetDriverString(int32_t stringId) = 0;
    virtual DialogResult ShowSettingsDialog(const ConfigurationDialogParameter& parameter) = 0;
    // Sends the driver's tags on to the drivers behind it.
    virtual void ForwardTags() = 0;
    virtual void CustomCommand(const Kelvane::CustomCommand& command) = 0;

protected:
    IVarnDriver() = default;
    IVarnDriver(const IVarnDriver&) = delete;
    IVarnDriver& operator=(const IVarnDriver&) = delete;
};

}  // namespace Kelvane
