// The options of the open device as tags of the root driver: declaration with their choices, and
// values carried between the tag store and the device in both directions.
#pragma once

#include "ScannerDevice.h"

#include <keldfltn/keldfltn.h>

#include <map>
#include <string>
#include <utility>

namespace sanedriver {

// The tag numbers given to option names and types, for the life of a root driver: a device opened
// later gets the same tag for an option of the same name and type.
class OptionNumbers {
public:
    int32_t TagFor(const std::string& name, SANE_Value_Type type);

private:
    std::map<std::pair<std::string, int>, int32_t> m_Tags;
    int32_t m_Next = 0x7800;  // SANE_TAG_OPTION_FIRST
};

// Declares a tag for every option of `device` not yet declared, and then makes the choices and
// values of every option's tag those of the device.
void DeclareOptionTags(intptr_t root, ScannerDevice& device, OptionNumbers& numbers);

// The choices and the value of the option's tag from the device (options without a readable value keep theirs).
void RefreshOptionTag(intptr_t root, ScannerDevice& device, const Option& option);

// A Failure for an option that is inactive or read only: checked before its tag takes a value.
void CheckWritable(const ScannerDevice& device, const Option& option);

// Sets the option to the value its tag holds in the store. Answers SANE's info bits; a Failure for
// a value the device refuses.
SANE_Int WriteOptionFromTag(intptr_t root, ScannerDevice& device, const Option& option);

// Conversions of SANE's fixed-point values.
RAT RationalOfFixed(SANE_Fixed value);
SANE_Fixed FixedOfRational(const RAT& value);

// The unit as a short text: "dpi", "mm", "%", "us", "bit", "px" or "".
const char* UnitText(SANE_Unit unit);

}  // namespace sanedriver
