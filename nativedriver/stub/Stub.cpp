/*
 * Turns the messages a native driver sends to a C callback into framework commands, and answers
 * its long tag reads from the framework. KelMainEntry finds the Stub in a static registry, KelMain
 * contains exceptions and restores the pending tag on failure, and Dispatch picks the action. Tag
 * handlers return a finished tag, which KelMain sends on as SetTag, while data, start and other
 * commands go to the owner from within Dispatch. The messages of one tag are tied together by
 * m_TagInf: a length message opens it, value messages use or fill it, and completion clears it.
 */
#include "stub/Stub.h"

#include "binding/GuardedCallback.h"

#include "binding/KelDflt.h"
#include "binding/NativeTracer.h"
#include "binding/RetVal.h"
#include "core/BaseData.h"
#include "core/CustomCommand.h"
#include "core/Exceptions.h"
#include "core/Rational.h"
#include "core/Tag.h"
#include "native/KelDfltNative.h"
#include "binding/TagMany.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace Kelvane::Drivers {

using Native::keldflt;

namespace {

// The entry is a plain function: it finds its stub by the data handle of the stub driver that
// calls it (the `drv` record is the stub driver's own).
class StubRegistry {
public:
    void Add(void* driverData, Stub* stub) {
        std::unique_lock lock(m_Mutex);
        // Assignment replaces an entry already stored under the same address, so the newest stub
        // wins.
        m_Stubs[driverData] = stub;
    }
    void Remove(void* driverData) {
        std::unique_lock lock(m_Mutex);
        m_Stubs.erase(driverData);
    }
    // Lookups share the lock, so stubs on different threads do not hold each other up. The lock
    // covers the lookup only: the stub must stay alive until its message has been handled.
    Stub* Find(void* driverData) const {
        std::shared_lock lock(m_Mutex);
        const auto found = m_Stubs.find(driverData);
        return found != m_Stubs.end() ? found->second : nullptr;
    }

private:
    mutable std::shared_mutex m_Mutex;
    std::unordered_map<void*, Stub*> m_Stubs;
};

StubRegistry& Registry() {
    static StubRegistry registry;
    return registry;
}

// The two halves of nParam1: 0x00020100 gives tag 256 here and 2 from High16. The upper half is
// the value's index for single longs and rationals, and the array length for the MANY messages.
int32_t TagIdOf(intptr_t nParam1) { return static_cast<int32_t>(static_cast<uintptr_t>(nParam1) & 0xFFFFu); }
int32_t High16(intptr_t nParam1) { return static_cast<int32_t>((static_cast<uintptr_t>(nParam1) >> 16) & 0xFFFFu); }

template <class T>
std::vector<T> ValuesAs(const std::vector<KelObject>& values) {
    std::vector<T> typed;
    typed.reserve(values.size());
    // The cast throws on a value of another type, so a collection that mixes longs and rationals
    // fails as a whole.
    for (const KelObject& value : values) typed.push_back(std::any_cast<T>(value));
    return typed;
}

// Stores the pointer as shared_ptr<ITag>, because any_cast matches the exact type: a shared_ptr to
// a concrete Tag would not be found under the interface type.
KelObject TagPayload(std::shared_ptr<ITag> tag) { return KelObject{std::move(tag)}; }

}  // namespace

Stub::Stub(IStubOwner& nativeDrv) : m_NativeDrv(nativeDrv), m_Drv(KelDriverHandle::Create(m_StubName)) {
    RetVal{*m_Drv, KelDflt::KelDrvInitialize(*m_Drv, m_StubName, 0)};
    m_RegisteredData = m_Drv->GetNativeHandle().hData;
    // Registered before the callback is installed, so that a message sent while the tag is being
    // set already finds its stub.
    Registry().Add(m_RegisteredData, this);
    const int32_t code =
        keldflt().KelTagSetLong(m_Drv->Use(), TAG_EDRIVER_CALLBACK, 0, reinterpret_cast<intptr_t>(&Stub::KelMainEntry));
    // A throwing constructor never reaches the destructor, so the entry has to go before RetVal
    // raises; otherwise the registry would keep a pointer to a dead object.
    if (code < 0) Registry().Remove(m_RegisteredData);
    RetVal{*m_Drv, code};
}

Stub::~Stub() { Release(); }

void Stub::Release() noexcept {
    if (!m_Drv || !m_Drv->IsValid()) return;
    // Ignored: the handle is released whatever the driver answers.
    (void)keldflt().KelTagSetLong(m_Drv->Use(), TAG_EDRIVER_CALLBACK, 0, 0);
    m_Drv->Release();
    // Removed last, so a message sent during the two calls above still finds the stub. The stored
    // key is used because the handle is already released.
    Registry().Remove(m_RegisteredData);
}

