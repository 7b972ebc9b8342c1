#include "imagefile/TagConverters.h"

#include "binding/RetVal.h"
#include "core/Exceptions.h"
#include "core/Rational.h"
#include "core/Tag.h"
#include "native/KeltiffnNative.h"

#include <kelplatform/TextConversion.h>

#include <fmt/format.h>

#include <any>
#include <cstring>
#include <string>
#include <typeinfo>

namespace Kelvane::Drivers {

using Native::keltiffn;

namespace {

// A count from the native side or from a framework tag, checked before any block is sized from it.
int32_t CheckedCount(int64_t count) {
    // Constructing the temporary RetVal is what raises the exception, so the cast at the end sees
    // nothing outside 0 to KELT_MAX_COUNT.
    if (count < 0) RetVal{KEL_ERR_PARAM};
    if (count > KELT_MAX_COUNT) RetVal{KEL_ERR_VALUE_AT_MOST};
    return static_cast<int32_t>(count);
}

// The index counts elements, not bytes: index 3 of int16_t reads bytes 6 and 7. The bytes are
// copied out because the block promises no alignment for Element. Nothing is checked here, so the
// caller keeps the index inside the block.
template <class Element>
Element ElementAt(std::span<const uint8_t> block, size_t index) {
    Element element;
    std::memcpy(&element, block.data() + index * sizeof(Element), sizeof(Element));
    return element;
}

// The values of a block of list data: as many whole elements as the block holds.
template <class Element>
std::vector<Element> ElementsOf(std::span<const uint8_t> block) {
    // The division drops an incomplete element at the end: a 10-byte block read as int32_t gives
    // two values and leaves bytes 8 and 9 unread. An empty block gives no values.
    std::vector<Element> values(block.size() / sizeof(Element));
    for (size_t i = 0; i < values.size(); ++i) values[i] = ElementAt<Element>(block, i);
    return values;
}

// A block of n elements and the one zero byte after them.
template <class Element>
std::vector<uint8_t> BlockOf(const std::vector<Element>& values) {
    // The vector starts zeroed, so the extra byte needs no write; three int16_t values make 7
    // bytes. It also keeps the block non-empty for a tag without values, so data() has a byte to
    // point to.
    std::vector<uint8_t> block(values.size() * sizeof(Element) + 1);
    if (!values.empty()) std::memcpy(block.data(), values.data(), values.size() * sizeof(Element));
    return block;
}

// The values of `tag` as `Element`; each must be of exactly that type.
template <class Element>
std::vector<Element> ValuesAs(const ITag& tag) {
    std::vector<Element> values;
    values.reserve(tag.Length());
    for (const KelObject& value : tag.Values()) {
        // The pointer form of any_cast answers null on a mismatch instead of throwing
        // std::bad_any_cast, so the error can name the tag. The match is exact: an int32_t is
        // refused where int16_t is asked for, even when its value would fit.
        const auto* typed = std::any_cast<Element>(&value);
        if (typed == nullptr)
            throw ConversionError(fmt::format("A value of tag {0} is not of the tag's native type.", tag.TagId()));
        values.push_back(*typed);
    }
    return values;
}

// A tag with no value counts as empty text and is stored as such; a value of another type than
// std::string is refused.
std::string TextOf(const ITag& tag) {
    const KelObject value = tag.Value();
    if (!value.has_value()) return {};
    const auto* text = std::any_cast<std::string>(&value);
    if (text == nullptr) throw ConversionError(fmt::format("Tag {0} holds no text.", tag.TagId()));
    return *text;
}

// TagConverter holds a reference to one of these, which static storage keeps alive for as long as
// any conversion runs.
const LongConverter kLong;
const ByteConverter kByte;
const ShortConverter kShort;
const AsciiConverter kAscii;
const UnicodeConverter kUnicode;
const RationalConverter kRational;

// The converter for a native type; text by the UTF-16 flag. Null for a type without one.
const BaseConverter* ConverterFor(int32_t type, int32_t flags) noexcept {
    switch (type) {
        case KELT_BYTE: return &kByte;
        // UTF-16 text is recognised by a flag on KELT_ASCII, not by a type of its own, which is
        // why callers must fetch the flags for text tags before asking.
        case KELT_ASCII: return (flags & KELT_FLAG_UNICODE) != 0 ? &kUnicode : &kAscii;
        case KELT_SHORT: return &kShort;
        case KELT_LONG: return &kLong;
        case KELT_RATIONAL: return &kRational;
        default: return nullptr;
    }
}

}  // namespace

// ---- BaseConverter ----------------------------------------------------------------------------

size_t BaseConverter::GetValueSize(const ITag& tag) const { return GetSizeOf(GetTagType(tag)); }
// When the type cannot be read, GetTagType answers 0 and GetSizeOf then takes its 4-byte default.
size_t BaseConverter::GetValueSize(KeltTagRef ifTag) const { return GetSizeOf(GetTagType(ifTag)); }
int32_t BaseConverter::GetValuesCount(const ITag& tag) const {
    return CheckedCount(static_cast<int64_t>(tag.Length()));
}
int32_t BaseConverter::GetValuesCount(KeltTagRef ifTag) const {
    int32_t count = 0;
    (void)keltiffn().KeltTagGetCount(ifTag, &count);  // ignored: a failure reads as an empty tag
    return CheckedCount(count);
}

TagId BaseConverter::GetTagId(KeltTagRef ifTag) {
    int32_t id = 0;
    (void)keltiffn().KeltTagGetTag(ifTag, &id);  // ignored: a failure reads as tag id 0
    return TagId(id);
}

int32_t BaseConverter::GetTagType(const ITag& tag) {
    // Enumerations and int32_t share the LONG fall-through with every unlisted type. The refusal
    // of a value that does not fit comes later, in LongConverter::CreateValue.
    const std::type_index type = tag.ValueType();
    if (type == typeid(uint8_t)) return KELT_BYTE;
    if (type == typeid(int16_t)) return KELT_SHORT;
    if (type == typeid(std::string)) return KELT_ASCII;
    if (type == typeid(Rational)) return KELT_RATIONAL;
    return KELT_LONG;
}

int32_t BaseConverter::GetTagType(KeltTagRef ifTag) {
    int32_t type = 0;
    return keltiffn().KeltTagGetType(ifTag, &type) == 0 ? type : 0;
}

int32_t BaseConverter::GetTagFlags(KeltTagRef ifTag) {
    int32_t flags = 0;
    // The flags decide between one-byte and UTF-16 text and between memory and file reads, so a
    // failed call raises here instead of passing for 0 as the count and the id do.
    RetVal{keltiffn().KeltTagGetFlags(ifTag, &flags)};
    return flags;
}

// The sizes match the element types the converters copy: int16_t for SHORT, int32_t for LONG, and
// two int32_t for one RATIONAL.
size_t BaseConverter::GetSizeOf(int32_t type) noexcept {
    switch (type) {
        case KELT_BYTE:
        case KELT_ASCII: return 1;
        case KELT_SHORT: return 2;
        case KELT_RATIONAL: return 8;
        default: return 4;
    }
}

// ---- List converters --------------------------------------------------------------------------

std::shared_ptr<ITag> LongConverter::CreateITag(KeltTagRef ifTag, std::span<const uint8_t> block) const {
    return std::make_shared<TagInt>(GetTagId(ifTag), ElementsOf<int32_t>(block));
}

std::vector<uint8_t> LongConverter::CreateValue(const ITag& tag) const {
    // 32-bit integers and enumerations over them; wider values (uint32_t, intptr_t) would be cut.
    std::vector<int32_t> values(static_cast<size_t>(GetValuesCount(tag)));
    for (size_t i = 0; i < values.size(); ++i) {
        const std::optional<int32_t> value = tag.ValueAsInt32(i);
        if (!value) throw ConversionError(fmt::format("A value of tag {0} is no 32-bit integer.", tag.TagId()));
        values[i] = *value;
    }
    return BlockOf(values);
}

std::shared_ptr<ITag> ByteConverter::CreateITag(KeltTagRef ifTag, std::span<const uint8_t> block) const {
    return std::make_shared<Tag<uint8_t>>(GetTagId(ifTag), ElementsOf<uint8_t>(block));
}

std::vector<uint8_t> ByteConverter::CreateValue(const ITag& tag) const {
    (void)GetValuesCount(tag);  // checks the count
    return BlockOf(ValuesAs<uint8_t>(tag));
}

std::shared_ptr<ITag> ShortConverter::CreateITag(KeltTagRef ifTag, std::span<const uint8_t> block) const {
    return std::make_shared<Tag<int16_t>>(GetTagId(ifTag), ElementsOf<int16_t>(block));
}

std::vector<uint8_t> ShortConverter::CreateValue(const ITag& tag) const {
    (void)GetValuesCount(tag);
    return BlockOf(ValuesAs<int16_t>(tag));
}

// ---- Text converters --------------------------------------------------------------------------

size_t AsciiConverter::GetValueSize(KeltTagRef ifTag) const {
    // The whole text is one value, so its size is the native count in bytes. With GetValuesCount
    // fixed at 1, a count of 12 gives getITag 12 * 1 bytes of data and a block of 13.
    return static_cast<size_t>(GetValuesCountForNativeData(ifTag));
}

int32_t AsciiConverter::GetValuesCountForNativeData(KeltTagRef ifTag) const {
    int32_t count = 0;
    (void)keltiffn().KeltTagGetCount(ifTag, &count);  // ignored: a failure reads as empty text
    return CheckedCount(count);
}

std::shared_ptr<ITag> AsciiConverter::CreateITag(KeltTagRef ifTag, std::span<const uint8_t> block) const {
    const auto* text = reinterpret_cast<const char*>(block.data());
    // The text ends at the first zero byte or at the end of the span, whichever comes first. The
    // bound matters because the span leaves out the terminator: text that fills its count has no
    // zero inside it.
    return std::make_shared<TagString>(GetTagId(ifTag), std::string(text, strnlen(text, block.size())));
}

std::vector<uint8_t> AsciiConverter::CreateValue(const ITag& tag) const {
    const std::string text = TextOf(tag);
    // The last byte stays zero and marks the end of the text: the store passes a count of 0 for
    // text, so the length is not given any other way.
    std::vector<uint8_t> block(text.size() + 1);
    std::memcpy(block.data(), text.data(), text.size());
    return block;
}

size_t UnicodeConverter::GetValueSize(KeltTagRef ifTag) const {
    // The count is in UTF-16 units of two bytes: 5 units give 10 bytes of data, and getITag adds 2
    // more for the terminator.
    return 2 * static_cast<size_t>(GetValuesCountForNativeData(ifTag));
}

int32_t UnicodeConverter::GetValuesCountForNativeData(KeltTagRef ifTag) const {
    int32_t count = 0;
    (void)keltiffn().KeltTagUnicodeGetCount(ifTag, &count);  // ignored: a failure reads as empty text
    return CheckedCount(count);
}

std::shared_ptr<ITag> UnicodeConverter::CreateITag(KeltTagRef ifTag, std::span<const uint8_t> block) const {
    std::u16string text;
    // Units are gathered up to the first zero and converted together, since a surrogate pair spans
    // two units and could not be turned into UTF-8 one unit at a time.
    for (size_t i = 0; i < block.size() / 2; ++i) {
        const auto unit = ElementAt<char16_t>(block, i);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return std::make_shared<TagString>(GetTagId(ifTag), kelplatform::ToUtf8(text));
}

std::vector<uint8_t> UnicodeConverter::CreateValue(const ITag& tag) const {
    const std::u16string text = kelplatform::ToUtf16(TextOf(tag));
    // One extra char16_t of zeros ends the text, as the store passes no length for it.
    std::vector<uint8_t> block((text.size() + 1) * sizeof(char16_t));
    std::memcpy(block.data(), text.data(), text.size() * sizeof(char16_t));
    return block;
}

// ---- Rational ---------------------------------------------------------------------------------

std::shared_ptr<ITag> RationalConverter::CreateITag(KeltTagRef ifTag, std::span<const uint8_t> block) const {
    // A tag with no pair (count 0) has a block of just the terminator: no value to read.
    if (block.size() < 2 * sizeof(int32_t)) return std::make_shared<Tag<Rational>>(GetTagId(ifTag));
    // The numerator comes first, then the denominator. A tag with three pairs has 24 bytes of
    // data, of which bytes 0 to 7 are used.
    return std::make_shared<Tag<Rational>>(GetTagId(ifTag),
                                           Rational(ElementAt<int32_t>(block, 0), ElementAt<int32_t>(block, 1)));
}

std::vector<uint8_t> RationalConverter::CreateValue(const ITag& tag) const {
    const std::vector<Rational> values = ValuesAs<Rational>(tag);
    // The single zero byte goes with the count of 0 that GetValuesCountForNativeData answers for
    // such a tag; front() must not be reached on an empty vector.
    if (values.empty()) return std::vector<uint8_t>(1);
    return BlockOf(std::vector<int32_t>{values.front().Numerator(), values.front().Denominator()});
}

// ---- TagConverter -----------------------------------------------------------------------------

std::shared_ptr<ITag> TagConverter::getITag(KeltTagRef tag) const {
    const int32_t type = BaseConverter::GetTagType(tag);
    const int32_t count = m_converter.GetValuesCount(tag);
    const size_t size = m_converter.GetValueSize(tag) * static_cast<size_t>(count);
    // A zero after the data: one byte, two for UTF-16 text.
    const size_t terminator = dynamic_cast<const UnicodeConverter*>(&m_converter) != nullptr ? 2 : 1;
    std::vector<uint8_t> block(size + terminator);
    const int32_t flags = BaseConverter::GetTagFlags(tag);
    if (m_variant == TagVariant::Document && (flags & KELT_FLAG_DISK) != 0) {
        // The whole value: a text's count is its length, not the one value of the converter.
        RetVal{keltiffn().KelIFPageGetData(m_pageDescriptor, tag, 0, type, m_converter.GetValuesCountForNativeData(tag),
                                           block.data())};
    } else {
        const int32_t asType = m_variant == TagVariant::Document ? m_converter.GetValueType(tag) : type;
        RetVal{keltiffn().KeltTagGetData(tag, 0, asType, m_converter.GetValuesCountForNativeData(tag), block.data())};
    }
    // The terminator is not part of the data.
    return m_converter.CreateITag(tag, std::span<const uint8_t>(block).first(size));
}

std::vector<uint8_t> TagConverter::Convert(const ITag& value) const { return m_converter.CreateValue(value); }

// The block must have been made from this same value: the count comes from the value and the bytes
// from the block, and the two are not compared.
void TagConverter::Store(KeltTagRef tag, const ITag& value, std::span<const uint8_t> block) const {
    const int32_t type =
        m_variant == TagVariant::Document ? m_converter.GetValueType(value) : BaseConverter::GetTagType(value);
    RetVal{keltiffn().KeltTagSetData(tag, 0, type, m_converter.GetValuesCountForNativeData(value), block.data())};
}

void TagConverter::setITag(KeltTagRef tag, const ITag& value) const { Store(tag, value, Convert(value)); }

// ---- Dispatch ---------------------------------------------------------------------------------

std::shared_ptr<ITag> NativeTagToITag(KeltTagRef tag, TagVariant variant, KelIFPageRef page) {
    if (tag <= 0) return nullptr;
    int32_t type = 0;
    if (keltiffn().KeltTagGetType(tag, &type) != 0) return nullptr;
    // Flags are fetched for text alone because no other type needs them to choose its converter.
    const int32_t flags = type == KELT_ASCII ? BaseConverter::GetTagFlags(tag) : 0;
    const BaseConverter* converter = ConverterFor(type, flags);
    if (converter == nullptr) return nullptr;
    return TagConverter(*converter, variant, page).getITag(tag);
}

KeltTagRef ITagToNativeTag(KeltListRef list, const ITag& tag, TagVariant variant) {
    // No list: the environment has no tags, or a page's tags were asked for with no page open.
    if (list == 0) RetVal{variant == TagVariant::Environment ? KEL_ERR_UNSAFE_DRIVER : KEL_ERR_HANDLE};
    const int32_t type = BaseConverter::GetTagType(tag);
    KeltTagRef native = keltiffn().KeltListFind(list, tag.TagId().Value());
    // An existing text tag flagged as UTF-16 keeps receiving UTF-16.
    const int32_t flags = native != 0 && type == KELT_ASCII ? BaseConverter::GetTagFlags(native) : 0;
    const TagConverter converter(*ConverterFor(type, flags), variant);
    // Converted first: a value that cannot be converted changes nothing native.
    const std::vector<uint8_t> block = converter.Convert(tag);
    if (native == 0) {
        native = keltiffn().KeltTagNew(tag.TagId().Value(), type, KELT_FLAG_WRITE);
        if (native == 0) RetVal{KEL_ERR_TOOMANY};
        // The list owns the tag from here on, also when the insert fails.
        RetVal{keltiffn().KeltListInsert(list, native)};
    } else {
        RetVal{keltiffn().KeltTagSetCount(native, 0)};
    }
    converter.Store(native, tag, block);
    return native;
}

}  // namespace Kelvane::Drivers
