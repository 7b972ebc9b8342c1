/*
 * Runs the zones of a processing driver between the driver before and the driver after. Dispatch
 * creates a Zone when a zone sub-driver opens and hands it the format tags, the start of data and
 * the data blocks. The Zone collects the input format until Start fixes the conversion; Convert
 * then cuts the blocks into rows for the module's converter, whose output RowSink gathers and
 * sends. A failure of the next driver on a data block is kept in m_StopAnswer and answers the
 * later ones.
 */
#include "ProcessingDriver.h"

#include <algorithm>
#include <cstring>

#include <kelsdk/kel_driver_entry.hpp>
#include <kelsdk/kel_driver_helpers.hpp>
#include <kelsdk/kel_driver_sdk.h>

namespace kelprocessing {
namespace {

// A processing driver answers a failure that carries no code of its own as an unknown error.
constexpr kelsdk::EntryFailureCodes kEntryFailures{KEL_PACKED(KEL_ERR_NOMEM), KEL_PACKED(KEL_ERR_UNKNOWN)};

// The state of one zone, owned by the zone sub-driver's private data.
class Zone {
public:
    // Keeps a reference to the driver, which must outlive the zone; ModuleEntry holds it in a
    // static object.
    Zone(intptr_t drv, const ProcessingDriver& driver) : m_Drv(drv), m_Driver(driver) {}

    int32_t OnFormatTag(int32_t msg, intptr_t param1, intptr_t param2);
    int32_t OnStartData(intptr_t param1, intptr_t param2);
    int32_t OnData(intptr_t bytes, intptr_t data);

private:
    int32_t Start();
    int32_t Convert(const uint8_t* data, size_t bytes);
    int32_t Stop(int32_t answer);

