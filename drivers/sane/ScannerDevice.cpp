/*
 * Owns one open SANE handle and a list of the device's named options, and passes each call to
 * SANE's table under the process-wide lock. The constructor opens the handle and fills the list,
 * and the destructor closes the handle. Value reads and writes meet in Control, which turns a bad
 * status into a Failure. Writes also pass through Set, which rebuilds the list when SANE asks for
 * it, so pointers into the list last only until then. The acquisition calls hand SANE's status
 * back instead of throwing.
 */
#include "ScannerDevice.h"

#include "Failure.h"

#include <kelbase/kel_result.h>

namespace sanedriver {

// SANE gives the size in bytes: 12 bytes of 4-byte words are 3 values. A size below one word still
// counts as one value.
size_t Option::Count() const noexcept {
    switch (type) {
        case SANE_TYPE_BOOL:
        case SANE_TYPE_INT:
        case SANE_TYPE_FIXED: return size >= static_cast<SANE_Int>(sizeof(SANE_Word)) ? size / sizeof(SANE_Word) : 1;
        case SANE_TYPE_STRING: return 1;
        default: return 0;
    }
}

ScannerDevice::ScannerDevice(const SaneSession& session, const Device& device) : m_Session(session), m_Device(device) {
    if (!session.Available()) throw Failure(KEL_ERR_NODEV, 1, session.Problem());
    SANE_Status status = SANE_STATUS_GOOD;
    {
        // The block frees the lock as soon as the open returns, before the failure text is put
        // together.
        const auto lock = LockSane();
        status = session.Entries().open(device.name.c_str(), &m_Handle);
    }
    if (status != SANE_STATUS_GOOD || m_Handle == nullptr)
        ThrowStatus(status, "The scanner " + device.name + " cannot be opened", Words(status));
    ReloadOptions();
}

ScannerDevice::~ScannerDevice() {
    const auto lock = LockSane();
    m_Session.Entries().close(m_Handle);
}

// The new list is built aside and moved in at the end, because Find must still see the old one
// while the tags are carried over. Afterwards every Option pointer or reference taken before is
// invalid.
void ScannerDevice::ReloadOptions() {
    std::vector<Option> options;
    const auto lock = LockSane();
    // Option 0 holds the number of options.
    SANE_Word count = 0;
    if (m_Session.Entries().controlOption(m_Handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        count = 0;
    for (SANE_Int index = 1; index < count; ++index) {
        const SANE_Option_Descriptor* descriptor = m_Session.Entries().getOptionDescriptor(m_Handle, index);
        // Lookup is by name, so groups and nameless options are left out. The index therefore
        // keeps SANE's own number and is not the position in the list.
        if (descriptor == nullptr || descriptor->type == SANE_TYPE_GROUP || descriptor->name == nullptr ||
            *descriptor->name == '\0')
            continue;
        Option option;
        option.index = index;
        option.type = descriptor->type;
        option.unit = descriptor->unit;
        option.size = descriptor->size;
        option.cap = descriptor->cap;
        option.name = descriptor->name;
        option.title = descriptor->title != nullptr ? descriptor->title : "";
        // Matched by name, since an index may mean another option after a reload. An option not
        // seen before keeps tag 0.
        if (const Option* known = Find(option.name)) option.tag = known->tag;
        options.push_back(std::move(option));
    }
    m_Options = std::move(options);
}

Option* ScannerDevice::Find(const std::string& name) {
    for (Option& option : m_Options)
        if (option.name == name) return &option;
    return nullptr;
}

Option* ScannerDevice::FindByTag(int32_t tag) {
    for (Option& option : m_Options)
        if (option.tag == tag) return &option;
    return nullptr;
}

// SANE keeps a descriptor at its address until the device is closed, but its contents may change
// after an option is set.
const SANE_Option_Descriptor& ScannerDevice::Descriptor(const Option& option) const {
    const auto lock = LockSane();
    const SANE_Option_Descriptor* descriptor = m_Session.Entries().getOptionDescriptor(m_Handle, option.index);
    if (descriptor == nullptr) throw Failure(KEL_ERR_SCANNER, 0, "The scanner no longer describes " + option.name);
    return *descriptor;
}

SANE_Int ScannerDevice::Control(const Option& option, SANE_Action action, void* value) const {
    SANE_Int info = 0;
    SANE_Status status = SANE_STATUS_GOOD;
    {
        const auto lock = LockSane();
        status = m_Session.Entries().controlOption(m_Handle, option.index, action, value, &info);
    }
    if (status != SANE_STATUS_GOOD)
        ThrowStatus(status,
                    "The scanner " + m_Device.name + " refuses to " +
                        (action == SANE_ACTION_GET_VALUE ? "read" : "set") + " its option " + option.name,
                    Words(status));
    return info;
}

// Never empty, so callers may take front() without a check.
std::vector<SANE_Word> ScannerDevice::GetWords(const Option& option) const {
    std::vector<SANE_Word> words(std::max<size_t>(1, option.Count()));
    Control(option, SANE_ACTION_GET_VALUE, words.data());
    return words;
}

// One zero byte more than the option's size ends the text even when the backend fills the whole
// buffer.
std::string ScannerDevice::GetText(const Option& option) const {
    std::string text(static_cast<size_t>(std::max<SANE_Int>(1, option.size)) + 1, '\0');
    Control(option, SANE_ACTION_GET_VALUE, text.data());
    return std::string(text.c_str());
}

// `option` may be an element of the list that ReloadOptions replaces, so it must not be used after
// that call.
SANE_Int ScannerDevice::Set(const Option& option, void* value) {
    const SANE_Int info = Control(option, SANE_ACTION_SET_VALUE, value);
    if ((info & SANE_INFO_RELOAD_OPTIONS) != 0) ReloadOptions();
    return info;
}

// The words are fitted to the option's count: {300} for an option of two words becomes {300, 0}.
SANE_Int ScannerDevice::SetWords(const Option& option, std::vector<SANE_Word> words) {
    words.resize(std::max<size_t>(1, option.Count()));
    return Set(option, words.data());
}

SANE_Int ScannerDevice::SetText(const Option& option, const std::string& text) {
    // SANE reads (and may rewrite) a buffer of the option's size.
    std::string buffer(std::max<size_t>(static_cast<size_t>(std::max<SANE_Int>(1, option.size)), text.size() + 1), '\0');
    buffer.replace(0, text.size(), text);
    return Set(option, buffer.data());
}

// A button has no value, hence the null, but pressing it can still cause a reload through Set.
SANE_Int ScannerDevice::Press(const Option& option) { return Set(option, nullptr); }

SANE_Status ScannerDevice::Start() {
    const auto lock = LockSane();
    return m_Session.Entries().start(m_Handle);
}

SANE_Status ScannerDevice::Parameters(SANE_Parameters& parameters) {
    const auto lock = LockSane();
    return m_Session.Entries().getParameters(m_Handle, &parameters);
}

// Cleared first, so a read that fails without touching the length reports no bytes.
SANE_Status ScannerDevice::Read(SANE_Byte* data, SANE_Int max, SANE_Int& length) {
    length = 0;
    const auto lock = LockSane();
    return m_Session.Entries().read(m_Handle, data, max, &length);
}

// Waits for a Read on another thread to return, since both take the same lock.
void ScannerDevice::Cancel() {
    const auto lock = LockSane();
    m_Session.Entries().cancel(m_Handle);
}

std::string ScannerDevice::Words(SANE_Status status) const { return StatusText(m_Session.Entries(), status); }

}  // namespace sanedriver
