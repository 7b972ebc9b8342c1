// The exported entries of libkeldfltn that applications and the bridge call.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "EntryGuard.h"
#include "EnvStore.h"
#include "ErrorTexts.h"
#include "Loader.h"
#include "SubDrivers.h"
#include <kelsdk/keldrv_module.h>
#include <kelplatform/ModuleResources.h>
#include <kelplatform/TextConversion.h>

// The records of the interface, as this 64-bit platform lays them out.
static_assert(sizeof(KelDrvHandle) == 4 * sizeof(void*) && KELDRV_HADLE_SIZE == 4 * sizeof(void*));
// The order of the fields matters as much as the size: entries below copy the record bytewise and
// build it by position, with hData as the third of four fields.
static_assert(offsetof(KelDrvHandle, hModule) == sizeof(void*) && offsetof(KelDrvHandle, hData) == 2 * sizeof(void*) &&
              offsetof(KelDrvHandle, hHelp) == 3 * sizeof(void*));
// A RAT travels through param2 by address, so both sides must agree on two 4-byte halves with no
// padding.
static_assert(sizeof(RAT) == 8 && offsetof(RAT, denominator) == 4);
static_assert(sizeof(KelTextBuffer) == 2 * sizeof(void*) && offsetof(KelTextBuffer, size) == sizeof(void*));
// With 8-byte pointers this puts name at offset 8, entry at 16 and level at 24.
static_assert(offsetof(KelDriverModule, name) == 8 && offsetof(KelDriverModule, entry) == 8 + sizeof(void*) &&
              offsetof(KelDriverModule, level) == 8 + 2 * sizeof(void*));

using keldflt::Guarded;
using keldflt::Instance;
using keldflt::WithInstance;