int32_t Stub::KelMainEntry(intptr_t drv, int32_t drvMsg, intptr_t nParam1, intptr_t nParam2) noexcept {
    const auto* record = reinterpret_cast<const KelDrvHandle*>(drv);
    Stub* stub = record != nullptr ? Registry().Find(record->hData) : nullptr;
    return stub != nullptr ? stub->KelMain(drvMsg, nParam1, nParam2) : KEL_ERR_HANDLE;
}

int32_t Stub::KelMain(int32_t drvMsg, intptr_t nParam1, intptr_t nParam2) noexcept {
    return GuardedCallback(m_Exception, KeptFailure::Latest, [&] {
        // Must precede the copy below: once the interrupted tag has been passed on, a later
        // failure restores the state after it, so that tag is not sent twice. Text, rational and
        // array messages for another tag are refused instead.
        if (drvMsg == KEL_TAG_SET_LONG) CompleteInterruptedTag(TagIdOf(nParam1));
        // A failing message leaves the pending tag as it was, so that nothing collected is lost.
        std::optional<TagInfo> pendingBefore = m_TagInf;
        try {
            // The handler has already cleared m_TagInf when PassOn runs. If the owner refuses a
            // tag completed by its third value, the restored copy holds the first two again and
            // the sender can repeat the last message.
            if (std::shared_ptr<ITag> produced = Dispatch(drvMsg, nParam1, nParam2)) {
                PassOn(CommandId::SetTag, TagPayload(std::move(produced)));
            }
        } catch (...) {
            m_TagInf = std::move(pendingBefore);
            throw;
        }
        return int32_t{0};
    });
}

void Stub::PassOn(CommandId command, const KelObject& payload) {
    (void)m_NativeDrv.SendToNextForStub(command, payload);
}

std::shared_ptr<ITag> Stub::Dispatch(int32_t drvMsg, intptr_t nParam1, intptr_t nParam2) {
    switch (drvMsg) {
        case KEL_DRV_SETNEXT:
        case KEL_DRV_SETDUP: return nullptr;
        case KEL_DRV_GETNEXT:
        case KEL_DRV_GETDUP:
        case KEL_TAG_GET_RATIONAL:
        case KEL_TAG_GET_ASCII:
        case KEL_TAG_GET_ASCIILEN:
        case KEL_TAG_GET_LENGTH:
            throw KelNotImplementedException("The stub driver does not answer message " + std::to_string(drvMsg) + ".");
        case KEL_TAG_GET_LONG: {
            if (nParam2 == 0) throw KelInvalidTypeException("A long tag request without an address for the value.");
            // Fetched before the write, so a failed request leaves the sender's variable
            // unchanged. The write is pointer-sized: the address must have room for an intptr_t,
            // not just 32 bits.
            const intptr_t value = KelTagGetLong(nParam1);
            *reinterpret_cast<intptr_t*>(nParam2) = value;
            return nullptr;
        }
        case KEL_TAG_SET_ASCII: return KelTagSetAscii(nParam1, nParam2);
        case KEL_TAG_SET_LONG: return KelTagSetLong(nParam1, nParam2);
        case KEL_TAG_SET_RATIONAL: return KelTagSetRational(nParam1, nParam2);
        case KEL_TAG_SET_LENGTH: KelTagSetLength(nParam1, nParam2); return nullptr;
        // The three array messages differ only in the element type behind nParam2.
        case KEL_TAG_SET_LONG_MANY:
            return CreateTagFromKelTagMany(reinterpret_cast<const intptr_t*>(nParam2), TagIdOf(nParam1),
                                           High16(nParam1));
        case KEL_TAG_SET_SHORT_MANY:
            return CreateTagFromKelTagMany(reinterpret_cast<const int16_t*>(nParam2), TagIdOf(nParam1),
                                           High16(nParam1));
        case KEL_TAG_SET_BYTE_MANY:
            return CreateTagFromKelTagMany(reinterpret_cast<const uint8_t*>(nParam2), TagIdOf(nParam1),
                                           High16(nParam1));
        case KEL_DRV_START_STACK:
        case KEL_DRV_START_PAGE:
        case KEL_DRV_START_ZONE:
        case KEL_DRV_START_DATA:
            // The cast relies on CommandId using the same numbers as the native messages; nParam1
            // is not passed on.
            PassOn(static_cast<CommandId>(drvMsg), KelObject{static_cast<int32_t>(nParam2)});
            return nullptr;
        case KEL_DRV_DATA: KelDrvData(nParam1, nParam2); return nullptr;
        default:
            // Only messages without a case above become custom commands; tags and data keep their
            // usual handling even inside the bracket. Outside it, both parameters are dropped and
            // only the number travels.
            if (m_IsCustomCommand) {
                PassOn(CommandId::CustomCommand,
                       KelObject{CustomCommand(static_cast<uint16_t>(drvMsg & 0xFFFF), nParam1, nParam2)});
            } else {
                PassOn(static_cast<CommandId>(drvMsg), KelObject{});
            }
            return nullptr;
    }
}

