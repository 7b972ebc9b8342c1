// One open SANE device: the owner of its handle (closed exactly once) and of the list of its
// options as SANE describes them now. Every call takes the SANE lock for its own duration.
#pragma once

#include "Devices.h"
#include "SaneLibrary.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sanedriver {

struct Option {
    SANE_Int index = 0;
    int32_t tag = 0;  // the driver's tag for it; 0 until the tags are declared
    SANE_Value_Type type = SANE_TYPE_BOOL;
    SANE_Unit unit = SANE_UNIT_NONE;
    SANE_Int size = 0;
    SANE_Int cap = 0;
    std::string name;
    std::string title;

    bool Active() const noexcept { return SANE_OPTION_IS_ACTIVE(cap); }
    bool Settable() const noexcept { return SANE_OPTION_IS_SETTABLE(cap); }
    // A value software can read: active and detectable (a hardware switch may not be).
    bool Readable() const noexcept { return Active() && (cap & SANE_CAP_SOFT_DETECT) != 0; }
    // The number of values: words for BOOL, INT and FIXED, one text for STRING, none for BUTTON.
    size_t Count() const noexcept;
};

class ScannerDevice {
public:
    // Opens `device`; a Failure names the device and SANE's words when it cannot be opened.
    ScannerDevice(const SaneSession& session, const Device& device);
    ~ScannerDevice();
    ScannerDevice(const ScannerDevice&) = delete;
    ScannerDevice& operator=(const ScannerDevice&) = delete;

    const Device& Info() const noexcept { return m_Device; }

    // Reads every option's descriptor again (after SANE_INFO_RELOAD_OPTIONS), keeping the tags.
    void ReloadOptions();
    std::vector<Option>& Options() noexcept { return m_Options; }
    Option* Find(const std::string& name);
    Option* FindByTag(int32_t tag);
    // The descriptor of an option as SANE has it now (constraints included); never null.
    const SANE_Option_Descriptor& Descriptor(const Option& option) const;

    // The value of an option as raw SANE words or text (option.size bytes).
    std::vector<SANE_Word> GetWords(const Option& option) const;
    std::string GetText(const Option& option) const;
    // Sets the value and answers SANE's info bits; a Failure when SANE refuses. When SANE answers
    // SANE_INFO_RELOAD_OPTIONS the descriptors are read again here: an Option found before is then
    // stale, and is to be found again by its name.
    SANE_Int SetWords(const Option& option, std::vector<SANE_Word> words);
    SANE_Int SetText(const Option& option, const std::string& text);
    SANE_Int Press(const Option& option);

    // The acquisition calls; each answers SANE's status.
    SANE_Status Start();
    SANE_Status Parameters(SANE_Parameters& parameters);
    SANE_Status Read(SANE_Byte* data, SANE_Int max, SANE_Int& length);
    void Cancel();
    // SANE's words for a status.
    std::string Words(SANE_Status status) const;

private:
    SANE_Int Control(const Option& option, SANE_Action action, void* value) const;
    SANE_Int Set(const Option& option, void* value);

    const SaneSession& m_Session;
    Device m_Device;
    SANE_Handle m_Handle = nullptr;
    std::vector<Option> m_Options;
};

}  // namespace sanedriver