namespace {

// The name of a driver loaded by its entry point, under which it saves its tag set.
constexpr const char* kEntryPointDriverName = "MiniDriver";

// param1 of the tag messages: the tag number in the lower and the value index in the upper 16
// bits. A tag or index that does not fit is refused the way the tag store would refuse it.
int32_t EncodeTag(int32_t tag, int32_t index, intptr_t& param1) {
    // The range check comes before packing because a larger tag would spill into the index bits:
    // 0x10000 would read as tag 0, index 1. Within range, tag 256 with index 2 packs to
    // 0x00020100.
    if (tag < 0 || tag > 0xFFFF) return KEL_PACKED(KEL_ERR_BADTAG);
    if (index < 0 || index > 0xFFFF) return KEL_PACKED(KEL_ERR_PARAM);
    param1 = KEL_TAG_PARAM(tag, index);
    return 0;
}

// Sends a message that answers one value through param2. The caller's variable changes only when
// the driver succeeds.
template <class T>
int32_t SendForValue(const KelDrvHandle* drv, int32_t msg, intptr_t param1, T* out) {
    // Checked before the send, so a call without a place for the answer never reaches the driver.
    if (out == nullptr) return KEL_ERR_PARAM;
    // Starts at zero, so a driver that reports success without writing anything yields 0 and not
    // stack garbage.
    T value{};
    // The driver gets the address of this local, which is good only until the call returns. T must
    // be exactly the type the message writes, since its size is not passed along.
    const int32_t code = KelDrvSend(drv, msg, param1, reinterpret_cast<intptr_t>(&value));
    if (code >= 0) *out = value;
    return code;
}

// Common path of the tag messages whose param2 is already final: a value, an address or 0. A
// refused tag or index returns here, before the driver is asked.
int32_t SendTag(const KelDrvHandle* drv, int32_t msg, int32_t tag, int32_t index, intptr_t param2) {
    intptr_t param1 = 0;
    if (const int32_t refused = EncodeTag(tag, index, param1); refused < 0) return refused;
    return KelDrvSend(drv, msg, param1, param2);
}

// Reads one value of a tag. The tag and index are checked before the out pointer, so a call with
// tag -1 and a null out gets the bad-tag code, not KEL_ERR_PARAM.
template <class T>
int32_t GetTagValue(const KelDrvHandle* drv, int32_t msg, int32_t tag, int32_t index, T* out) {
    intptr_t param1 = 0;
    if (const int32_t refused = EncodeTag(tag, index, param1); refused < 0) return refused;
    return SendForValue(drv, msg, param1, out);
}

// Unlike SendForValue this hands the driver the caller's own buffer, so what the driver writes
// there stays even when it then answers with an error. The KelTextBuffer is a local that carries
// address and size together through the single param2. A size of 0 is passed on; a negative one is
// refused.
int32_t GetTagText(const KelDrvHandle* drv, int32_t msg, int32_t tag, int32_t index, char* text, int32_t size) {
    if (text == nullptr || size < 0) return KEL_ERR_PARAM;
    KelTextBuffer buffer{text, size};
    return SendTag(drv, msg, tag, index, reinterpret_cast<intptr_t>(&buffer));
}

// Links are checked and made under this one lock: two links made at once on two threads, each
// harmless alone, could otherwise close a circle between them. Recursive, because a module may
// link from inside its KEL_DRV_SETNEXT.
std::recursive_mutex& LinkLock() {
    static auto* lock = new std::recursive_mutex;  // never destroyed: links may come during exit
    return *lock;
}

// Refuses a link that would make the chain run in a circle: forwarding would never end.
bool LinkWouldLoop(const Instance& driver, uint64_t nextId) {
    // The walk starts at the driver to be linked to and looks for the driver that would link. With
    // A already linked to B, linking B to A visits A, then B, and finds B: refused. Linking a
    // driver to itself is caught on the first pass.
    uint64_t id = nextId;
    // A chain through n different drivers needs n passes for their ids and one more to see the
    // closing 0, hence the + 1. With three registered drivers the fourth pass is the last an open
    // chain can need.
    for (size_t steps = keldflt::RegisteredCount() + 1; steps > 0; --steps) {
        if (id == 0) return false;
        if (id == driver.Id()) return true;
        const auto instance = keldflt::FindById(id);
        // An id that is no longer registered counts as the end of the chain.
        if (!instance) return false;
        id = instance->NextId();
    }
    return true;  // a walk longer than the registry: a circle that is already there
}

// Builds the text that KelDrvLoad records for a refused open. It must run while the instance still
// exists, because the description comes from the driver's own detail table.
std::string OpenFailureDetail(Instance& instance, const std::string& label, int32_t code) {
    // A packed code may come with the description the driver gave for its detail number.
    if (KelIsPacked(code)) {
        // A packed code without a description falls through to the plain text with the number.
        if (auto description = instance.Details().Get(KelErrorDetail(code))) return label + ": " + *description;
    }
    return fmt::format("{0}: the driver refused to open (code {1})", label, code);
}

// Compares the error number alone and ignores the detail part, so a query for detail 7 matches as
// well as the one for 0 used as the pattern here.
bool IsDetailQuery(int32_t code) {
    return KelIsPacked(code) && KelErrorNumber(code) == KelErrorNumber(KEL_DETAIL_QUERY(0));
}

// The message of a code; asked without a driver for the code of this thread's last load failure
// or configuration-store failure, it also says what was wrong.
std::string MessageOf(int32_t code, const KelDrvHandle* drv) {
    std::string message = keldflt::ErrorText(code);
    // With a driver given, the thread's last load or store failure is left out, since it need not
    // concern that driver. Otherwise the load failure is asked first and the store failure only
    // when the first has nothing for this code.
    if (drv == nullptr) {
        auto detail = keldflt::LoadFailureDetail(code);
        if (!detail) detail = keldflt::StoreFailureDetail(code);
        if (detail) message += ": " + *detail;
    }
    return message;
}

std::string VersionText(const std::array<uint16_t, 4>& version) {
    return fmt::format("{0}.{1}.{2}.{3}", version[0], version[1], version[2], version[3]);
}

}  // namespace

// ---- Library, memory --------------------------------------------------------------------------

int32_t KELAPI KeldfltInit(void) {
    return 0;  // everything the library needs is created on first use
}

// The block comes from calloc and must go back through KelMemFreePtr. A count of 0 still allocates
// one byte, so a null result means that memory ran out and not that nothing was asked for.
void* KELAPI KelMemAllocPtr(uint32_t count, uint32_t flags) {
    static_cast<void>(flags);  // every block is zeroed
    return std::calloc(count == 0 ? 1 : count, 1);
}