void Stub::KelDrvData(intptr_t nParam1, intptr_t nParam2) {
    // Checked before the conversion to size_t, which would turn -1 into an enormous length.
    if (nParam1 < 0) {
        KelException refused("A data block of negative length cannot be passed on.");
        refused.SetErrCode(KEL_ERR_PARAM);
        throw refused;
    }
    const auto length = static_cast<size_t>(nParam1);
    const KelvaneTracer& tracer = NativeTracer::NativeDriverTracer();
    std::shared_ptr<IData> dataToPass;
    if (m_Data) {
        const std::span<uint8_t> buffer = m_Data->Buffer();
        // An empty buffer counts as address 0, so a null block of length 0 is recognised as the
        // same object.
        const intptr_t first = buffer.empty() ? 0 : reinterpret_cast<intptr_t>(buffer.data());
        // Only the exact start of the buffer matches; a pointer into its middle takes the copying
        // path below.
        if (nParam2 == first) {
            if (length > buffer.size()) {
                KelException refused("A data block of " + std::to_string(length) +
                                     " bytes cannot come from a buffer of " + std::to_string(buffer.size()) +
                                     " bytes.");
                refused.SetErrCode(KEL_ERR_PARAM);
                throw refused;
            }
            dataToPass = m_Data;
            // The bytes start at the buffer's first byte: what the framework passes on is read
            // from there, whatever part of the block it had passed in.
            dataToPass->SetPassedIndex(0);
            tracer.Info("dataToPass->PassedIndex={0}", 0);
        }
    }
    if (!dataToPass) {
        // The one copy of native data on its way to the framework: the bytes go straight into the
        // new block, never zero-filled first.
        const auto* bytes = reinterpret_cast<const uint8_t*>(nParam2);
        // With length 0 the pointer is not touched, so it may be null.
        dataToPass = std::make_shared<BaseData>(length > 0 ? std::vector<uint8_t>(bytes, bytes + length)
                                                           : std::vector<uint8_t>());
        tracer.Info("Created new BaseData");
    }
    // The passed size may be smaller than the buffer: 1000 bytes returned in a 4096-byte buffer
    // travel as the same object with size 1000.
    dataToPass->SetPassedDataSize(length);
    PassOn(CommandId::Data, KelObject{dataToPass});
}

void Stub::KelTagSetLength(intptr_t nParam1, intptr_t nParam2) {
    // A zero length opens no collection, so a long that follows with nothing pending is sent as a
    // single-value tag.
    if (nParam2 == 0) return;
    // Starts afresh: values collected under an earlier announcement are discarded.
    m_TagInf.emplace(static_cast<int32_t>(nParam1), static_cast<int32_t>(nParam2));
}

void Stub::RequireNoOtherPendingTag(int32_t tagId) const {
    if (m_TagInf && m_TagInf->TagId() != tagId) {
        throw KelInvalidTypeException("Tag " + std::to_string(tagId) + " arrived while tag " +
                                      std::to_string(m_TagInf->TagId()) + " was still being collected.");
    }
}

std::shared_ptr<ITag> Stub::KelTagSetLong(intptr_t nParam1, intptr_t nParam2) {
    const int32_t id = TagIdOf(nParam1);
    const auto value = static_cast<int32_t>(nParam2);
    if (!m_TagInf) return std::make_shared<Tag<int32_t>>(Kelvane::TagId(id), value);
    // While AddValue answers false, the null result makes KelMain send nothing and the sender gets
    // 0; once it answers true, the collected values leave as one tag.
    if (!m_TagInf->AddValue(High16(nParam1), KelObject{value})) return nullptr;
    auto complete = std::make_shared<Tag<int32_t>>(Kelvane::TagId(id), ValuesAs<int32_t>(m_TagInf->Values()));
    m_TagInf.reset();
    return complete;
}

