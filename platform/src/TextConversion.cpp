#include <kelplatform/TextConversion.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kelplatform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

constexpr bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
constexpr bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length of the sequence that a well-formed lead byte starts, 0 for a byte that starts none
// (continuation bytes, the overlong leads 0xC0/0xC1 and everything from 0xF5 on).
constexpr std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The range that the second byte of a sequence must fall in. It is narrower than 0x80..0xBF after
// the leads whose other second bytes would give overlong forms (E0, F0), surrogates (ED) or code
// points past U+10FFFF (F4).
struct ByteRange {
    unsigned char low;
    unsigned char high;
};
constexpr ByteRange SecondByteRange(unsigned char lead) {
    switch (lead) {
        case 0xE0: return {0xA0, 0xBF};
        case 0xED: return {0x80, 0x9F};
        case 0xF0: return {0x90, 0xBF};
        case 0xF4: return {0x80, 0x8F};
        default: return {0x80, 0xBF};
    }
}

void AppendUtf16(std::u16string& out, char32_t codePoint) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    const char32_t offset = codePoint - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

void AppendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

}  // namespace

std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[pos]);
        const std::size_t length = SequenceLength(lead);
        if (length == 1) {
            out.push_back(lead);
            ++pos;
            continue;
        }
        if (length == 0) {
            out.push_back(static_cast<char16_t>(kReplacement));
            ++pos;
            continue;
        }
        // Consume the longest valid prefix of the sequence; an ill-formed or truncated one gives
        // one U+FFFD and decoding resumes at the first byte that did not fit, so a broken sequence
        // never swallows the character after it.
        char32_t codePoint = lead & (0xFF >> (length + 1));
        std::size_t consumed = 1;
        const ByteRange second = SecondByteRange(lead);
        while (consumed < length && pos + consumed < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[pos + consumed]);
            const bool fits = consumed == 1 ? (next >= second.low && next <= second.high) : IsContinuation(next);
            if (!fits) break;
            codePoint = (codePoint << 6) | (next & 0x3F);
            ++consumed;
        }
        if (consumed == length) {
            AppendUtf16(out, codePoint);
        } else {
            out.push_back(static_cast<char16_t>(kReplacement));
        }
        pos += consumed;
    }
    return out;
}

std::string ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t pos = 0; pos < utf16.size(); ++pos) {
        const char16_t unit = utf16[pos];
        if (IsHighSurrogate(unit) && pos + 1 < utf16.size() && IsLowSurrogate(utf16[pos + 1])) {
            const char16_t low = utf16[++pos];
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

int CopyToBuffer(std::u16string_view text, char16_t* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    std::size_t count = std::min(text.size(), static_cast<std::size_t>(size) - 1);
    // Keep a pair together: a high surrogate whose low half does not fit is left out as well.
    if (count > 0 && count < text.size() && IsHighSurrogate(text[count - 1]) && IsLowSurrogate(text[count])) {
        --count;
    }
    std::copy_n(text.data(), count, buffer);
    buffer[count] = u'\0';
    return static_cast<int>(count);
}

int CopyToBuffer(std::string_view text, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    std::size_t count = std::min(text.size(), static_cast<std::size_t>(size) - 1);
    if (count < text.size()) {
        // Walk back over at most three continuation bytes to the lead of the sequence that the
        // cut would split, and cut before it. Stray continuation bytes without such a lead are
        // malformed text that can be cut anywhere.
        std::size_t lead = count;
        for (int steps = 0; steps < 3 && lead > 0 && IsContinuation(static_cast<unsigned char>(text[lead])); ++steps) {
            --lead;
        }
        const std::size_t length = SequenceLength(static_cast<unsigned char>(text[lead]));
        if (lead < count && length > 1 && lead + length > count) count = lead;
    }
    std::copy_n(text.data(), count, buffer);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

}  // namespace kelplatform
