// One image page: its tags, its colour map and its rows of packed pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "PixelFormat.h"

namespace kelmdln {

// The pixel store of a page: rows of the packed row length, each at its own address that stays
// put once written, so that a reader gets any row in constant time (Row) and reads bands of rows
// without any setup. Rows lie in chunks of up to 4 MiB, each row padded to a multiple of 8 bytes
// with zeros, so that kernels may read whole 64-bit words up to the end of a row. Not locked: the
// page that owns it is.
class RowStore {
public:
    // Starts an empty store of rows of `rowBytes` bytes; `expectedRows` (0: unknown) sizes the
    // chunks exactly, otherwise they grow geometrically.
    void Start(int64_t rowBytes, int32_t expectedRows);

    int64_t RowBytes() const noexcept { return m_RowBytes; }
    int64_t Stride() const noexcept { return m_Stride; }
    int32_t Rows() const noexcept { return static_cast<int32_t>(m_Rows.size()); }
    // Address of row `y`, 0 <= y < Rows().
    uint8_t* Row(int32_t y) const noexcept { return m_Rows[static_cast<size_t>(y)]; }
    // Adds a row (its padding zeroed, its pixels to be written by the caller) and answers its address.
    uint8_t* AddRow();
    // Gives back the memory of the chunk rows that were never used.
    void Trim();
    int64_t AllocatedBytes() const noexcept { return m_Allocated; }

private:
    void AddChunk();

    int64_t m_RowBytes = 0;
    int64_t m_Stride = 0;
    int32_t m_ExpectedRows = 0;
    std::vector<std::unique_ptr<uint8_t[]>> m_Chunks;
    std::vector<int64_t> m_ChunkRows;  // rows each chunk has room for
    std::vector<uint8_t*> m_Rows;      // every row handed out, in order
    int64_t m_FreeInLastChunk = 0;     // rows of the last chunk not handed out yet
    int64_t m_Allocated = 0;
};

class Page {
public:
    // Readers (tags, rows, palettes) hold it shared, writers exclusive.
    std::shared_mutex& Lock() const noexcept { return m_Lock; }

    int32_t Get(int32_t tag) const;
    void Set(int32_t tag, int32_t value);
    void SetMany(int32_t tag, int32_t count, const uint16_t* values);
    int32_t GetMany(int32_t tag, int32_t count, uint16_t* values) const;

    // The Store contract of kelmdln.h. StartData checks the format and the promised size against
    // the limits and fixes width and format; the first store runs it itself.
    void StartData();
    void Append(const uint8_t* data, uint64_t count);
    void AppendRows(const uint8_t* firstRow, intptr_t stride, int32_t rows);
    void End();
    void ReadRows(int32_t first, int32_t rows, uint8_t* dest, intptr_t stride) const;

    // What a reader of a complete page needs.
    bool Ended() const noexcept { return m_Ended; }
    int32_t Width() const noexcept { return m_Width; }
    int32_t Height() const noexcept;
    PixelFormat Format() const noexcept { return m_Format; }
    const RowStore& Store() const noexcept { return m_Store; }
    // The colour map in the TIFF arrangement (n reds, n greens, n blues); empty for none.
    const std::vector<uint16_t>& ColorMap() const noexcept { return m_ColorMap; }

    // How often each level occurs on a complete page (grey levels, 0 black; for palette pages the
    // indexes): computed once by the renderer, which needs it for automatic thresholds. The rows
    // of a complete page do not change, so the counts stay true.
    using LevelCounts = std::array<uint64_t, 256>;
    std::shared_ptr<const LevelCounts> CachedLevels() const {
        std::lock_guard lock(m_CacheLock);
        return m_Levels;
    }
    void CacheLevels(std::shared_ptr<const LevelCounts> levels) const {
        std::lock_guard lock(m_CacheLock);
        m_Levels = std::move(levels);
    }

private:
    int32_t CompleteRows() const noexcept;
    // Refuses a store call after which `rowsAfter` rows would be in use, before anything is copied.
    void CheckRoomFor(int64_t rowsAfter) const;
    void CheckUnchanged(const char* name, int32_t current, int32_t value) const;

    mutable std::shared_mutex m_Lock;
    int32_t m_Width = 0;
    int32_t m_PromisedHeight = 0;
    PixelFormat m_Format{0, 0, 1};
    int32_t m_Compression = 1;
    int32_t m_XResolution = 0;
    int32_t m_YResolution = 0;
    int32_t m_ResolutionUnit = 2;
    std::vector<uint16_t> m_ColorMap;

    bool m_Started = false;  // the first data arrived: width and format are fixed
    bool m_Ended = false;
    int64_t m_PartialBytes = 0;  // bytes of the row being filled, the last row of m_Store
    RowStore m_Store;
    mutable std::mutex m_CacheLock;
    mutable std::shared_ptr<const LevelCounts> m_Levels;
};

}  // namespace kelmdln
