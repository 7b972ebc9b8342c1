/*
 * Mirrors a scanner's SANE options as driver tags and carries values both ways. DeclareOptionTags
 * gives each option a number from OptionNumbers, then either declares the tag with the device's
 * value as its default or refreshes one that exists already. After that, RefreshOptionTag copies
 * from device to tag and WriteOptionFromTag from tag to device. Fixed-point words become reduced
 * rationals on the way out and are rounded to the nearest word on the way back.
 */
#include "OptionTags.h"

#include "Failure.h"
#include "TagValues.h"

#include <sanedriver/sane_driver_tags.h>

#include <cmath>
#include <numeric>

namespace sanedriver {
namespace {

// The result is also part of the key in OptionNumbers::TagFor, so changing a mapping here changes
// which options share a tag number.
int32_t TagType(SANE_Value_Type type) {
    switch (type) {
        case SANE_TYPE_INT: return KELTAG_LONG;
        case SANE_TYPE_FIXED: return KELTAG_RATIONAL;
        case SANE_TYPE_STRING: return KELTAG_ASCII;
        default: return KELTAG_BYTE;  // BOOL and BUTTON
    }
}

std::vector<intptr_t> Integers(const std::vector<SANE_Word>& words) { return {words.begin(), words.end()}; }

std::vector<RAT> Rationals(const std::vector<SANE_Word>& words) {
    std::vector<RAT> rationals;
    for (const SANE_Word word : words) rationals.push_back(RationalOfFixed(word));
    return rationals;
}

// The device judges every value (and may round it, which is read back), so the store takes any.
void Declare(intptr_t root, const Option& option, ScannerDevice& device) {
    // The declaration only points at the option's name and at the locals below, so these have to
    // live until KelDrvDeclareTag returns. The count of 1 stays for strings and buttons; the
    // numeric cases replace it.
    KelTagDeclaration declaration{option.tag, TagType(option.type), KELTAG_ANYCHOICE, option.name.c_str(), 1,
                                  nullptr};
    const intptr_t zero = 0;
    std::vector<intptr_t> integers;
    std::vector<RAT> rationals;
    std::string text;
    switch (option.type) {
        case SANE_TYPE_BOOL:
        case SANE_TYPE_INT:
            if (option.Readable()) integers = Integers(device.GetWords(option));
            // An option that cannot be read now still gets its full number of values, all zero, so
            // the tag's count is right from the start.
            integers.resize(option.Count());
            declaration.count = static_cast<int32_t>(integers.size());
            declaration.defaults = integers.data();
            break;
        case SANE_TYPE_FIXED:
            if (option.Readable()) rationals = Rationals(device.GetWords(option));
            // The filler is spelled out because a plain RAT would be 0/0, which FixedOfRational
            // refuses.
            rationals.resize(option.Count(), RAT{0, 1});
            declaration.count = static_cast<int32_t>(rationals.size());
            declaration.defaults = rationals.data();
            break;
        case SANE_TYPE_STRING:
            if (option.Readable()) text = device.GetText(option);
            declaration.defaults = text.c_str();
            break;
        default: declaration.defaults = &zero; break;  // a button reads 0
    }
    Checked(KelDrvDeclareTag(root, &declaration));
}

// Runs at the first declaration and again at each refresh, since a SANE option's constraint can
// change when another option is set.
void DeclareChoices(intptr_t root, const Option& option, const SANE_Option_Descriptor& descriptor) {
    if (option.type == SANE_TYPE_BOOL || option.type == SANE_TYPE_BUTTON) {
        const intptr_t values[] = {0, 1};
        Checked(KelDrvDeclareChoiceList(root, option.tag, 2, values));
        return;
    }
    switch (descriptor.constraint_type) {
        case SANE_CONSTRAINT_RANGE: {
            const SANE_Range& range = *descriptor.constraint.range;
            if (option.type == SANE_TYPE_INT) {
                // A quant of 0 is SANE's way of saying that the range has no step; a negative one
                // is treated the same.
                Checked(KelDrvDeclareChoiceRange(root, option.tag, range.min, range.max, std::max(0, range.quant)));
            } else {
                const RAT min = RationalOfFixed(range.min), max = RationalOfFixed(range.max),
                          step = RationalOfFixed(std::max(0, range.quant));
                Checked(KelDrvDeclareChoiceRangeRational(root, option.tag, &min, &max, &step));
            }
            return;
        }
        case SANE_CONSTRAINT_WORD_LIST: {
            const SANE_Word* list = descriptor.constraint.word_list;
            // The list {3, 100, 200, 300} gives the words 100, 200 and 300.
            const std::vector<SANE_Word> words(list + 1, list + 1 + list[0]);  // list[0] counts the words
            if (option.type == SANE_TYPE_INT) {
                const std::vector<intptr_t> values = Integers(words);
                Checked(KelDrvDeclareChoiceList(root, option.tag, static_cast<int32_t>(values.size()), values.data()));
            } else {
                const std::vector<RAT> values = Rationals(words);
                Checked(KelDrvDeclareChoiceList(root, option.tag, static_cast<int32_t>(values.size()), values.data()));
            }
            return;
        }
        case SANE_CONSTRAINT_STRING_LIST: {
            std::vector<const char*> texts;
            // The list ends at a null pointer, and the texts stay the descriptor's own: only their
            // addresses are gathered.
            for (const SANE_String_Const* text = descriptor.constraint.string_list; *text != nullptr; ++text)
                texts.push_back(*text);
            Checked(KelDrvDeclareChoiceList(root, option.tag, static_cast<int32_t>(texts.size()), texts.data()));
            return;
        }
        default: return;  // no constraint: no choices
    }
}

// With b above zero the result is at least 1, so callers can divide by it; for a = 0 it is b
// itself.
int64_t Gcd(int64_t a, int64_t b) { return std::gcd(a < 0 ? -a : a, b); }

}  // namespace

// A name and tag type seen before get their old number back, even once the range is used up. The
// same name with another tag type gets a number of its own, because a declared tag has one type. 0
// means that no number is left.
int32_t OptionNumbers::TagFor(const std::string& name, SANE_Value_Type type) {
    const auto key = std::pair{name, static_cast<int>(TagType(type))};
    if (const auto found = m_Tags.find(key); found != m_Tags.end()) return found->second;
    if (m_Next > SANE_TAG_OPTION_LAST) return 0;  // more options than tags: the rest are not offered
    return m_Tags[key] = m_Next++;
}

// The word is a count of 1/65536 parts, reduced by the common divisor: 19660800 gives 300/1, 32768
// gives 1/2 and 0 gives 0/1. The denominator stays positive and the sign is in the numerator.
RAT RationalOfFixed(SANE_Fixed value) {
    const int64_t divisor = Gcd(value, 1 << SANE_FIXED_SCALE_SHIFT);
    return RAT{static_cast<int32_t>(value / divisor), static_cast<int32_t>((1 << SANE_FIXED_SCALE_SHIFT) / divisor)};
}

SANE_Fixed FixedOfRational(const RAT& value) {
    if (value.denominator == 0) throw Failure(KEL_ERR_PARAM, 0, "A rational value with a zero denominator");
    // Computed in double because the product outgrows 32 bits: 300/1 already gives 19660800. The
    // result is rounded, so 1/3 becomes 21845 and reads back as 21845/65536.
    const double fixed = std::round(static_cast<double>(value.numerator) * (1 << SANE_FIXED_SCALE_SHIFT) /
                                    static_cast<double>(value.denominator));
    // Checked before the cast, which is undefined for a double out of range: 32768/1 gives
    // 2147483648, one more than fits.
    if (fixed > INT32_MAX || fixed < INT32_MIN)
        throw Failure(KEL_ERR_PARAM, 0, "The value is outside what a fixed-point option holds (+-32767.99)");
    return static_cast<SANE_Fixed>(fixed);
}

const char* UnitText(SANE_Unit unit) {
    switch (unit) {
        case SANE_UNIT_PIXEL: return "px";
        case SANE_UNIT_BIT: return "bit";
        case SANE_UNIT_MM: return "mm";
        case SANE_UNIT_DPI: return "dpi";
        case SANE_UNIT_PERCENT: return "%";
        case SANE_UNIT_MICROSECOND: return "us";
        default: return "";
    }
}

void DeclareOptionTags(intptr_t root, ScannerDevice& device, OptionNumbers& numbers) {
    // Taken by reference because the tag number is stored in the device's own option, where later
    // refreshes and writes find it.
    for (Option& option : device.Options()) {
        int32_t type = 0;
        if (option.tag == 0) option.tag = numbers.TagFor(option.name, option.type);
        if (option.tag == 0) continue;
        // A tag declared now holds the device's value as its default already (each value is read
        // once: from a network scanner every read is a round trip); one declared before, by this
        // device or one opened before it, is given the value the device holds now.
        if (KelDrvDefaultProc(root, KEL_TAG_GET_TYPE, option.tag, reinterpret_cast<intptr_t>(&type)) < 0) {
            Declare(root, option, device);
            DeclareChoices(root, option, device.Descriptor(option));
        } else {
            RefreshOptionTag(root, device, option);
        }
    }
}

void RefreshOptionTag(intptr_t root, ScannerDevice& device, const Option& option) {
    if (option.tag == 0) return;
    // The choices come before the readability test, so they are renewed even for an option whose
    // value cannot be read now.
    DeclareChoices(root, option, device.Descriptor(option));
    if (!option.Readable()) return;  // SANE has no value for it now
    switch (option.type) {
        case SANE_TYPE_BOOL:
        case SANE_TYPE_INT: WriteLongs(root, option.tag, Integers(device.GetWords(option))); break;
        case SANE_TYPE_FIXED: WriteRationals(root, option.tag, Rationals(device.GetWords(option))); break;
        case SANE_TYPE_STRING: WriteText(root, option.tag, device.GetText(option)); break;
        default: WriteLong(root, option.tag, 0); break;
    }
}

// An option that is both inactive and read only is reported as inactive.
void CheckWritable(const ScannerDevice& device, const Option& option) {
    const std::string where = "The option " + option.name + " of " + device.Info().name;
    if (!option.Active())
        throw Failure(KEL_ERR_NOTNOW, SANE_DETAIL_INACTIVE, where + " is inactive in the current settings");
    if (!option.Settable()) throw Failure(KEL_ERR_NOCHANGE, SANE_DETAIL_READ_ONLY, where + " is read only");
}

// Answers what the device's own write call returned, or 0 for a button that was not pressed.
// Values are converted and counted before the device is touched, so a refused value leaves its
// option unchanged.
SANE_Int WriteOptionFromTag(intptr_t root, ScannerDevice& device, const Option& option) {
    const std::string where = "The option " + option.name + " of " + device.Info().name;
    std::vector<SANE_Word> words;
    switch (option.type) {
        case SANE_TYPE_BOOL:
        case SANE_TYPE_INT:
            for (const intptr_t value : ReadLongs(root, option.tag)) {
                // intptr_t has 64 bits on many platforms, and the cast below would cut a larger
                // value down to a different one.
                if (value > INT32_MAX || value < INT32_MIN)
                    throw Failure(KEL_ERR_PARAM, 0, where + " holds 32-bit values");
                words.push_back(static_cast<SANE_Word>(value));
            }
            break;
        case SANE_TYPE_FIXED:
            for (const RAT& value : ReadRationals(root, option.tag)) words.push_back(FixedOfRational(value));
            break;
        case SANE_TYPE_STRING: return device.SetText(option, ReadText(root, option.tag));
        default: {
            const intptr_t pressed = ReadLong(root, option.tag);
            // The tag returns to 0 before the press, so a press that fails does not leave it set.
            WriteLong(root, option.tag, 0);
            return pressed != 0 ? device.Press(option) : 0;
        }
    }
    // A tag can hold another number of values than the option: two values for an option of three
    // are refused here.
    if (words.size() != option.Count())
        throw Failure(KEL_ERR_PARAM, 0,
                      where + " holds " + std::to_string(option.Count()) + " values, not " + std::to_string(words.size()));
    return device.SetWords(option, words);
}

}  // namespace sanedriver
