// What the processing driver modules share: the handling of a zone between the driver before them
// and the driver after them. A processing driver receives the page tags and data of each zone
// from the driver before it, converts the rows and delivers the page tags and data of its output
// to its next driver (docs/driver-protocol.md). A module supplies the conversion; this part does
// the protocol:
//
// - At zone level, tag set messages of the format tags (PageFormat.h) are the input format; they
//   are kept and not stored as tags. Set messages of tags the driver does not declare (the page
//   side, the sheet number, a source's own tags) travel on unchanged. The driver's own tags are
//   its settings, answered by the default handler at every level.
// - At the start of data (or at the first data block of a zone pushed without one) the module's
//   Prepare chooses the conversion from the input format and the zone's settings; the page tags of
//   the output go to the next driver, then the start of data.
// - Data blocks may end anywhere inside a row: the part of a row is kept until the rest arrives;
//   whole rows are converted straight from the sender's block, which is never written to. Output
//   goes on in blocks of whole rows of at most kMaxOutputBlock bytes (one row when a row is
//   longer), all sent before the data message returns. An input that needs no conversion passes on
//   untouched, in the sender's own blocks.
// - The next driver's failure answers the data block; after one (a packed KEL_ERR_ENDZONE
//   included), the zone sends nothing more and answers every later block the same way.
//
// The state of a zone lives in the private data of the zone sub-driver, created in its
// KEL_DRV_OPEN and deleted in its KEL_DRV_CLOSE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "PageFormat.h"
#include <kelbase/kel_result.h>

namespace kelprocessing {

inline constexpr size_t kMaxOutputBlock = 64 * 1024;

// Detail numbers of the packed failures that processing drivers answer; the driver's
// description of the last one is read with KelDrvGetError(0, drv, KEL_DETAIL_QUERY(detail), ...).
enum : uint16_t {
    kDetailUnsupportedFormat = 1,  // KEL_ERR_COLOR: the input is not a format the driver converts
    kDetailMissingTag = 2,         // KEL_ERR_PARAMERR: a page tag that the conversion needs is missing
    kDetailTooLarge = 3            // KEL_ERR_PARAMERR: a row would be longer than kMaxRowBytes
};

// Records `description` for `detail` and answers KEL_PACK_ERROR(number, detail).
int32_t Fail(intptr_t drv, int32_t number, uint16_t detail, const char* description);

// Where a converter writes its output rows; passes them on to the next driver in blocks.
class RowSink {
public:
    RowSink(intptr_t drv, size_t rowBytes);
    RowSink(const RowSink&) = delete;
    RowSink& operator=(const RowSink&) = delete;

    size_t RowBytes() const noexcept { return m_RowBytes; }
    // Space for the next output row, zero-filled.
    uint8_t* Row() noexcept;
    // The row is written; a full block goes on. False once the next driver has failed.
    bool Commit();
    // Sends the rows written so far. False once the next driver has failed.
    bool Flush();
    // 0, or the failure of the next driver that stopped the output.
    int32_t Answer() const noexcept { return m_Answer; }

private:
    intptr_t m_Drv;
    size_t m_RowBytes;
    std::vector<uint8_t> m_Block;  // whole rows
    size_t m_Used = 0;
    int32_t m_Answer = 0;
};

// Turns the input rows of one zone into output rows. Called with the rows top to bottom.
class RowConverter {
public:
    virtual ~RowConverter() = default;
    // Takes the next input row (valid for this call only) and writes every output row it completes
    // with sink.Row() / sink.Commit(). False when the sink refused a row.
    virtual bool PutRow(const uint8_t* row, RowSink& sink) = 0;
};

// What a zone delivers: the output format and the converter, or none when the input passes on
// untouched (then `output` is the input format).
struct Conversion {
    PageFormat output;
    std::unique_ptr<RowConverter> converter;
};

// One processing driver module. Its entry function calls Entry; the object is shared by every
// driver of the module and keeps no state (state lives in each driver's tags and private data).
class ProcessingDriver {
public:
    virtual ~ProcessingDriver() = default;

    // Answers every message of the module's drivers; no exception leaves it (kelsdk::GuardedEntry).
    int32_t Entry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) const noexcept;

    // What the module supplies. Declares the settings of a root driver (sub-drivers inherit them).
    virtual int32_t DeclareTags(intptr_t drv) const = 0;
    // Chooses the conversion of the zone `drv` for `input` (width, height and a row length are
    // known); 0, or a packed failure from Fail.
    virtual int32_t Prepare(intptr_t drv, const PageFormat& input, Conversion& conversion) const = 0;
    // A message for one of the driver's own tags, before the default handler sees it; none to
    // leave it to the default handler.
    virtual std::optional<int32_t> AnswerOwnTag(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) const;

private:
    int32_t Dispatch(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) const;
};

// The entry function of a module whose driver is a `Driver` (a ProcessingDriver without state):
//   KEL_DRIVER_MODULE_EX("name", kelprocessing::ModuleEntry<NameDriver>, 0, ...);
template <class Driver>
int32_t KELAPI ModuleEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) noexcept {
    static const Driver driver;
    return driver.Entry(drv, msg, param1, param2);
}

}  // namespace kelprocessing
