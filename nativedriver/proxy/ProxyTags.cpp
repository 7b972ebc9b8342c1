// Proxy: tag access. Reads go to the root driver; writes go to the lowest open driver, so that a
// tag set while a stack, page or zone is open reaches the sub-driver of that level.
#include "proxy/Proxy.h"

#include "binding/KelDflt.h"
#include "binding/RetVal.h"
#include "core/Exceptions.h"
#include "core/Rational.h"
#include "core/Tag.h"
#include "native/KelDfltNative.h"
#include "binding/TagMany.h"
#include "proxy/TagSaveLoadWrapper.h"

#include <fmt/format.h>

#include <any>
#include <array>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Kelvane::Drivers {

using Native::keldflt;

namespace {

constexpr int32_t kSetTagDefaultMessage = KEL_TAG_SET_DEFAULT;
constexpr size_t kMaxManyValues = 0xFFFF;  // the count travels in 16 bits

// Compares the tag's dynamic type, so only T itself matches and a class derived from T does not. A
// match is what makes the unchecked cast in SetTagMany valid.
template <class T>
bool IsExactly(const ITag& tag) {
    return typeid(tag) == typeid(T);
}

int32_t LengthOf(const ITag& tag) { return static_cast<int32_t>(tag.Length()); }

// Value `index` of an integer tag whose values fit 32 bits; ConversionError for any other value.
intptr_t Int32ValueAt(const ITag& tag, size_t index) {
    const std::optional<int32_t> value = tag.ValueAsInt32(index);
    if (!value) throw ConversionError(fmt::format("value {0} of tag {1} is not a 32-bit integer", index, tag.TagId()));
    return *value;
}

}  // namespace

// ---- Reading ----------------------------------------------------------------------------------

int32_t Proxy::NativeTypeOf(TagId tagId) {
    int32_t type = 0;
    RetVal{*m_Drv, keldflt().KelTagGetType(m_Drv->Use(), tagId.Value(), &type)};
    return type;
}

// The unit depends on the tag's type: the numeric readers use the result as a count of values, the
// string reader as a count of bytes.
int32_t Proxy::NativeLengthOf(TagId tagId, bool bDefault) {
    const auto read = bDefault ? keldflt().KelTagGetLengthDefault : keldflt().KelTagGetLength;
    int32_t length = 0;
    RetVal{*m_Drv, read(m_Drv->Use(), tagId.Value(), &length)};
    return length;
}

std::shared_ptr<ITag> Proxy::GetTag(TagId tagId) { return GetTag(NativeTypeOf(tagId), tagId, false); }

std::optional<std::string> Proxy::GetTagName(TagId tagId) {
    std::array<char, KEL_DRV_STRING_SIZE> name{};
    KelTextBuffer buffer{name.data(), static_cast<int32_t>(name.size())};
    RetVal{*m_Drv,
           keldflt().KelDrvSend(m_Drv->Use(), KEL_TAG_GET_NAME, tagId.Value(), reinterpret_cast<intptr_t>(&buffer))};
    // A name that filled the whole array would leave no terminator, so the last byte is forced to
    // NUL before the array is read as a C string. The array starts zeroed, so a driver that writes
    // nothing yields nullopt.
    name.back() = '\0';
    if (name.front() == '\0') return std::nullopt;
    return std::string(name.data());
}

std::shared_ptr<ITag> Proxy::GetDefaultTag(TagId tagId) { return GetTag(NativeTypeOf(tagId), tagId, true); }

// Byte, short and long tags all come back as Tag<int32_t>. bDefault is passed on so that the
// length and the values come from the same source, either the defaults or the current settings. A
// type without a case throws.
std::shared_ptr<ITag> Proxy::GetTag(int32_t nativeType, TagId tagId, bool bDefault) {
    switch (nativeType) {
        case KELTAG_BYTE:
        case KELTAG_SHORT:
        case KELTAG_LONG: return CreateLongTagFromNative(tagId, bDefault);
        case KELTAG_ASCII: return CreateStringTagFromNative(tagId, bDefault);
        case KELTAG_RATIONAL: return CreateRationalTagFromNative(tagId, bDefault);
        default: throw KelException("UnknownTagType");
    }
}

