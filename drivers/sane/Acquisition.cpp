#include "Acquisition.h"

#include "Failure.h"

#include <sanedriver/sane_driver_tags.h>
#include <kelsdk/kel_driver_sdk.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace sanedriver {
namespace {

constexpr size_t kMaxDataBlock = 64 * 1024;
constexpr SANE_Int kReadSize = 64 * 1024;

bool IsEndOfZone(int32_t code) { return KelIsPacked(code) && KelErrorNumber(code) == KEL_ERR_ENDZONE; }

bool IsSinglePass(SANE_Frame format) { return format == SANE_FRAME_GRAY || format == SANE_FRAME_RGB; }

// The page as the library describes it.
struct PageFormat {
    int32_t width = 0;
    int32_t samples = 1;
    int32_t bits = 8;
    int32_t photometric = 1;
    size_t rowBytes = 0;  // packed, without SANE's padding
};

// `format` with `samples` samples a pixel: its photometric and packed row size follow.
PageFormat WithSamples(PageFormat format, int32_t samples, const std::string& device) {
    if (samples == 3 && format.bits == 1)
        throw Failure(KEL_ERR_COLOR, SANE_DETAIL_FRAME, device + " delivers 1-bit colour: choose 8 or 16 bits");
    format.samples = samples;
    // SANE's 1-bit grey is 1 for black: delivered as it is, white is zero.
    format.photometric = samples == 3 ? 2 : format.bits == 1 ? 0 : 1;
    format.rowBytes = (static_cast<size_t>(format.width) * format.samples * format.bits + 7) / 8;
    return format;
}

// What frames like `parameters` hold: grey, RGB, or one band of a three-pass scan.
PageFormat FormatOf(const SANE_Parameters& parameters, const std::string& device) {
    PageFormat format;
    format.width = parameters.pixels_per_line;
    format.bits = parameters.depth;
    if (parameters.depth != 1 && parameters.depth != 8 && parameters.depth != 16)
        throw Failure(KEL_ERR_COLOR, SANE_DETAIL_FRAME,
                      device + " delivers " + std::to_string(parameters.depth) + "-bit samples: 1, 8 or 16 are read");
    if (!IsSinglePass(parameters.format) && parameters.format != SANE_FRAME_RED &&
        parameters.format != SANE_FRAME_GREEN && parameters.format != SANE_FRAME_BLUE)
        throw Failure(KEL_ERR_COLOR, SANE_DETAIL_FRAME,
                      device + " delivers frames of format " + std::to_string(parameters.format) +
                          ": grey, RGB and separate red, green and blue frames are read");
    return WithSamples(format, parameters.format == SANE_FRAME_RGB ? 3 : 1, device);
}

class Delivery {
public:
    Delivery(intptr_t zone, ScannerDevice& device) : m_Zone(zone), m_Device(device) {}

    int32_t SendTags(const PageFormat& format, int32_t length, const PagePlace& place) {
        const auto sendLong = [this](int32_t tag, intptr_t value, int32_t index = 0) {
            return KelDrvSendNext(m_Zone, KEL_TAG_SET_LONG, KEL_TAG_PARAM(tag, index), value);
        };
        const auto sendRational = [this](int32_t tag, RAT value) {
            return KelDrvSendNext(m_Zone, KEL_TAG_SET_RATIONAL, tag, reinterpret_cast<intptr_t>(&value));
        };
        int32_t code = sendLong(TAG_IMAGE_WIDTH, format.width);
        if (code >= 0) code = sendLong(TAG_IMAGE_LENGTH, length);
        if (code >= 0 && format.samples > 1)
            code = KelDrvSendNext(m_Zone, KEL_TAG_SET_LENGTH, TAG_BITS_PER_SAMPLE, format.samples);
        for (int32_t sample = 0; code >= 0 && sample < format.samples; ++sample)
            code = sendLong(TAG_BITS_PER_SAMPLE, format.bits, sample);
        if (code >= 0) code = sendLong(TAG_PHOTOMETRIC, format.photometric);
        if (code >= 0) code = sendLong(TAG_SAMPLES_PER_PIXEL, format.samples);
        if (code >= 0) code = sendRational(TAG_X_RESOLUTION, place.xResolution);
        if (code >= 0) code = sendRational(TAG_Y_RESOLUTION, place.yResolution);
        if (code >= 0) code = sendLong(TAG_PAGE_SIDE, place.side);
        if (code >= 0) code = sendLong(TAG_SHEET_NUMBER, place.stackSheet);
        if (code >= 0) code = KelDrvSendNext(m_Zone, KEL_DRV_START_DATA, 0, 0);
        return code;
    }

