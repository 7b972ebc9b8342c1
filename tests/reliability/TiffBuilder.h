// A small writer of TIFF files byte by byte, classic or BigTIFF, little-endian, so that damaged
// files can be made exactly and the same way in every run (libtiff refuses to write most of them).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace Kelvane::Reliability {

using Bytes = std::vector<uint8_t>;

enum FieldType : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kLong8 = 16 };

struct Field {
    uint16_t type = kShort;
    std::vector<uint64_t> values;  // for ASCII and BYTE one byte each
};

// One page: its fields by tag and the encoded bytes of its strips (or tiles). The strip offsets
// and byte counts (or tile offsets and byte counts) are filled in from `strips` unless the page
// sets them itself.
struct TiffPage {
    std::map<uint16_t, Field> fields;
    std::vector<Bytes> strips;
    bool tiled = false;
    bool omitOffsets = false;  // no strip (or tile) offsets field at all
};

// Where the parts of the file ended up.
struct TiffLayout {
    std::vector<size_t> directories;   // offset of each directory
    std::vector<size_t> nextPointers;  // offset of each directory's next-directory pointer
    std::vector<size_t> firstStrip;    // offset of each page's first strip
};

inline void Put(Bytes& b, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void PutAt(Bytes& b, size_t at, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) b.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

inline size_t TypeSize(uint16_t type) {
    switch (type) {
        case kShort: return 2;
        case kLong: return 4;
        case kRational:
        case kLong8: return 8;
        default: return 1;
    }
}

// Writes the pages as a chain of directories, the strips of each page before its directory.
inline Bytes WriteTiff(std::vector<TiffPage> pages, bool big = false, TiffLayout* layout = nullptr) {
    const size_t offsetSize = big ? 8 : 4, countSize = big ? 8 : 2, entrySize = big ? 20 : 12;
    Bytes b = {'I', 'I'};
    Put(b, big ? 43 : 42, 2);
    if (big) {
        Put(b, 8, 2);
        Put(b, 0, 2);
    }
    const size_t firstPointer = b.size();
    Put(b, 0, offsetSize);
    size_t pointer = firstPointer;
    TiffLayout where;
    for (TiffPage& page : pages) {
        const uint16_t offsetsTag = page.tiled ? 324 : 273, countsTag = page.tiled ? 325 : 279;
        Field offsets{kLong, {}}, counts{kLong, {}};
        where.firstStrip.push_back(b.size());
        for (const Bytes& strip : page.strips) {
            offsets.values.push_back(b.size());
            counts.values.push_back(strip.size());
            b.insert(b.end(), strip.begin(), strip.end());
        }
        if (!page.omitOffsets) page.fields.try_emplace(offsetsTag, offsets);
        page.fields.try_emplace(countsTag, counts);
        if (b.size() % 2 != 0) b.push_back(0);

        const size_t directory = b.size();
        PutAt(b, pointer, directory, offsetSize);
        where.directories.push_back(directory);
        const size_t outside = directory + countSize + entrySize * page.fields.size() + offsetSize;
        Bytes extra;
        Put(b, page.fields.size(), countSize);
        for (const auto& [tag, field] : page.fields) {
            Put(b, tag, 2);
            Put(b, field.type, 2);
            Put(b, field.values.size(), offsetSize);
            Bytes value;
            for (uint64_t v : field.values) {
                if (field.type == kRational) {
                    Put(value, v, 4);
                    Put(value, 1, 4);
                } else {
                    Put(value, v, TypeSize(field.type));
                }
            }
            if (value.size() <= offsetSize) {
                value.resize(offsetSize, 0);
                b.insert(b.end(), value.begin(), value.end());
            } else {
                Put(b, outside + extra.size(), offsetSize);
                extra.insert(extra.end(), value.begin(), value.end());
                if (extra.size() % 2 != 0) extra.push_back(0);
            }
        }
        pointer = b.size();
        where.nextPointers.push_back(pointer);
        Put(b, 0, offsetSize);
        b.insert(b.end(), extra.begin(), extra.end());
    }
    if (layout != nullptr) *layout = where;
    return b;
}

// A sound page: width × length, one strip of uncompressed pixels (8-bit grey unless changed).
inline TiffPage GreyPage(uint32_t width = 16, uint32_t length = 16, uint8_t seed = 0) {
    TiffPage page;
    page.fields[256] = {kLong, {width}};
    page.fields[257] = {kLong, {length}};
    page.fields[258] = {kShort, {8}};
    page.fields[259] = {kShort, {1}};
    page.fields[262] = {kShort, {1}};
    page.fields[277] = {kShort, {1}};
    page.fields[278] = {kLong, {length}};
    page.fields[282] = {kRational, {300}};
    page.fields[283] = {kRational, {300}};
    page.fields[296] = {kShort, {2}};
    Bytes pixels(size_t{width} * length);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + seed * 31);
    page.strips.push_back(pixels);
    return page;
}

// Bytes that no decoder reads as valid data, the same in every run.
inline Bytes Noise(size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (uint8_t& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

}  // namespace Kelvane::Reliability