// Null is allowed and does nothing.
void KELAPI KelMemFreePtr(void* block) { std::free(block); }

// ---- Driver life cycle ------------------------------------------------------------------------

int32_t KELAPI KelDrvLoad(intptr_t root, const void* nameOrEntry, void* block, int32_t param) {
    static_cast<void>(root);  // always 0
    return Guarded([&]() -> int32_t {
        if (block == nullptr) return KEL_ERR_PARAM;
        // The record is filled in only at the very end, so a load that fails at a later step
        // leaves the caller with a zeroed block.
        std::memset(block, 0, sizeof(KelDrvHandle));
        // Forgets an earlier failure of this thread, so that MessageOf does not attach its detail
        // to the outcome of this load.
        keldflt::ClearLoadFailure();

        keldflt::OpenedModule opened;
        std::string label;
        std::string familyName;
        // param selects what nameOrEntry is: 0 for a driver name, 1 for the address of an entry
        // point. Other values are refused, as is a null entry point.
        if (param == 0) {
            const auto* name = static_cast<const char*>(nameOrEntry);
            // Nothing is registered yet, so a failure here needs no undoing.
            if (const int32_t code = keldflt::OpenDriverModule(name, opened); code < 0) return code;
            label = std::string(KEL_DRIVER_FILE_PREFIX) + name + KEL_DRIVER_FILE_SUFFIX;
            familyName = name;
        } else if (param == 1 && nameOrEntry != nullptr) {
            // No module is opened on this path and opened.module stays empty. The caller must keep
            // the code behind the entry point loaded for as long as the driver is in use.
            opened.entry = reinterpret_cast<KelDrvEntry>(const_cast<void*>(nameOrEntry));
            label = "driver entry";
            familyName = kEntryPointDriverName;
        } else {
            return KEL_ERR_PARAM;
        }

        // The instance takes over the opened module. Each load gets a DriverFamily of its own,
        // even when the same name is loaded twice.
        const auto instance = Instance::Create(std::move(opened.module), opened.entry, opened.level,
                                               std::make_shared<keldflt::DriverFamily>(familyName));
        // Registered before KEL_DRV_OPEN, so that calls the module makes with its own handle while
        // opening can already find the instance.
        keldflt::Register(instance);
        // Takes the registration back on each way out that does not set keep, including an
        // exception thrown while the driver opens.
        struct Registration {
            uint64_t id;
            bool keep = false;
            ~Registration() {
                if (!keep) keldflt::Unregister(id);
            }
        } registration{instance->Id()};

        // The module declares its tags while it opens. A driver that refuses to open is
        // destroyed without KEL_DRV_CLOSE: it releases what it took before it answers.
        const int32_t opening = instance->Send(KEL_DRV_OPEN, 0, 0);
        if (opening < 0) {
            // Recorded before the return, because leaving this scope unregisters the instance that
            // supplies the description.
            keldflt::RecordLoadFailure(opening, OpenFailureDetail(*instance, label, opening));
            return opening;
        }
        // The caller gets a copy of the handle record; the instance keeps its own.
        std::memcpy(block, &instance->Self(), sizeof(KelDrvHandle));
        // Set last, once nothing that could fail remains. The result is then 0 even if the driver
        // answered the open with a positive number.
        registration.keep = true;
        return 0;
    });
}

// The name travels as an address in param1 and param in param2.
int32_t KELAPI KelDrvInitialize(const KelDrvHandle* drv, const char* name, int32_t param) {
    return KelDrvSend(drv, KEL_DRV_INIT, reinterpret_cast<intptr_t>(name), param);
}

void KELAPI KelDrvUnload(void* block) {
    static_cast<void>(Guarded([&]() -> int32_t {
        if (block == nullptr) return 0;
        KelDrvHandle record;
        // The block is untyped memory, so its bytes are copied into a real record before the
        // lookup.
        std::memcpy(&record, block, sizeof record);
        const auto instance = keldflt::Find(&record);
        // Its open sub-drivers end first, deepest first.
        if (!instance || !keldflt::EndDriver(*instance)) return 0;
        // Cleared only after EndDriver has reported success; otherwise the caller's handle stays
        // as it was.
        std::memset(block, 0, sizeof(KelDrvHandle));
        return 0;
    }));
}