    const intptr_t m_Drv;
    const ProcessingDriver& m_Driver;
    PageTagCollector m_Input;
    bool m_Started = false;
    Conversion m_Conversion;
    size_t m_InputRowBytes = 0;
    // Null in a zone that passes its input on untouched; only Convert uses it.
    std::unique_ptr<RowSink> m_Sink;
    std::vector<uint8_t> m_PartialRow;  // the start of a row that the next block completes
    // Between data messages this is less than m_InputRowBytes; 0 means that the next block starts
    // on a row boundary.
    size_t m_PartialBytes = 0;
    int32_t m_StopAnswer = 0;  // the next driver's failure that ended the zone's output
};

int32_t Zone::Stop(int32_t answer) {
    if (answer < 0) m_StopAnswer = answer;
    return answer;
}

// After the start a new value is still collected, but the conversion is not chosen again. If the
// output has depth 1, a repeated input depth of 8 sends 1 to the next driver.
int32_t Zone::OnFormatTag(int32_t msg, intptr_t param1, intptr_t param2) {
    if (const int32_t code = m_Input.Take(msg, param1, param2); code < 0) return code;
    // Once the output is described, a repeated page tag (a source asked to send its tags again)
    // is answered with the same tag of the output.
    if (!m_Started) return 0;
    return SendFormatTag(m_Drv, m_Conversion.output, KelParamTag(param1));
}

// Works on local objects and stores them only after the next driver has taken the output tags. A
// failure thus leaves m_Started false, and the next start of data or data block tries again from
// the beginning.
int32_t Zone::Start() {
    const PageFormat& input = m_Input.Format();
    if (input.width <= 0) return Fail(m_Drv, KEL_ERR_PARAMERR, kDetailMissingTag, "The page tags give no image width.");
    if (input.height <= 0)
        return Fail(m_Drv, KEL_ERR_PARAMERR, kDetailMissingTag, "The page tags give no image length.");
    if (input.bitsPerSample == 0)
        return Fail(m_Drv, KEL_ERR_PARAMERR, kDetailMissingTag, "The page tags give no bits per sample.");
    const auto inputRow = RowBytes(input);
    if (!inputRow) return Fail(m_Drv, KEL_ERR_PARAMERR, kDetailTooLarge, "The input rows are too long to convert.");

    Conversion conversion;
    if (const int32_t code = m_Driver.Prepare(m_Drv, input, conversion); code < 0) return code;
    std::unique_ptr<RowSink> sink;
    if (conversion.converter) {
        const auto outputRow = RowBytes(conversion.output);
        if (!outputRow) return Fail(m_Drv, KEL_ERR_PARAMERR, kDetailTooLarge, "The output rows would be too long.");
        sink = std::make_unique<RowSink>(m_Drv, *outputRow);
        m_PartialRow.assign(*inputRow, 0);
    }
    // The tags must be out before OnStartData passes on the start of data, since they describe
    // what follows it.
    if (const int32_t code = SendFormat(m_Drv, conversion.output); code < 0) return code;

    m_Conversion = std::move(conversion);
    m_Sink = std::move(sink);
    m_InputRowBytes = *inputRow;
    m_Started = true;
    return 0;
}

int32_t Zone::OnStartData(intptr_t param1, intptr_t param2) {
    if (m_StopAnswer < 0) return m_StopAnswer;
    if (!m_Started) {
        if (const int32_t code = Start(); code < 0) return code;
    }
    return KelDrvSendNext(m_Drv, KEL_DRV_START_DATA, param1, param2);
}

int32_t Zone::OnData(intptr_t bytes, intptr_t data) {
    if (m_StopAnswer < 0) return m_StopAnswer;
    if (bytes < 0 || (bytes > 0 && data == 0)) return KEL_PACKED(KEL_ERR_PARAM);
    if (!m_Started) {
        if (const int32_t code = Start(); code < 0) return code;
    }
    // Without a converter an empty block goes on as well, and the next driver's answer is returned
    // as it is.
    if (!m_Conversion.converter) return Stop(KelDrvSendNext(m_Drv, KEL_DRV_DATA, bytes, data));
    if (bytes == 0) return 0;  // completes no row
    return Convert(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(bytes));
}

// With rows of 100 bytes and blocks of 250, the first block gives two rows and keeps 50 bytes; the
// second completes that row with its first 50 and gives two more.
int32_t Zone::Convert(const uint8_t* data, size_t bytes) {
    RowConverter& converter = *m_Conversion.converter;
    RowSink& sink = *m_Sink;
    // Sends what the sink holds, or picks up the failure it already has. It relies on PutRow
    // returning false only when the sink refused a row: otherwise the rest of the block would be
    // dropped with the answer 0.
    const auto finish = [&] { return Stop(sink.Flush() ? 0 : sink.Answer()); };

    if (m_PartialBytes > 0) {
        const size_t taken = std::min(bytes, m_InputRowBytes - m_PartialBytes);
        std::memcpy(m_PartialRow.data() + m_PartialBytes, data, taken);
        m_PartialBytes += taken;
        data += taken;
        bytes -= taken;
        // The block ended inside the row. The sink is empty here, because each earlier call
        // flushed it, so there is nothing to send.
        if (m_PartialBytes < m_InputRowBytes) return 0;
        m_PartialBytes = 0;
        if (!converter.PutRow(m_PartialRow.data(), sink)) return finish();
    }
    for (; bytes >= m_InputRowBytes; data += m_InputRowBytes, bytes -= m_InputRowBytes) {
        if (!converter.PutRow(data, sink)) return finish();
    }
    if (bytes > 0) {
        // Fewer bytes than a row are left, so they fit the buffer. They must be copied because the
        // sender's block is not kept after this call.
        std::memcpy(m_PartialRow.data(), data, bytes);
        m_PartialBytes = bytes;
    }
    return finish();
}

// Takes any private data for a Zone, so a module must not keep data of its own there at any level.
Zone* ZoneOf(intptr_t drv) { return static_cast<Zone*>(KelDrvGetPrivate(drv)); }

// A tag the driver declared itself (one of its settings), as opposed to one that only passes by.
bool IsOwnTag(intptr_t drv, int32_t tag) {
    int32_t type = 0;
    // Only the success of the query counts; the type it reads is not used.
    return KelDrvDefaultProc(drv, KEL_TAG_GET_TYPE, tag, reinterpret_cast<intptr_t>(&type)) >= 0;
}

}  // namespace

int32_t Fail(intptr_t drv, int32_t number, uint16_t detail, const char* description) {
    // Without its description the failure still carries its code.
    static_cast<void>(KelDrvSetErrorDescription(drv, detail, description));
    return KEL_PACK_ERROR(number, detail);
}

// The block holds as many whole rows as fit the limit, but at least one: rows of 1000 bytes give
// 65 rows (65000 bytes), a row of 100000 bytes gives a block of just that row. `rowBytes` must not
// be 0, as it divides.
RowSink::RowSink(intptr_t drv, size_t rowBytes)
    : m_Drv(drv), m_RowBytes(rowBytes), m_Block(std::max<size_t>(1, kMaxOutputBlock / rowBytes) * rowBytes) {}

// There is room for a row at each call, because Commit flushes the block as soon as it is full.
// Without a Commit in between, the same space is cleared and returned again.
uint8_t* RowSink::Row() noexcept {
    uint8_t* row = m_Block.data() + m_Used;
    std::memset(row, 0, m_RowBytes);
    return row;
}

bool RowSink::Commit() {
    if (m_Answer < 0) return false;
    m_Used += m_RowBytes;
    return m_Used < m_Block.size() || Flush();
}

bool RowSink::Flush() {
    if (m_Answer < 0) return false;
    if (m_Used == 0) return true;
    const int32_t code =
        KelDrvSendNext(m_Drv, KEL_DRV_DATA, static_cast<intptr_t>(m_Used), reinterpret_cast<intptr_t>(m_Block.data()));
    // Reset even when the send failed, so that Row still points inside the block.
    m_Used = 0;
    if (code < 0) m_Answer = code;
    return code >= 0;
}

std::optional<int32_t> ProcessingDriver::AnswerOwnTag(intptr_t, int32_t, intptr_t, intptr_t) const {
    return std::nullopt;
}

int32_t ProcessingDriver::Dispatch(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) const {
    if (msg == KEL_DRV_OPEN) {
        const int32_t depth = KelDrvGetDepth(drv);
        if (depth < 0) return depth;
        if (depth == KEL_DRV_DEPTH_ROOT) {
            if (const int32_t code = DeclareTags(drv); code < 0) return code;
        }
        // The zone is created before the default handler sees the open, and only at this level;
        // elsewhere ZoneOf finds none and messages take the common path below.
        if (depth == KEL_DRV_DEPTH_ZONE) {
            if (const int32_t code = kelsdk::AdoptPrivate(drv, std::make_unique<Zone>(drv, *this)); code < 0)
                return code;
        }
        return KelDrvDefaultProc(drv, msg, param1, param2);
    }
    if (msg == KEL_DRV_CLOSE) {
        static_cast<void>(kelsdk::TakePrivate<Zone>(drv));  // freed here
        return KelDrvDefaultProc(drv, msg, param1, param2);
    }

    if (Zone* zone = ZoneOf(drv)) {
        if (KelIsTagSetMessage(msg) || KelIsTagSetManyMessage(msg)) {
            const int32_t tag = KelParamTag(param1);
            // Format tags are taken before the driver's own tags are looked at. Own tags match
            // neither test and fall through to AnswerOwnTag.
            if (IsFormatTag(tag)) return zone->OnFormatTag(msg, param1, param2);
            if (!IsOwnTag(drv, tag)) return KelDrvSendNext(drv, msg, param1, param2);
        }
        if (msg == KEL_DRV_START_DATA) return zone->OnStartData(param1, param2);
        if (msg == KEL_DRV_DATA) return zone->OnData(param1, param2);
    }
    // Other messages than tag messages arrive here too, so an override must return none for
    // whatever it does not know.
    if (auto answer = AnswerOwnTag(drv, msg, param1, param2)) return *answer;
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

// Allocating a zone, a sink or a row buffer can throw, and an exception leaving this noexcept
// function would end the process; the guard turns it into a packed code.
int32_t ProcessingDriver::Entry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) const noexcept {
    return kelsdk::GuardedEntry([&] { return Dispatch(drv, msg, param1, param2); }, kEntryFailures);
}

}  // namespace kelprocessing