std::shared_ptr<ITag> Proxy::CreateLongTagFromNative(TagId tagId, bool bDefault) {
    const int32_t count = NativeLengthOf(tagId, bDefault);
    const auto read = bDefault ? keldflt().KelTagGetLongDefault : keldflt().KelTagGetLong;
    // The tag's class follows its declared type, never its values: a caller's cast to Tag<int32_t>
    // holds for every value. A value that does not fit (an address kept in a long tag) is refused
    // rather than cut to a wrong number.
    auto tag = std::make_shared<Tag<int32_t>>(tagId);
    for (int32_t i = 0; i < count; ++i) {
        intptr_t value = 0;
        RetVal{*m_Drv, read(m_Drv->Use(), tagId.Value(), i, &value)};
        // Where intptr_t has 64 bits, 3000000000 exceeds 2147483647 and throws, while -1 passes.
        if (!std::in_range<int32_t>(value))
            throw ConversionError(fmt::format("value {0} of tag {1} does not fit a 32-bit integer", i, tagId));
        tag->AddValue(static_cast<int32_t>(value));
    }
    return tag;
}

std::shared_ptr<ITag> Proxy::CreateRationalTagFromNative(TagId tagId, bool bDefault) {
    const int32_t count = NativeLengthOf(tagId, bDefault);
    const auto read = bDefault ? keldflt().KelTagGetRationalDefault : keldflt().KelTagGetRational;
    auto tag = std::make_shared<Tag<Rational>>(tagId);
    for (int32_t i = 0; i < count; ++i) {
        RAT value{};
        RetVal{*m_Drv, read(m_Drv->Use(), tagId.Value(), i, &value)};
        tag->AddValue(Rational(value.numerator, value.denominator));
    }
    return tag;
}

std::shared_ptr<ITag> Proxy::CreateStringTagFromNative(TagId tagId, bool bDefault) {
    const int32_t length = NativeLengthOf(tagId, bDefault);
    if (length <= 0) return std::make_shared<Tag<std::string>>(tagId);
    const auto read = bDefault ? keldflt().KelTagGetAsciiDefault : keldflt().KelTagGetAscii;
    std::string text(static_cast<size_t>(length), '\0');
    // The length may count terminators as well as text. For length 5 and the bytes "abc" plus two
    // NULs, the last other byte is at index 2 and erase(3) leaves "abc". If every byte is NUL,
    // npos + 1 wraps to 0 and the text becomes empty.
    RetVal{*m_Drv, read(m_Drv->Use(), tagId.Value(), length, text.data())};
    // Only trailing NULs go: a NUL inside the text is part of it.
    text.erase(text.find_last_not_of('\0') + 1);
    return std::make_shared<Tag<std::string>>(tagId, std::move(text));
}

// ---- Writing ----------------------------------------------------------------------------------

void Proxy::SetTag(const ITag& tag) {
    // The two exact array checks come first because short and byte arrays have messages of their
    // own, while plain short and byte tags must fall through to the last line. Arrays of int32_t
    // and intptr_t are recognised later, inside KelTagSetLong and KelTagSetLongPtr.
    if (IsExactly<TagMany<int16_t>>(tag)) return SetTagMany<int16_t, int16_t>(KEL_TAG_SET_SHORT_MANY, tag);
    if (IsExactly<TagMany<uint8_t>>(tag)) return SetTagMany<uint8_t, uint8_t>(KEL_TAG_SET_BYTE_MANY, tag);
    const std::type_index type = tag.ValueType();
    if (type == typeid(int32_t)) return KelTagSetLong(tag);
    if (type == typeid(intptr_t)) return KelTagSetLongPtr(tag);
    if (type == typeid(std::string)) return KelTagSetAscii(tag);
    if (type == typeid(Rational)) return KelTagSetRational(tag);
    WriteValueByValue(tag, [&](size_t index) { return Int32ValueAt(tag, index); });
}