// Makes drv forward to next; a null next removes the link. An unknown next or one that would close
// a circle is refused before anything changes.
int32_t KELAPI KelDrvLink(const KelDrvHandle* drv, const KelDrvHandle* next) {
    return WithInstance(drv, [&](Instance& instance) -> int32_t {
        // Held from the circle check until the driver has answered, so no other link can be made
        // between the check and the change it allowed.
        const std::lock_guard linking(LinkLock());
        std::shared_ptr<Instance> target;
        if (next != nullptr) {
            target = keldflt::Find(next);
            if (!target) return KEL_ERR_HANDLE;
            if (LinkWouldLoop(instance, target->Id())) return KEL_ERR_PARAM;
        }
        // Kept so that a refusal can put the old link back.
        const uint64_t previous = instance.NextId();
        // Set before the message, so the new link is already in place while the driver handles
        // KEL_DRV_SETNEXT. The message carries the target's address, or 0 when unlinking.
        instance.SetNextId(target ? target->Id() : 0);
        const int32_t code = instance.Send(KEL_DRV_SETNEXT, 0, target ? target->Address() : 0);
        if (code < 0) instance.SetNextId(previous);  // a refused link changes nothing
        return code;
    });
}

// Most entries here end in this call: they pack their arguments into param1 and param2, and
// WithInstance turns the handle into the instance that receives them.
int32_t KELAPI KelDrvSend(const KelDrvHandle* drv, int32_t msg, intptr_t param1, intptr_t param2) {
    return WithInstance(drv, [&](Instance& instance) { return instance.Send(msg, param1, param2); });
}

int32_t KELAPI KelDrvConfigure(const KelDrvHandle* drv, intptr_t parentWindow) {
    return KelDrvSend(drv, KEL_DRV_CONFIGURE, parentWindow, 0);
}

// Asks the driver itself; the level found when the module was opened is not consulted here.
int32_t KELAPI KelDrvGetLevel(const KelDrvHandle* drv, int32_t* level) {
    return SendForValue(drv, KEL_DRV_GETLEVEL, 0, level);
}

// Two answers come back: the return value is the driver's code, and *result is what it wrote,
// stored only when the code is not negative.
int32_t KELAPI KelDrvPageLoaded(const KelDrvHandle* drv, int32_t flags, int32_t* result) {
    return SendForValue(drv, KEL_DRV_PAGELOADED, flags, result);
}

// No size is passed, so text must have room for KEL_DRV_STRING_SIZE characters. It stays untouched
// when the driver fails.
int32_t KELAPI KelDrvGetString(const KelDrvHandle* drv, int32_t stringId, char* text) {
    if (text == nullptr) return KEL_ERR_PARAM;
    // The driver writes into a buffer of ours, so the caller's always ends terminated.
    char answer[KEL_DRV_STRING_SIZE] = {};
    const int32_t code = KelDrvSend(drv, KEL_DRV_GETSTRING, stringId, reinterpret_cast<intptr_t>(answer));
    if (code >= 0) {
        // Looks at no more than KEL_DRV_STRING_SIZE - 1 characters, so an answer that fills the
        // whole array without a terminator loses its last character and the result still fits with
        // its zero.
        const size_t length = strnlen(answer, KEL_DRV_STRING_SIZE - 1);
        std::memcpy(text, answer, length);
        text[length] = '\0';
    }
    return code;
}