    // Sends `rows` packed rows; answers the next driver's refusal.
    int32_t SendRows(const uint8_t* rows, size_t rowBytes, size_t count) {
        const size_t perBlock = std::max<size_t>(1, kMaxDataBlock / std::max<size_t>(1, rowBytes));
        for (size_t row = 0; row < count; row += perBlock) {
            const size_t now = std::min(perBlock, count - row);
            const int32_t code = KelDrvSendNext(m_Zone, KEL_DRV_DATA, static_cast<intptr_t>(now * rowBytes),
                                                reinterpret_cast<intptr_t>(rows + row * rowBytes));
            if (code < 0) return code;
        }
        return 0;
    }

    // Reads one frame to its end. `take` receives each run of whole SANE lines and answers the next
    // driver's refusal, which stops the frame. Answers that refusal, or 0 at the frame's end.
    template <class Take>
    int32_t ReadFrame(const SANE_Parameters& parameters, Take&& take) {
        const auto lineBytes = static_cast<size_t>(std::max(1, parameters.bytes_per_line));
        std::vector<uint8_t> buffer(std::max(lineBytes, static_cast<size_t>(kReadSize) / lineBytes * lineBytes));
        size_t filled = 0;
        for (;;) {
            SANE_Int length = 0;
            const SANE_Status status = m_Device.Read(buffer.data() + filled, static_cast<SANE_Int>(buffer.size() - filled), length);
            if (status == SANE_STATUS_EOF) break;
            if (status != SANE_STATUS_GOOD) {
                m_Device.Cancel();
                ThrowStatus(status, "The scanner " + m_Device.Info().name + " failed while scanning (sane_read)",
                            m_Device.Words(status));
            }
            filled += static_cast<size_t>(length);
            const size_t whole = filled / lineBytes * lineBytes;
            if (filled < buffer.size() && whole < buffer.size() / 2) continue;  // gather bigger runs first
            if (const int32_t code = take(buffer.data(), whole / lineBytes); code < 0) return code;
            std::memmove(buffer.data(), buffer.data() + whole, filled - whole);
            filled -= whole;
        }
        if (const size_t whole = filled / lineBytes; whole > 0) return take(buffer.data(), whole);
        return 0;  // a partial last line is dropped: SANE promised whole lines
    }

private:
    intptr_t m_Zone;
    ScannerDevice& m_Device;
};

// Packs SANE lines (which may carry padding beyond the pixels) into rows without padding, the bits
// of a last byte beyond the pixels cleared (backends leave anything there).
void PackLines(const uint8_t* lines, size_t count, size_t lineBytes, const PageFormat& format,
               std::vector<uint8_t>& into) {
    const size_t rowBytes = format.rowBytes;
    const size_t start = into.size();
    into.resize(start + count * rowBytes);
    const auto usedBits = static_cast<int>(static_cast<size_t>(format.width) * format.samples * format.bits % 8);
    const auto mask = static_cast<uint8_t>(usedBits == 0 ? 0xFF : 0xFF << (8 - usedBits));
    for (size_t i = 0; i < count; ++i) {
        uint8_t* row = into.data() + start + i * rowBytes;
        std::memcpy(row, lines + i * lineBytes, rowBytes);
        row[rowBytes - 1] &= mask;
    }
}

int32_t Stopped(ScannerDevice& device, int32_t code) {
    device.Cancel();  // the rest of the page is not read: the device must forget it
    return IsEndOfZone(code) ? 0 : code;
}

// A grey or RGB page of known height: rows go on as they come.
int32_t Stream(Delivery& delivery, ScannerDevice& device, const SANE_Parameters& parameters, const PageFormat& format,
               const PagePlace& place) {
    if (const int32_t code = delivery.SendTags(format, parameters.lines, place); code < 0) return Stopped(device, code);
    const auto lineBytes = static_cast<size_t>(parameters.bytes_per_line);
    size_t delivered = 0;
    std::vector<uint8_t> rows;
    const int32_t code = delivery.ReadFrame(parameters, [&](const uint8_t* lines, size_t count) {
        count = std::min(count, static_cast<size_t>(parameters.lines) - delivered);  // never more than announced
        const uint8_t* send = lines;
        if (lineBytes != format.rowBytes || format.width * format.samples * format.bits % 8 != 0) {
            rows.clear();
            PackLines(lines, count, lineBytes, format, rows);
            send = rows.data();
        }
        delivered += count;
        return delivery.SendRows(send, format.rowBytes, count);
    });
    if (code < 0) return Stopped(device, code);
    if (delivered < static_cast<size_t>(parameters.lines)) {
        // The device ended early: the page keeps its announced height, the rest is white paper.
        const uint8_t white = format.photometric == 0 ? 0x00 : 0xFF;
        const std::vector<uint8_t> blank(format.rowBytes * (static_cast<size_t>(parameters.lines) - delivered), white);
        if (const int32_t sent = delivery.SendRows(blank.data(), format.rowBytes, blank.size() / format.rowBytes); sent < 0)
            return IsEndOfZone(sent) ? 0 : sent;
    }
    return 0;
}

// A page whose height is known only at its end, or that comes as three frames: gathered first.
int32_t Gather(Delivery& delivery, ScannerDevice& device, SANE_Parameters parameters, const PageFormat& format,
               const PagePlace& place) {
    const size_t sampleBytes = format.bits / 8;
    std::vector<uint8_t> page;
    size_t rows = 0;
    for (;;) {
        std::vector<uint8_t> frame;
        const PageFormat frameFormat = FormatOf(parameters, device.Info().name);
        const auto lineBytes = static_cast<size_t>(parameters.bytes_per_line);
        static_cast<void>(delivery.ReadFrame(parameters, [&](const uint8_t* lines, size_t count) {
            PackLines(lines, count, lineBytes, frameFormat, frame);
            return 0;
        }));
        if (IsSinglePass(parameters.format)) {
            page = std::move(frame);
            rows = page.size() / format.rowBytes;
        } else {
            // One band of an RGB page: its samples go to every third place.
            const size_t band = parameters.format == SANE_FRAME_RED ? 0 : parameters.format == SANE_FRAME_GREEN ? 1 : 2;
            const size_t frameRows = frame.size() / frameFormat.rowBytes;
            if (page.empty()) {
                rows = frameRows;
                page.assign(rows * format.rowBytes, 0);
            }
            const size_t pixels = std::min(frame.size(), rows * frameFormat.rowBytes) / sampleBytes;
            for (size_t i = 0; i < pixels; ++i)
                std::memcpy(page.data() + (i * 3 + band) * sampleBytes, frame.data() + i * sampleBytes, sampleBytes);
        }
        if (parameters.last_frame) break;
        // The next band of a three-pass scan.
        SANE_Status status = device.Start();
        if (status == SANE_STATUS_GOOD) status = device.Parameters(parameters);
        if (status != SANE_STATUS_GOOD) {
            device.Cancel();
            ThrowStatus(status, "The scanner " + device.Info().name + " failed between the passes of a page",
                        device.Words(status));
        }
    }
    if (const int32_t code = delivery.SendTags(format, static_cast<int32_t>(rows), place); code < 0)
        return IsEndOfZone(code) ? 0 : code;
    const int32_t code = delivery.SendRows(page.data(), format.rowBytes, rows);
    return IsEndOfZone(code) ? 0 : code;
}

}  // namespace

int32_t DeliverPage(intptr_t zone, ScannerDevice& device, const SANE_Parameters& first, const PagePlace& place) {
    PageFormat format = FormatOf(first, device.Info().name);
    // The bands of a three-pass scan make one RGB page.
    if (!IsSinglePass(first.format)) format = WithSamples(format, 3, device.Info().name);
    Delivery delivery(zone, device);
    if (IsSinglePass(first.format) && first.last_frame && first.lines > 0)
        return Stream(delivery, device, first, format, place);
    return Gather(delivery, device, first, format, place);
}

}  // namespace sanedriver