// Sets the length first and then fills each slot by index; valueAt supplies the pointer-sized
// value for an index. The driver is looked up once, so the length and the values go to the same
// level.
template <class ValueAt>
void Proxy::WriteValueByValue(const ITag& tag, ValueAt valueAt) {
    KelDriverHandle& lowest = GetLowestDriver();
    const int32_t tagNumber = tag.TagId().Value();
    RetVal{lowest, keldflt().KelTagSetLength(lowest.Use(), tagNumber, LengthOf(tag))};
    for (size_t i = 0; i < tag.Length(); ++i) {
        const intptr_t value = valueAt(i);
        RetVal{lowest, keldflt().KelTagSetLong(lowest.Use(), tagNumber, static_cast<int32_t>(i), value)};
    }
}

void Proxy::KelTagSetLong(const ITag& tag) {
    if (IsExactly<TagMany<int32_t>>(tag)) return SetTagMany<intptr_t, int32_t>(KEL_TAG_SET_LONG_MANY, tag);
    WriteValueByValue(tag, [&](size_t index) { return Int32ValueAt(tag, index); });
}

void Proxy::KelTagSetLongPtr(const ITag& tag) {
    if (IsExactly<TagMany<intptr_t>>(tag)) return SetTagMany<intptr_t, intptr_t>(KEL_TAG_SET_LONG_MANY, tag);
    // Long values are pointer-sized natively: they are written whole.
    const std::vector<KelObject> values = tag.Values();
    WriteValueByValue(tag, [&](size_t index) { return std::any_cast<intptr_t>(values[index]); });
}

void Proxy::KelTagSetAscii(const ITag& tag) {
    KelDriverHandle& lowest = GetLowestDriver();
    const KelObject value = tag.Value();
    // A tag without a value is written as an empty string. The local string keeps the characters
    // alive through the native call, which gets no length and relies on the terminator.
    const std::string text = value.has_value() ? std::any_cast<std::string>(value) : std::string();
    RetVal{lowest, keldflt().KelTagSetAscii(lowest.Use(), tag.TagId().Value(), text.c_str())};
}

void Proxy::KelTagSetRational(const ITag& tag) {
    KelDriverHandle& lowest = GetLowestDriver();
    const int32_t tagNumber = tag.TagId().Value();
    RetVal{lowest, keldflt().KelTagSetLength(lowest.Use(), tagNumber, LengthOf(tag))};
    const std::vector<KelObject> values = tag.Values();
    for (size_t i = 0; i < values.size(); ++i) {
        const auto rational = std::any_cast<Rational>(values[i]);
        const RAT record{rational.Numerator(), rational.Denominator()};
        RetVal{lowest, keldflt().KelTagSetRational(lowest.Use(), tagNumber, static_cast<int32_t>(i), &record)};
    }
}

// `Element` is the array element of the message (pointer-sized for the long form); `T` the tag's
// value type.
template <class Element, class T>
void Proxy::SetTagMany(int32_t manyType, const ITag& tag) {
    // The cast is unchecked: callers come here only after IsExactly has matched TagMany<T>.
    const auto& values = static_cast<const Tag<T>&>(tag).TypedValues();
    // Both limits are checked before the driver is touched, so a refused tag leaves the native
    // length and values as they were.
    if (values.empty()) throw ArgumentError(fmt::format("the many-valued tag {0} has no values", tag.TagId()));
    // 65536 values would leave 0 in the 16-bit count field, since 0x10000 & 0xFFFF is 0.
    if (values.size() > kMaxManyValues)
        throw ArgumentError(fmt::format("the many-valued tag {0} has {1} values, more than {2}", tag.TagId(),
                                        values.size(), kMaxManyValues));
    // The copy gives the message the element width it reads: int32_t values are widened to
    // intptr_t for KEL_TAG_SET_LONG_MANY. It must stay alive until the send below returns, because
    // only its address is passed.
    const std::vector<Element> array(values.begin(), values.end());

    KelDriverHandle& lowest = GetLowestDriver();
    const int32_t tagNumber = tag.TagId().Value();
    const auto length = static_cast<uint32_t>(array.size());
    RetVal{lowest, keldflt().KelTagSetLength(lowest.Use(), tagNumber, static_cast<int32_t>(length))};
    // The count goes in the high half and the tag number in the low half: 3 values for tag 258
    // give (3 << 16) | 0x0102 = 0x00030102. The shift is unsigned because a count of 0x8000 or
    // more would not fit a signed 32-bit result.
    const auto param1 =
        static_cast<intptr_t>(((length & 0xFFFFu) << 16) | (static_cast<uint32_t>(tagNumber) & 0xFFFFu));
    RetVal{lowest, keldflt().KelDrvSend(lowest.Use(), manyType, param1, reinterpret_cast<intptr_t>(array.data()))};
}