// Describes a driver file from its resources, without creating an instance. Callers can list the
// models by counting index up from 0 until KEL_ERR_NOTFOUND, but the same code also reports a file
// that cannot be opened.
int32_t KELAPI KelDrvGetInfo(const char* path, int32_t date, int32_t time, char* description, int32_t descriptionSize,
                             int32_t index, int32_t* versionMS, int32_t* versionLS, char* libraryVersion,
                             char* driverVersion, int32_t flags) {
    static_cast<void>(date);  // reserved by the interface
    static_cast<void>(time);
    static_cast<void>(flags);
    return Guarded([&]() -> int32_t {
        if (path == nullptr || description == nullptr || descriptionSize <= 0) return KEL_ERR_PARAM;
        const auto read = kelplatform::ReadModuleResources(path);
        if (const auto* error = std::get_if<kelplatform::ModuleResourcesError>(&read))
            return *error == kelplatform::ModuleResourcesError::CannotOpen ? KEL_ERR_NOTFOUND : KEL_ERR_FBADFMT;
        const auto& resources = std::get<kelplatform::ModuleResources>(read);
        // Outputs are written only after this check, so a failed call leaves them all as they
        // were.
        if (index < 0 || static_cast<size_t>(index) >= resources.models.size()) return KEL_ERR_NOTFOUND;

        kelplatform::CopyToBuffer(resources.models[static_cast<size_t>(index)], description, descriptionSize);
        const auto& version = resources.version;
        if (versionMS != nullptr)
            *versionMS = static_cast<int32_t>(static_cast<uint32_t>(version[0]) << 16 | version[1]);
        if (versionLS != nullptr)
            *versionLS = static_cast<int32_t>(static_cast<uint32_t>(version[2]) << 16 | version[3]);
        // The two texts differ in source: this one is the version of this library, driverVersion
        // that of the file. No sizes are passed, so each buffer given must hold
        // KEL_VERSION_TEXT_SIZE characters.
        if (libraryVersion != nullptr)
            kelplatform::CopyToBuffer(KELDFLTN_VERSION, libraryVersion, KEL_VERSION_TEXT_SIZE);
        if (driverVersion != nullptr)
            kelplatform::CopyToBuffer(VersionText(version), driverVersion, KEL_VERSION_TEXT_SIZE);
        return 0;
    });
}

// ---- Error texts ------------------------------------------------------------------------------

int32_t KELAPI KelDrvGetError(const char* root, const KelDrvHandle* drv, int32_t code, char* text, int32_t size) {
    static_cast<void>(root);  // always null
    if (text == nullptr || size <= 0) return KEL_ERR_PARAM;
    // Ordinary codes become a message with or without a driver. A detail query asks for the text a
    // driver attached to a detail number and is answered from that driver alone.
    if (!IsDetailQuery(code)) {
        return Guarded([&] {
            kelplatform::CopyToBuffer(MessageOf(code, drv), text, size);
            return 0;
        });
    }
    // Without a driver there is no detail table to look in.
    if (drv == nullptr) return KEL_ERR_NOTFOUND;
    return WithInstance(drv, [&](Instance& instance) -> int32_t {
        const auto description = instance.Details().Get(KelErrorDetail(code));
        if (!description) return KEL_ERR_NOTFOUND;
        kelplatform::CopyToBuffer(*description, text, size);
        return 0;
    });
}

// Differs from KelDrvGetError in more than the encoding: a detail query is not singled out here,
// so it is handled by MessageOf like other codes. The text is converted before it is fitted to the
// buffer.
int32_t KELAPI KelDrvGetErrorUnicode(const char* root, const KelDrvHandle* drv, int32_t code, char16_t* text,
                                     int32_t size) {
    static_cast<void>(root);  // always null
    if (text == nullptr || size <= 0) return KEL_ERR_PARAM;
    return Guarded([&] {
        kelplatform::CopyToBuffer(kelplatform::ToUtf16(MessageOf(code, drv)), text, size);
        return 0;
    });
}

// ---- Tags -------------------------------------------------------------------------------------

int32_t KELAPI KelTagGetType(const KelDrvHandle* drv, int32_t tag, int32_t* type) {
    return GetTagValue(drv, KEL_TAG_GET_TYPE, tag, 0, type);
}

int32_t KELAPI KelTagGetLength(const KelDrvHandle* drv, int32_t tag, int32_t* length) {
    return GetTagValue(drv, KEL_TAG_GET_LENGTH, tag, 0, length);
}

// Adding KEL_TAG_DEFAULT to a get message asks for the default in place of the current value; the
// arguments stay the same.
int32_t KELAPI KelTagGetLengthDefault(const KelDrvHandle* drv, int32_t tag, int32_t* length) {
    return GetTagValue(drv, KEL_TAG_GET_LENGTH + KEL_TAG_DEFAULT, tag, 0, length);
}