void Stub::CompleteInterruptedTag(int32_t tagId) {
    if (!m_TagInf || m_TagInf->TagId() == tagId) return;
    // Another long tag started before the announced one was complete: complete it with zeros. It
    // stays pending until it has been passed on.
    std::vector<int32_t> values = ValuesAs<int32_t>(m_TagInf->Values());
    // With length 4 and collected values 7 and 9, the tag leaves as 7, 9, 0, 0. The max keeps a
    // negative length from becoming a huge size.
    values.resize(static_cast<size_t>(std::max(m_TagInf->Length(), 0)), 0);
    PassOn(CommandId::SetTag,
           TagPayload(std::make_shared<Tag<int32_t>>(Kelvane::TagId(m_TagInf->TagId()), std::move(values))));
    m_TagInf.reset();
}

std::shared_ptr<ITag> Stub::KelTagSetAscii(intptr_t nParam1, intptr_t nParam2) {
    const int32_t id = TagIdOf(nParam1);
    RequireNoOtherPendingTag(id);
    const auto* bytes = reinterpret_cast<const char*>(nParam2);
    std::string text;
    if (m_TagInf) {
        // An announced text is copied by its byte count, so embedded NULs survive and the sender
        // must supply that many readable bytes. An unannounced one ends at its first NUL, and a
        // null pointer gives an empty text.
        text.assign(bytes, static_cast<size_t>(std::max(m_TagInf->Length(), 0)));
        m_TagInf.reset();
    } else if (bytes != nullptr) {
        text = bytes;
    }
    return std::make_shared<Tag<std::string>>(Kelvane::TagId(id), std::move(text));
}

std::shared_ptr<ITag> Stub::KelTagSetRational(intptr_t nParam1, intptr_t nParam2) {
    const int32_t id = TagIdOf(nParam1);
    RequireNoOtherPendingTag(id);
    RAT pair{};
    // Copied bytewise, so the sender's record needs no particular alignment.
    std::memcpy(&pair, reinterpret_cast<const void*>(nParam2), sizeof pair);
    // A zero denominator is logged and skipped rather than failed: the sender gets 0 and a pending
    // collection stays open.
    if (pair.denominator == 0) {
        NativeTracer::NativeDriverTracer().Error("Rational tag ignored: TagId = {0} Value: {1}/{2} !",
                                                 static_cast<int32_t>(nParam1), pair.numerator, pair.denominator);
        return nullptr;
    }
    const Rational value(pair.numerator, pair.denominator);
    if (!m_TagInf) return std::make_shared<Tag<Rational>>(Kelvane::TagId(id), value);
    if (!m_TagInf->AddValue(High16(nParam1), KelObject{value})) return nullptr;
    auto complete = std::make_shared<Tag<Rational>>(Kelvane::TagId(id), ValuesAs<Rational>(m_TagInf->Values()));
    m_TagInf.reset();
    return complete;
}

template <class T>
std::shared_ptr<ITag> Stub::CreateTagFromKelTagMany(const T* beginArr, int32_t tagID, int32_t arrayLength) {
    // Without a preceding length message the array is dropped and the sender still gets 0.
    if (!m_TagInf) return nullptr;
    RequireNoOtherPendingTag(tagID);
    const int32_t length = m_TagInf->Length();
    // A longer array is accepted and cut: announced with 3, an array of 5 yields its first three
    // values.
    if (arrayLength < length) {
        // Reading the announced number of values would run past the array the message carries.
        KelException refused("An array of " + std::to_string(arrayLength) + " values arrived for tag " +
                             std::to_string(tagID) + ", announced with " + std::to_string(length) + ".");
        refused.SetErrCode(KEL_ERR_PARAM);
        throw refused;
    }
    using Element = std::conditional_t<std::is_same_v<T, intptr_t>, int32_t, T>;
    // Pointer-sized native longs are narrowed to int32_t, as in KelTagSetLong; shorts and bytes
    // keep their type.
    std::vector<Element> values;
    values.reserve(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) values.push_back(static_cast<Element>(beginArr[i]));
    m_TagInf.reset();
    return std::make_shared<TagMany<Element>>(Kelvane::TagId(tagID), std::move(values));
}

intptr_t Stub::KelTagGetLong(intptr_t nParam1) {
    const KelObject answer =
        m_NativeDrv.SendToNextForStub(CommandId::GetTag, KelObject{Kelvane::TagId(TagIdOf(nParam1))});
    // The pointer form of any_cast answers null instead of throwing, so an empty or foreign answer
    // meets the same exception as a wrong tag type. The tests below run in order, each guarding
    // the dereference in the next.
    const auto* tag = std::any_cast<std::shared_ptr<ITag>>(&answer);
    if (tag == nullptr || *tag == nullptr || (*tag)->ValueType() != typeid(int32_t) || (*tag)->Length() == 0) {
        throw KelInvalidTypeException("The answer to a long tag request is not a 32-bit integer tag.");
    }
    return std::any_cast<int32_t>((*tag)->Value());
}

}  // namespace Kelvane::Drivers