// ---- Existence, defaults and single values ----------------------------------------------------

bool Proxy::TagExists(TagId tagId) {
    int32_t type = 0;
    // The code is examined here and not handed to RetVal, because a bad tag is an answer and not
    // an error. Any other code, other errors included, gives true.
    const int32_t code = keldflt().KelTagGetType(m_Drv->Use(), tagId.Value(), &type);
    return !UpperHalfIs(code, KEL_ERR_BADTAG);
}

void Proxy::TagSetDefault(TagId tagId) {
    RetVal{keldflt().KelDrvSend(m_Drv->Use(), kSetTagDefaultMessage, tagId.Value(), 0)};
}

void Proxy::TagSaveValue(TagId tagId) { RetVal{*m_Drv, keldflt().KelTagSaveValue(m_Drv->Use(), tagId.Value())}; }

void Proxy::TagRestoreValue(TagId tagId) { RetVal{*m_Drv, keldflt().KelTagRestoreValue(m_Drv->Use(), tagId.Value())}; }

void Proxy::TagFlushValue(TagId tagId) { RetVal{*m_Drv, keldflt().KelTagFlushValue(m_Drv->Use(), tagId.Value())}; }

// Tag number 0 holds the list itself: its length is the number of entries and its long values are
// the tag numbers. An empty list gives nullopt, but a list whose entries are all skipped gives an
// empty vector.
std::optional<std::vector<std::shared_ptr<ITag>>> Proxy::GetTagList() {
    int32_t count = 0;
    RetVal{*m_Drv, keldflt().KelTagGetLength(m_Drv->Use(), 0, &count)};
    if (count <= 0) return std::nullopt;
    std::vector<std::shared_ptr<ITag>> tags;
    for (int32_t index = 0; index < count; ++index) {
        intptr_t tagNumber = 0;
        RetVal{*m_Drv, keldflt().KelTagGetLong(m_Drv->Use(), 0, index, &tagNumber)};
        const TagId tagId(static_cast<int32_t>(tagNumber));
        const int32_t type = NativeTypeOf(tagId);
        // GetTag throws for a type it has no case for, so without this skip one such tag would
        // fail the whole list.
        if (type < KELTAG_BYTE || type > KELTAG_RATIONAL) continue;  // no reader for it
        tags.push_back(GetTag(type, tagId, false));
    }
    return tags;
}

// ---- The whole tag set ------------------------------------------------------------------------

void Proxy::TagSaveFileEx(const SaveTagParameters& saveParams) {
    const TagSaveLoadWrapper wrapper(saveParams);
    const int32_t code = keldflt().KelTagSaveFileEx(m_Drv->Use(), wrapper.SaveCallback(), wrapper.CallbackParams());
    // This must come before the check of `code`: a kept failure was answered to the library as a
    // general error code, and checking that first would raise an exception for the code in place
    // of the caller's own.
    wrapper.RethrowKeptFailure();
    RetVal{code};
}

void Proxy::TagRestoreFileEx(const LoadTagParameters& loadParams) {
    const TagSaveLoadWrapper wrapper(loadParams);
    const int32_t code = keldflt().KelTagRestoreFileEx(m_Drv->Use(), wrapper.LoadCallback(), wrapper.CallbackParams());
    // Nothing is raised here if the load function threw a KelException: its error code went to the
    // library, and the check below raises what the library answered.
    wrapper.RethrowKeptFailure();
    RetVal{*m_Drv, code};
}

}  // namespace Kelvane::Drivers