// The value is pointer-sized. A caller that passes the address of a 32-bit variable would have its
// neighbour overwritten.
int32_t KELAPI KelTagGetLong(const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t* value) {
    return GetTagValue(drv, KEL_TAG_GET_LONG, tag, index, value);
}

int32_t KELAPI KelTagGetLongDefault(const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t* value) {
    return GetTagValue(drv, KEL_TAG_GET_LONG + KEL_TAG_DEFAULT, tag, index, value);
}

// Both halves arrive together: the caller's RAT is assigned as a whole after success.
int32_t KELAPI KelTagGetRational(const KelDrvHandle* drv, int32_t tag, int32_t index, RAT* value) {
    return GetTagValue(drv, KEL_TAG_GET_RATIONAL, tag, index, value);
}

int32_t KELAPI KelTagGetRationalDefault(const KelDrvHandle* drv, int32_t tag, int32_t index, RAT* value) {
    return GetTagValue(drv, KEL_TAG_GET_RATIONAL + KEL_TAG_DEFAULT, tag, index, value);
}

// Here size comes before text, the reverse of KelChoiceGetAscii.
int32_t KELAPI KelTagGetAscii(const KelDrvHandle* drv, int32_t tag, int32_t size, char* text) {
    return GetTagText(drv, KEL_TAG_GET_ASCII, tag, 0, text, size);
}

int32_t KELAPI KelTagGetAsciiDefault(const KelDrvHandle* drv, int32_t tag, int32_t size, char* text) {
    return GetTagText(drv, KEL_TAG_GET_ASCII + KEL_TAG_DEFAULT, tag, 0, text, size);
}

// The new length is itself param2, not an address.
int32_t KELAPI KelTagSetLength(const KelDrvHandle* drv, int32_t tag, int32_t length) {
    return SendTag(drv, KEL_TAG_SET_LENGTH, tag, 0, length);
}

// The number is passed by value in param2, whereas KelTagSetRational and KelTagSetAscii pass an
// address there.
int32_t KELAPI KelTagSetLong(const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t value) {
    return SendTag(drv, KEL_TAG_SET_LONG, tag, index, value);
}

int32_t KELAPI KelTagSetRational(const KelDrvHandle* drv, int32_t tag, int32_t index, const RAT* value) {
    // The driver would receive this pointer as a bare integer, so null is stopped here.
    if (value == nullptr) return KEL_ERR_PARAM;
    return SendTag(drv, KEL_TAG_SET_RATIONAL, tag, index, reinterpret_cast<intptr_t>(value));
}

// No length goes with the text, so it must be zero-terminated.
int32_t KELAPI KelTagSetAscii(const KelDrvHandle* drv, int32_t tag, const char* text) {
    if (text == nullptr) return KEL_ERR_PARAM;
    return SendTag(drv, KEL_TAG_SET_ASCII, tag, 0, reinterpret_cast<intptr_t>(text));
}

// Save, restore and flush carry nothing but the tag number: index and param2 are 0.
int32_t KELAPI KelTagSaveValue(const KelDrvHandle* drv, int32_t tag) {
    return SendTag(drv, KEL_TAG_SAVE_VALUE, tag, 0, 0);
}

int32_t KELAPI KelTagRestoreValue(const KelDrvHandle* drv, int32_t tag) {
    return SendTag(drv, KEL_TAG_RESTORE_VALUE, tag, 0, 0);
}

int32_t KELAPI KelTagFlushValue(const KelDrvHandle* drv, int32_t tag) {
    return SendTag(drv, KEL_TAG_FLUSH_VALUE, tag, 0, 0);
}

// ---- Choices ----------------------------------------------------------------------------------

int32_t KELAPI KelChoiceGetCount(const KelDrvHandle* drv, int32_t tag, int32_t* count) {
    return GetTagValue(drv, KEL_CHOICE_GET_COUNT, tag, 0, count);
}

int32_t KELAPI KelChoiceGetFlags(const KelDrvHandle* drv, int32_t tag, int32_t* flags) {
    return GetTagValue(drv, KEL_CHOICE_GET_FLAGS, tag, 0, flags);
}

int32_t KELAPI KelChoiceGetLong(const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t* value) {
    return GetTagValue(drv, KEL_CHOICE_GET_LONG, tag, index, value);
}

