// Conversion between the image-file library's native tags and framework tags (ITag), both ways.
//
// One converter per native data type knows a value's size, a tag's count and how a block of native
// tag data becomes a framework tag and back. A TagConverter drives one conversion: it sizes the
// block from checked counts, calls the native get or set entry with the type and count of its
// variant, and frees the block in every case. The two variants differ only in text and in tags
// whose data stays in the file:
//   - Environment: text is read with the tag's own type and stored as KELT_ASCII;
//   - Document (documents and pages): text is read and stored as KELT_UNICODE, and a KELT_FLAG_DISK
//     tag is read from the file through the open page.
// Native failures raise the mapped KelException (binding/RetVal.h). Not synchronised: callers hold
// the lock of the environment or document the tags belong to.
#pragma once

#include "binding/KelvaneApi.h"
#include "core/ITag.h"

#include <keltiffn/keltiffn.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Kelvane::Drivers {

enum class TagVariant { Environment, Document };

class BaseConverter {
public:
    virtual ~BaseConverter() = default;

    virtual size_t GetValueSize(const ITag& tag) const;
    virtual size_t GetValueSize(KeltTagRef ifTag) const;
    virtual int32_t GetValuesCount(const ITag& tag) const;
    virtual int32_t GetValuesCount(KeltTagRef ifTag) const;
    virtual int32_t GetValuesCountForNativeData(const ITag& tag) const { return GetValuesCount(tag); }
    virtual int32_t GetValuesCountForNativeData(KeltTagRef ifTag) const { return GetValuesCount(ifTag); }
    // The framework tag made from the block of native data of `ifTag`.
    virtual std::shared_ptr<ITag> CreateITag(KeltTagRef ifTag, std::span<const uint8_t> block) const = 0;
    // The block of native data for `tag`. Throws ConversionError for values of another kind.
    virtual std::vector<uint8_t> CreateValue(const ITag& tag) const = 0;
    virtual int32_t GetValueType(const ITag& tag) const { return GetTagType(tag); }
    virtual int32_t GetValueType(KeltTagRef ifTag) const { return GetTagType(ifTag); }

    static TagId GetTagId(KeltTagRef ifTag);
    // The native type of a framework tag, by its value type: uint8_t BYTE, int16_t SHORT,
    // std::string ASCII, Rational RATIONAL, anything else LONG.
    static int32_t GetTagType(const ITag& tag);
    // The native tag's own type, 0 when it has none.
    static int32_t GetTagType(KeltTagRef ifTag);
    // The native tag's flags; a failure raises the mapped exception.
    static int32_t GetTagFlags(KeltTagRef ifTag);
    static size_t GetSizeOf(int32_t type) noexcept;
};

class LongConverter final : public BaseConverter {
public:
    std::shared_ptr<ITag> CreateITag(KeltTagRef ifTag, std::span<const uint8_t> block) const override;
    std::vector<uint8_t> CreateValue(const ITag& tag) const override;
};

class ByteConverter final : public BaseConverter {
public:
    std::shared_ptr<ITag> CreateITag(KeltTagRef ifTag, std::span<const uint8_t> block) const override;
    std::vector<uint8_t> CreateValue(const ITag& tag) const override;
};

class ShortConverter final : public BaseConverter {
public:
    std::shared_ptr<ITag> CreateITag(KeltTagRef ifTag, std::span<const uint8_t> block) const override;
    std::vector<uint8_t> CreateValue(const ITag& tag) const override;
};

// Text tags: the whole text is one value.
class AsciiConverter : public BaseConverter {
public:
    size_t GetValueSize(const ITag&) const override { return 0; }
    size_t GetValueSize(KeltTagRef ifTag) const override;
    int32_t GetValuesCount(const ITag&) const override { return 1; }
    int32_t GetValuesCount(KeltTagRef) const override { return 1; }
    int32_t GetValuesCountForNativeData(const ITag&) const override { return 0; }  // zero-terminated
    int32_t GetValuesCountForNativeData(KeltTagRef ifTag) const override;
    std::shared_ptr<ITag> CreateITag(KeltTagRef ifTag, std::span<const uint8_t> block) const override;
    std::vector<uint8_t> CreateValue(const ITag& tag) const override;
};

// UTF-16 text tags.
class UnicodeConverter final : public AsciiConverter {
public:
    using AsciiConverter::GetValuesCountForNativeData;
    using AsciiConverter::GetValueSize;
    size_t GetValueSize(KeltTagRef ifTag) const override;
    int32_t GetValuesCountForNativeData(KeltTagRef ifTag) const override;
    std::shared_ptr<ITag> CreateITag(KeltTagRef ifTag, std::span<const uint8_t> block) const override;
    std::vector<uint8_t> CreateValue(const ITag& tag) const override;
    int32_t GetValueType(const ITag&) const override { return KELT_UNICODE; }
    int32_t GetValueType(KeltTagRef) const override { return KELT_UNICODE; }
};

// A rational tag is exchanged as one value: the first pair.
class RationalConverter final : public BaseConverter {
public:
    // One pair, or none for a tag without values.
    int32_t GetValuesCountForNativeData(const ITag& tag) const override { return tag.Length() > 0 ? 1 : 0; }
    using BaseConverter::GetValuesCountForNativeData;
    std::shared_ptr<ITag> CreateITag(KeltTagRef ifTag, std::span<const uint8_t> block) const override;
    std::vector<uint8_t> CreateValue(const ITag& tag) const override;
};

// One conversion over one converter, in one variant; `page` is the page open in the document
// (0 when none), through which KELT_FLAG_DISK tags are read.
class TagConverter {
public:
    TagConverter(const BaseConverter& converter, TagVariant variant, KelIFPageRef page = 0) noexcept
        : m_converter(converter), m_variant(variant), m_pageDescriptor(page) {}

    std::shared_ptr<ITag> getITag(KeltTagRef tag) const;
    // Convert() then Store().
    void setITag(KeltTagRef tag, const ITag& value) const;

    // The native block for `value` (nothing native is called).
    std::vector<uint8_t> Convert(const ITag& value) const;
    // Stores a block made by Convert() into `tag`.
    void Store(KeltTagRef tag, const ITag& value, std::span<const uint8_t> block) const;

private:
    const BaseConverter& m_converter;
    TagVariant m_variant;
    KelIFPageRef m_pageDescriptor;
};

// The framework tag for a native tag, or null for no tag, a tag of a type that has no framework
// form (KELT_TAGORLIST, KELT_UNICODE, unknown) or a handle that gives no tag.
KELVANE_API std::shared_ptr<ITag> NativeTagToITag(KeltTagRef tag, TagVariant variant, KelIFPageRef page = 0);

// Stores `tag` into the list: into its tag with the same id, or into a new one (type from the
// framework tag, flags KELT_FLAG_WRITE) that the list then owns. The value is converted before
// anything native changes, so a tag that cannot be converted leaves the list as it was. Answers the
// native tag that holds the value. Without a list (0) it raises the mapped KelException of
// KEL_ERR_UNSAFE_DRIVER for the environment and of KEL_ERR_HANDLE for a document or page.
KELVANE_API KeltTagRef ITagToNativeTag(KeltListRef list, const ITag& tag, TagVariant variant);

}  // namespace Kelvane::Drivers