int32_t KELAPI KelChoiceGetAsciiLen(const KelDrvHandle* drv, int32_t tag, int32_t index, int32_t* length) {
    return GetTagValue(drv, KEL_CHOICE_GET_ASCIILEN, tag, index, length);
}

// Here index goes into param1, while text and size travel together in the KelTextBuffer.
int32_t KELAPI KelChoiceGetAscii(const KelDrvHandle* drv, int32_t tag, int32_t index, char* text, int32_t size) {
    return GetTagText(drv, KEL_CHOICE_GET_ASCII, tag, index, text, size);
}

int32_t KELAPI KelChoiceGetRational(const KelDrvHandle* drv, int32_t tag, int32_t index, RAT* value) {
    return GetTagValue(drv, KEL_CHOICE_GET_RATIONAL, tag, index, value);
}

// ---- Configuration store ----------------------------------------------------------------------

int16_t KELAPI KelEnvPut(intptr_t reserved, const char* section, const char* entry, const char* value) {
    static_cast<void>(reserved);  // always 0
    return static_cast<int16_t>(Guarded([&]() -> int32_t {
        if (section == nullptr || entry == nullptr || value == nullptr) return KEL_ERR_PARAM;
        return keldflt::EnvPut(section, entry, value);
    }));
}

int16_t KELAPI KelEnvGet(intptr_t reserved, const char* section, const char* entry, char* value, uint16_t size) {
    static_cast<void>(reserved);  // always 0
    return static_cast<int16_t>(Guarded([&]() -> int32_t {
        if (section == nullptr || entry == nullptr || value == nullptr || size == 0) return KEL_ERR_PARAM;
        // The result counts the bytes written in 16 signed bits: never write more than it can hold.
        const int usable = std::min<int>(size, std::numeric_limits<int16_t>::max() + 1);
        const auto text = keldflt::EnvGet(section, entry);
        // A missing value is an error, and the caller's buffer is left alone.
        if (!text) return KEL_ERR_GETENV;
        return kelplatform::CopyToBuffer(*text, value, usable);
    }));
}

// ---- Area dialog ------------------------------------------------------------------------------

int32_t KELAPI KelAreaDialogSetCallback(const KelDrvHandle* drv, KelAreaDialogCallback callback, intptr_t param) {
    return WithInstance(drv, [&](Instance& instance) {
        instance.SetAreaCallback(callback, param);
        return 0;
    });
}

// ---- Choice tree ------------------------------------------------------------------------------

int16_t* KELAPI KelDrvDnChoiceSize(void* hData) {
    const KelDrvHandle record{nullptr, nullptr, hData, nullptr};
    // The code of WithInstance is dropped, so null is the one sign of failure: it stays when no
    // instance is found.
    int16_t* count = nullptr;
    static_cast<void>(WithInstance(&record, [&](Instance& instance) {
        count = instance.Family().choiceTree.CountAddress();
        return 0;
    }));
    return count;
}

// Companion of KelDrvDnChoiceSize, found the same way and bound by the same lifetime. It gives the
// address of the table pointer, and the number of entries has to be read through the other call.
const KelChoiceNode* const* const* KELAPI KelDrvDhChoiceList(void* hData) {
    const KelDrvHandle record{nullptr, nullptr, hData, nullptr};
    const KelChoiceNode* const* const* table = nullptr;
    static_cast<void>(WithInstance(&record, [&](Instance& instance) {
        table = instance.Family().choiceTree.TableAddress();
        return 0;
    }));
    return table;
}

// ---- Whole tag-set save and restore -----------------------------------------------------------

int32_t KELAPI KelTagSaveFileEx(const KelDrvHandle* drv, KelTagSaveCallback save, intptr_t params) {
    return KelDrvSend(drv, KEL_TAG_SAVE_FILE, reinterpret_cast<intptr_t>(save), params);
}

// Mirrors KelTagSaveFileEx with a load callback, whose type must match what the driver casts
// param1 back to.
int32_t KELAPI KelTagRestoreFileEx(const KelDrvHandle* drv, KelTagLoadCallback load, intptr_t params) {
    return KelDrvSend(drv, KEL_TAG_RESTORE_FILE, reinterpret_cast<intptr_t>(load), params);
}
