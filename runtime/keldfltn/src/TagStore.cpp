/*
 * Keeps the tags of one driver as typed value lists and answers the messages that read, write,
 * save, restore and constrain them. Declarations fill the store first; after that Answer splits
 * the packed first parameter into a tag number and an index, finds the tag, and hands it to the
 * reader, choice reader, value stack or writer that fits the message. Writers check the type, then
 * the index, then the declared choices, before they touch the current values. The lock is taken in
 * the public methods, so the private helpers rely on their caller holding it and must not take it
 * again. Declarations return plain codes, while messages return packed ones.
 */
#include "TagStore.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "TagText.h"

namespace keldflt {
namespace {

// The three integer types share one vector of intptr_t and differ in their bounds, so a check for
// "integer" covers all of them at once.
bool IsInteger(int32_t type) { return type == KELTAG_BYTE || type == KELTAG_SHORT || type == KELTAG_LONG; }

// The smallest and largest value that a tag of an integer type can hold.
std::pair<intptr_t, intptr_t> TypeBounds(int32_t type) {
    // A byte is unsigned (0 to 255) while a short is signed (-32768 to 32767). The default case is
    // the full range of intptr_t, so its width follows the platform the code is built for.
    switch (type) {
        case KELTAG_BYTE: return {0, 255};
        case KELTAG_SHORT: return {std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()};
        default: return {std::numeric_limits<intptr_t>::min(), std::numeric_limits<intptr_t>::max()};
    }
}

// Gives a bare yes or no for declarations, which have one error code for either side. CheckInteger
// repeats the comparison because its answer tells too large from too small.
bool InTypeBounds(int32_t type, intptr_t value) {
    const auto [low, high] = TypeBounds(type);
    return value >= low && value <= high;
}

// Orders two rationals by value. A negative denominator turns the sign of both parts first, so
// that cross-multiplying (in 64 bits, which cannot overflow) keeps the order.
int Compare(const RAT& a, const RAT& b) {
    // The parts are widened before any sign is turned, so negating the smallest 32-bit value stays
    // in range. Example: 1/-2 against 1/3 becomes -1/2 against 1/3, giving left = -3 and right =
    // 2, so the result is -1.
    int64_t an = a.numerator, ad = a.denominator, bn = b.numerator, bd = b.denominator;
    if (ad < 0) {
        an = -an;
        ad = -ad;
    }
    if (bd < 0) {
        bn = -bn;
        bd = -bd;
    }
    const int64_t left = an * bd;
    const int64_t right = bn * ad;
    // Yields -1, 0 or 1 without subtracting the products. Equality is by value: 2/4 and 1/2 both
    // give 4, so a caller may send a choice in unreduced form.
    return (left > right) - (left < right);
}

// The text of stored bytes, as far as its first terminator: what choices are compared with.
std::string_view TextOf(const std::string& bytes) { return {bytes.data(), strnlen(bytes.data(), bytes.size())}; }

// T is spelled out at the calls because it fixes how many bytes land in the caller's variable:
// int32_t for lengths, counts, flags and types, intptr_t for integer values and tag numbers.
// Letting it be deduced from the argument could write past a smaller variable.
template <class T>
int32_t WriteOut(intptr_t address, T value) {
    if (address == 0) return KEL_PACKED(KEL_ERR_PARAM);
    *reinterpret_cast<T*>(address) = value;
    return 0;
}

// Copies `bytes` into the caller's KelTextBuffer when it holds at least `required` bytes, and
// terminates it when there is room after them; a buffer that is too small stays untouched.
int32_t CopyToTextBuffer(intptr_t address, std::string_view bytes, size_t required) {
    auto* buffer = reinterpret_cast<KelTextBuffer*>(address);
    // A negative size has to be refused here, since the cast to size_t below would turn it into a
    // huge one that passes the room check.
    if (buffer == nullptr || buffer->text == nullptr || buffer->size < 0) return KEL_PACKED(KEL_ERR_PARAM);
    const auto size = static_cast<size_t>(buffer->size);
    if (size < required) return KEL_PACKED(KEL_ERR_TOOSMALL);
    std::memcpy(buffer->text, bytes.data(), bytes.size());
    // A stored text usually ends in its own terminator, so "abc" needs 4 bytes and a fifth just
    // receives another one. A text stored with an announced length of 3 may have none: a buffer of
    // 3 is then filled without a terminator, and one of 4 gets it here.
    if (size > bytes.size()) buffer->text[bytes.size()] = '\0';
    return 0;
}

// Element `i` of the array of a KEL_TAG_SET_*_MANY message, widened to a tag value.
intptr_t ManyElement(int32_t msg, intptr_t array, size_t i) {
    // The message, not the tag's type, decides the element width, so shorts may be sent to a LONG
    // tag. Shorts are sign-extended (bytes FF FF become -1) and bytes are zero-extended (FF
    // becomes 255).
    switch (msg) {
        case KEL_TAG_SET_LONG_MANY: return reinterpret_cast<const intptr_t*>(array)[i];
        case KEL_TAG_SET_SHORT_MANY: return reinterpret_cast<const int16_t*>(array)[i];
        default: return reinterpret_cast<const uint8_t*>(array)[i];
    }
}

// A value index of a set message: an existing value, or the first one of a tag without values.
bool IsSettableIndex(uint16_t index, size_t length) { return index < length || (length == 0 && index == 0); }

// The number of values (bytes for a text) of a tag's Values.
size_t Length(const auto& values, int32_t type) {
    switch (type) {
        case KELTAG_ASCII: return values.text.size();
        case KELTAG_RATIONAL: return values.rationals.size();
        default: return values.integers.size();
    }
}

// The number of flat choices a caller can read: the list's values, or the three bounds of a range.
size_t ChoiceCount(const auto& choices, int32_t type) {
    // A range counts as 3 for rational and integer tags alike. A tag without declared choices has
    // flags 0 and falls through to a count of 0.
    if (choices.flags == KELCHOICEFLAG_RANGE) return 3;  // min, max, step
    if (choices.flags == KELCHOICEFLAG_LIST) {
        switch (type) {
            case KELTAG_ASCII: return choices.texts.size();
            case KELTAG_RATIONAL: return choices.rationals.size();
            default: return choices.integers.size();
        }
    }
    return 0;
}

// Where the value at a choice index is kept: list positions, or the three bound indexes of a
// range (stored as min, max, step).
std::optional<size_t> ChoicePosition(int32_t flags, uint16_t index, size_t count) {
    // For a list the index is the position itself and must lie below the count. For a range it is
    // one of the named bound indexes, which are translated to the storage order, so `count` plays
    // no part.
    if (flags == KELCHOICEFLAG_LIST) return index < count ? std::optional<size_t>(index) : std::nullopt;
    if (flags == KELCHOICEFLAG_RANGE) {
        switch (index) {
            case KELCHOICE_RANGE_MIN: return 0;
            case KELCHOICE_RANGE_MAX: return 1;
            case KELCHOICE_RANGE_STEP: return 2;
            default: return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

// The pointer refers into m_Tags, so it is valid only while the lock is held and until a tag is
// added or the vector is replaced. Taking an int32_t lets declarations pass a number outside 16
// bits, which simply matches nothing.
TagStore::Tag* TagStore::Find(int32_t number) {
    const auto found =
        std::find_if(m_Tags.begin(), m_Tags.end(), [number](const Tag& tag) { return tag.number == number; });
    return found == m_Tags.end() ? nullptr : &*found;
}

int32_t TagStore::Declare(const KelTagDeclaration& declaration) {
    // Number 0 is kept out because Answer reserves it for the list of tags, and the upper limit is
    // what fits the 16-bit number unpacked from a message. The type test relies on the type
    // constants forming one run from BYTE to RATIONAL.
    if (declaration.tag < 1 || declaration.tag > 0xFFFF || declaration.type < KELTAG_BYTE ||
        declaration.type > KELTAG_RATIONAL)
        return KEL_ERR_PARAM;

    // The tag is built and checked in a local variable, so a refused declaration leaves nothing
    // half-added and the lock is needed only for the lookup and the insertion.
    Tag tag;
    tag.number = static_cast<uint16_t>(declaration.tag);
    tag.type = declaration.type;
    tag.flags = declaration.flags;
    tag.name = declaration.name != nullptr ? declaration.name : "";
    if (tag.type == KELTAG_ASCII) {
        if (declaration.defaults != nullptr) {
            const auto* text = static_cast<const char*>(declaration.defaults);
            // The terminator is stored as part of the value: a default of "ab" has length 3. With
            // null defaults the text stays empty with length 0, and the declared count is not
            // looked at for a text.
            tag.defaults.text.assign(text, std::strlen(text) + 1);
        }
    } else {
        const int32_t count = declaration.count;
        // A null pointer is accepted together with a count of 0, which declares a tag without
        // values; the first write at index 0 then creates one.
        if (count < 0 || count > KEL_TAG_MAX_VALUES || (count > 0 && declaration.defaults == nullptr))
            return KEL_ERR_PARAM;
        if (tag.type == KELTAG_RATIONAL) {
            const auto* values = static_cast<const RAT*>(declaration.defaults);
            tag.defaults.rationals.assign(values, values + count);
        } else {
            const auto* values = static_cast<const intptr_t*>(declaration.defaults);
            if (!std::all_of(values, values + count, [&](intptr_t value) { return InTypeBounds(tag.type, value); }))
                return KEL_ERR_PARAM;
            tag.defaults.integers.assign(values, values + count);
        }
    }
    // Both sets start equal. Later messages write only the current one, which is what lets
    // KEL_TAG_SET_DEFAULT return to the declared values.
    tag.current = tag.defaults;

    std::lock_guard lock(m_Lock);
    if (const Tag* existing = Find(declaration.tag)) {
        // A sub-driver's tags come declared from its parent; an entry that declares on every
        // KEL_DRV_OPEN keeps the inherited values.
        return m_Inherited && existing->type == tag.type ? 0 : KEL_ERR_PARAM;
    }
    m_Tags.push_back(std::move(tag));
    return 0;
}

void TagStore::InheritFrom(TagStore& parent) {
    std::vector<Tag> tags;
    {
        // The parent's tags are copied out and its lock released before this store's own is taken.
        // The two locks are never held together, so no lock order between parent and child has to
        // be kept.
        std::lock_guard lock(parent.m_Lock);
        tags = parent.m_Tags;
    }
    for (Tag& tag : tags) {
        // Saved values and a pending length belong to a sequence of messages sent to the parent.
        // Carried over, they would let a restore here succeed without a save, or cut the first
        // text written here to the parent's announced length.
        tag.saved.clear();
        tag.announcedLength.reset();
    }
    std::lock_guard lock(m_Lock);
    m_Tags = std::move(tags);
    // From now on Declare accepts a repeated number of the same type and keeps the inherited tag,
    // including its defaults and choices.
    m_Inherited = true;
}

// Returns a snapshot in text form, so callers can run callbacks and send messages while they walk
// it. The lock is not recursive: calling out with it held would deadlock as soon as a message came
// back to this store.
std::vector<TagStore::Setting> TagStore::Settings() {
    const auto text = [](const Tag& tag, const Values& values) {
        switch (tag.type) {
            case KELTAG_ASCII: return FormatText(values.text);
            case KELTAG_RATIONAL: return FormatRationals(values.rationals);
            default: return FormatIntegers(values.integers);
        }
    };
    std::vector<Setting> settings;
    std::lock_guard lock(m_Lock);
    for (const Tag& tag : m_Tags) {
        if ((tag.flags & KELTAG_NOSAVE) != 0) continue;
        // An unnamed tag still needs a name of its own, or its value would overwrite another's.
        std::string name = tag.name.empty() ? "Tag" + std::to_string(tag.number) : tag.name;
        settings.push_back({tag.number, tag.type, std::move(name), text(tag, tag.current), text(tag, tag.defaults)});
    }
    return settings;
}

// Replaces any earlier choices of the tag, list or range, but leaves its default and current
// values alone; choices are consulted when a value is written. A count of 0 is a real, empty list:
// it refuses every value unless the tag has KELTAG_ANYCHOICE.
int32_t TagStore::DeclareChoiceList(int32_t number, int32_t count, const void* values) {
    if (count < 0 || count > KEL_TAG_MAX_VALUES || (count > 0 && values == nullptr)) return KEL_ERR_PARAM;

    std::lock_guard lock(m_Lock);
    Tag* tag = Find(number);
    if (tag == nullptr) return KEL_ERR_BADTAG;
    Choices choices;
    choices.flags = KELCHOICEFLAG_LIST;
    switch (tag->type) {
        case KELTAG_ASCII: {
            const auto* texts = static_cast<const char* const*>(values);
            // Each entry is checked before the copy, because building a std::string from a null
            // pointer is undefined. Unlike tag values, the copied choices do not count a
            // terminator.
            if (std::find(texts, texts + count, nullptr) != texts + count) return KEL_ERR_PARAM;
            choices.texts.assign(texts, texts + count);
            break;
        }
        case KELTAG_RATIONAL: {
            const auto* rationals = static_cast<const RAT*>(values);
            choices.rationals.assign(rationals, rationals + count);
            break;
        }
        default: {
            const auto* integers = static_cast<const intptr_t*>(values);
            if (!std::all_of(integers, integers + count,
                             [&](intptr_t value) { return InTypeBounds(tag->type, value); }))
                return KEL_ERR_PARAM;
            choices.integers.assign(integers, integers + count);
        }
    }
    // Assigned as a whole after the checks, so a refused list leaves the previous choices in
    // force.
    tag->choices = std::move(choices);
    return 0;
}

int32_t TagStore::DeclareChoiceRange(int32_t number, intptr_t min, intptr_t max, intptr_t step) {
    std::lock_guard lock(m_Lock);
    Tag* tag = Find(number);
    if (tag == nullptr) return KEL_ERR_BADTAG;
    if (!IsInteger(tag->type)) return KEL_ERR_BADTYPE;
    // Equal bounds are allowed and leave one permitted value; a step of 0 is allowed too. The step
    // is kept for callers to read, while the checks on a write compare with min and max only.
    if (min > max || step < 0 || !InTypeBounds(tag->type, min) || !InTypeBounds(tag->type, max)) return KEL_ERR_PARAM;
    tag->choices = Choices{KELCHOICEFLAG_RANGE, {min, max, step}, {}, {}};
    return 0;
}

int32_t TagStore::DeclareChoiceRange(int32_t number, const RAT& min, const RAT& max, const RAT& step) {
    std::lock_guard lock(m_Lock);
    Tag* tag = Find(number);
    if (tag == nullptr) return KEL_ERR_BADTAG;
    if (tag->type != KELTAG_RATIONAL) return KEL_ERR_BADTYPE;
    // Zero denominators are excluded before Compare runs, since cross-multiplying with one would
    // not give an order. The step is compared with 0/1 so that a negative sign in either part is
    // recognised.
    if (min.denominator == 0 || max.denominator == 0 || step.denominator == 0 || Compare(min, max) > 0 ||
        Compare(step, RAT{0, 1}) < 0)
        return KEL_ERR_PARAM;
    tag->choices = Choices{KELCHOICEFLAG_RANGE, {}, {min, max, step}, {}};
    return 0;
}

// The order of the tests matters: Set is the fallback and treats a message it does not name as an
// array write. Callers therefore pass only messages that KelIsTagMessage accepts. Example:
// KEL_TAG_SET_LONG with tag 5 and index 2 reaches Set and replaces the third value of tag 5.
int32_t TagStore::Answer(int32_t msg, intptr_t param1, intptr_t param2) {
    const auto number = static_cast<uint16_t>(KelParamTag(param1));
    const auto index = static_cast<uint16_t>(KelParamIndex(param1));

    std::lock_guard lock(m_Lock);
    if (number == 0) return AnswerTagList(msg, index, param2);
    Tag* tag = Find(number);
    if (tag == nullptr) return KEL_PACKED(KEL_ERR_BADTAG);
    if (KelIsTagGetMessage(msg)) return Get(*tag, msg, index, param2);
    if (KelIsChoiceMessage(msg)) return ChoiceGet(*tag, msg, index, param2);
    if (KelIsTagKeepMessage(msg)) return Keep(*tag, msg);
    return Set(*tag, msg, index, param2);
}

// Tag 0 describes the store: its length is the number of tags, its values the tag numbers.
int32_t TagStore::AnswerTagList(int32_t msg, uint16_t index, intptr_t param2) const {
    // The default bit is removed only from get messages, so that another message cannot turn into
    // a get by losing it. Default and current reads of tag 0 thus give the same answer.
    const int32_t base = KelIsTagGetMessage(msg) ? (msg & ~KEL_TAG_DEFAULT) : msg;
    if (base == KEL_TAG_GET_LENGTH) return WriteOut<int32_t>(param2, static_cast<int32_t>(m_Tags.size()));
    if (base == KEL_TAG_GET_LONG) {
        // Indexes follow declaration order: with tags 7 and 3 declared in that order, index 0
        // gives 7, index 1 gives 3 and index 2 is refused.
        if (index >= m_Tags.size()) return KEL_PACKED(KEL_ERR_PARAM);
        return WriteOut<intptr_t>(param2, m_Tags[index].number);
    }
    return KEL_PACKED(KEL_ERR_BADTAG);
}

int32_t TagStore::Get(const Tag& tag, int32_t msg, uint16_t index, intptr_t param2) {
    // One bit of the message selects the value set, so each case below serves both the current and
    // the default read. The type and the name do not depend on it.
    const Values& values = (msg & KEL_TAG_DEFAULT) != 0 ? tag.defaults : tag.current;
    const size_t length = Length(values, tag.type);
    switch (msg & ~KEL_TAG_DEFAULT) {
        case KEL_TAG_GET_LONG:
            if (!IsInteger(tag.type)) return KEL_PACKED(KEL_ERR_BADTYPE);
            if (index >= length) return KEL_PACKED(KEL_ERR_PARAM);
            return WriteOut<intptr_t>(param2, values.integers[index]);
        case KEL_TAG_GET_RATIONAL:
            if (tag.type != KELTAG_RATIONAL) return KEL_PACKED(KEL_ERR_BADTYPE);
            if (index >= length) return KEL_PACKED(KEL_ERR_PARAM);
            return WriteOut<RAT>(param2, values.rationals[index]);
        case KEL_TAG_GET_ASCII:
            if (tag.type != KELTAG_ASCII) return KEL_PACKED(KEL_ERR_BADTYPE);
            // The index is ignored for a text, which is read whole. The required size is the
            // stored length, so a caller can ask for KEL_TAG_GET_ASCIILEN and offer exactly that
            // many bytes.
            return CopyToTextBuffer(param2, values.text, length);
        case KEL_TAG_GET_ASCIILEN:
            if (tag.type != KELTAG_ASCII) return KEL_PACKED(KEL_ERR_BADTYPE);
            return WriteOut<int32_t>(param2, static_cast<int32_t>(length));
        case KEL_TAG_GET_LENGTH: return WriteOut<int32_t>(param2, static_cast<int32_t>(length));
        case KEL_TAG_GET_TYPE: return WriteOut<int32_t>(param2, tag.type);
        // The name is held without a terminator, hence the extra byte required; this guarantees
        // that a name handed out is terminated. An unnamed tag gives an empty string and needs a
        // buffer of 1.
        default: return CopyToTextBuffer(param2, tag.name, tag.name.size() + 1);  // KEL_TAG_GET_NAME
    }
}

// Changes the current values only. Each case that stores values from the caller runs its check
// before its first write to them, which keeps the old values when the answer is an error.
int32_t TagStore::Set(Tag& tag, int32_t msg, uint16_t index, intptr_t param2) {
    Values& values = tag.current;
    const size_t length = Length(values, tag.type);
    switch (msg) {
        case KEL_TAG_SET_LONG: {
            if (!IsInteger(tag.type)) return KEL_PACKED(KEL_ERR_BADTYPE);
            if (!IsSettableIndex(index, length)) return KEL_PACKED(KEL_ERR_PARAM);
            if (const int32_t check = CheckInteger(tag, param2); check < 0) return check;
            // With no values the index has already been held to 0, so the write creates the first
            // value. Indexing the empty vector would be undefined.
            if (length == 0)
                values.integers.assign(1, param2);
            else
                values.integers[index] = param2;
            return 0;
        }
        case KEL_TAG_SET_RATIONAL: {
            if (tag.type != KELTAG_RATIONAL) return KEL_PACKED(KEL_ERR_BADTYPE);
            const auto* value = reinterpret_cast<const RAT*>(param2);
            // Null is tested before the value is dereferenced for the check below.
            if (value == nullptr || !IsSettableIndex(index, length)) return KEL_PACKED(KEL_ERR_PARAM);
            if (const int32_t check = CheckRational(tag, *value); check < 0) return check;
            if (length == 0)
                values.rationals.assign(1, *value);
            else
                values.rationals[index] = *value;
            return 0;
        }
        case KEL_TAG_SET_ASCII: {
            if (tag.type != KELTAG_ASCII) return KEL_PACKED(KEL_ERR_BADTYPE);
            // An announcement applies to the one write that follows it, whatever its outcome.
            const std::optional<size_t> announced = std::exchange(tag.announcedLength, std::nullopt);
            const auto* text = reinterpret_cast<const char*>(param2);
            if (text == nullptr) return KEL_PACKED(KEL_ERR_PARAM);
            // Without an announced length the text is stored with its terminator. With one, exactly
            // that many bytes are stored, but the caller's text is read no further than its
            // terminator: the caller's memory after it is not the caller's text.
            std::string bytes;
            // Example: with 5 announced, "abc" is stored as its 3 characters and 2 zero bytes, and
            // "abcdefg" as "abcde" with no terminator. With nothing announced "abc" takes 4 bytes.
            if (announced) {
                bytes.assign(text, strnlen(text, *announced));
                bytes.resize(*announced, '\0');
            } else {
                bytes.assign(text, std::strlen(text) + 1);
            }
            // Lengths are reported to callers as int32_t, so a longer text could not be described
            // correctly.
            if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
                return KEL_PACKED(KEL_ERR_PARAM);
            if (const int32_t check = CheckText(tag, bytes); check < 0) return check;
            values.text = std::move(bytes);
            return 0;
        }
        case KEL_TAG_SET_LENGTH: {
            if (param2 < 0 || param2 > KEL_TAG_MAX_VALUES) return KEL_PACKED(KEL_ERR_PARAM);
            const auto count = static_cast<size_t>(param2);
            switch (tag.type) {
                case KELTAG_ASCII:
                    // Shortening keeps the front of the present text and lengthening pads it with
                    // zero bytes, so the length reads back as set even before the new text
                    // arrives.
                    values.text.resize(count, '\0');
                    // A length of 0 announces nothing: the next text is stored with its terminator.
                    tag.announcedLength = count > 0 ? std::optional<size_t>(count) : std::nullopt;
                    break;
                // Added rationals are 0/1, which compares as zero; a zeroed RAT would have a
                // denominator of 0.
                case KELTAG_RATIONAL: values.rationals.resize(count, RAT{0, 1}); break;
                default: values.integers.resize(count, 0);
            }
            return 0;
        }
        default: {  // KEL_TAG_SET_LONG_MANY, _SHORT_MANY, _BYTE_MANY; the count is in the upper half
            if (!IsInteger(tag.type)) return KEL_PACKED(KEL_ERR_BADTYPE);
            // For array messages the index field carries the number of elements, so one message
            // can hold at most 65535 of them.
            const size_t count = index;
            if (count > 0 && param2 == 0) return KEL_PACKED(KEL_ERR_PARAM);
            // The values are gathered aside, so a refusal at the last element still leaves the old
            // list complete.
            std::vector<intptr_t> received(count);
            for (size_t i = 0; i < count; ++i) {
                received[i] = ManyElement(msg, param2, i);
                if (const int32_t check = CheckInteger(tag, received[i]); check < 0) return check;
            }
            // The array replaces the whole list and its length: sending 2 values to a tag that had
            // 5 leaves 2, and a count of 0 empties it.
            values.integers = std::move(received);
            return 0;
        }
    }
}

// The saved values form a stack per tag. Example: save 5, set 7, save 7, set 9; the first restore
// gives 7, the second 5, and a third answers KEL_ERR_NOCHANGE.
int32_t TagStore::Keep(Tag& tag, int32_t msg) {
    switch (msg) {
        case KEL_TAG_SAVE_VALUE: tag.saved.push_back(tag.current); return 0;
        case KEL_TAG_RESTORE_VALUE:
            if (tag.saved.empty()) return KEL_PACKED(KEL_ERR_NOCHANGE);
            tag.current = std::move(tag.saved.back());
            tag.saved.pop_back();
            // The length was announced for the text that has just been replaced. Left in place, it
            // would cut or pad the next text written.
            tag.announcedLength.reset();
            return 0;
        // Drops the newest saved value and keeps the current one, which accepts the changes made
        // since that save.
        case KEL_TAG_FLUSH_VALUE:
            if (tag.saved.empty()) return KEL_PACKED(KEL_ERR_NOCHANGE);
            tag.saved.pop_back();
            return 0;
        default:  // KEL_TAG_SET_DEFAULT
            // Saved values stay on the stack, so a restore can still bring back what was saved
            // before the reset.
            tag.current = tag.defaults;
            tag.announcedLength.reset();
            return 0;
    }
}

int32_t TagStore::ChoiceGet(const Tag& tag, int32_t msg, uint16_t index, intptr_t param2) {
    const Choices& choices = tag.choices;
    const size_t count = ChoiceCount(choices, tag.type);
    // Count and flags are answered before the type test, so a caller can ask them of any tag and
    // learn which of the other choice messages apply.
    if (msg == KEL_CHOICE_GET_COUNT) return WriteOut<int32_t>(param2, static_cast<int32_t>(count));
    if (msg == KEL_CHOICE_GET_FLAGS) return WriteOut<int32_t>(param2, choices.flags);

    const bool wantsText = msg == KEL_CHOICE_GET_ASCIILEN || msg == KEL_CHOICE_GET_ASCII;
    const bool typeFits = wantsText                        ? tag.type == KELTAG_ASCII
                          : msg == KEL_CHOICE_GET_RATIONAL ? tag.type == KELTAG_RATIONAL
                                                           : IsInteger(tag.type);
    if (!typeFits) return KEL_PACKED(KEL_ERR_BADTYPE);
    // A tag without choices finds no position and ends in KEL_ERR_PARAM. Past this point the
    // position lies inside the vector for the tag's type, so the reads below need no further
    // check.
    const auto position = ChoicePosition(choices.flags, index, count);
    if (!position) return KEL_PACKED(KEL_ERR_PARAM);
    switch (msg) {
        case KEL_CHOICE_GET_LONG: return WriteOut<intptr_t>(param2, choices.integers[*position]);
        case KEL_CHOICE_GET_RATIONAL: return WriteOut<RAT>(param2, choices.rationals[*position]);
        case KEL_CHOICE_GET_ASCIILEN:
            // Choice texts are held without a terminator, so one is added to match what
            // KEL_CHOICE_GET_ASCII requires: "ab" reports 3.
            return WriteOut<int32_t>(param2, static_cast<int32_t>(choices.texts[*position].size() + 1));
        default: {  // KEL_CHOICE_GET_ASCII
            const std::string& text = choices.texts[*position];
            return CopyToTextBuffer(param2, text, text.size() + 1);
        }
    }
}

// The type's bounds come before KELTAG_ANYCHOICE, which lifts the declared choices but not the
// storage limits: 256 is refused for a BYTE tag either way. For a BYTE tag with the range 10 to
// 100, 101 gives KEL_ERR_VALUE_AT_MOST, 9 gives KEL_ERR_VALUE_AT_LEAST, and both bounds are
// accepted.
int32_t TagStore::CheckInteger(const Tag& tag, intptr_t value) {
    const auto [low, high] = TypeBounds(tag.type);
    if (value > high) return KEL_PACKED(KEL_ERR_VALUE_AT_MOST);
    if (value < low) return KEL_PACKED(KEL_ERR_VALUE_AT_LEAST);
    if ((tag.flags & KELTAG_ANYCHOICE) != 0) return 0;
    const Choices& choices = tag.choices;
    if (choices.flags == KELCHOICEFLAG_LIST &&
        std::find(choices.integers.begin(), choices.integers.end(), value) == choices.integers.end())
        return KEL_PACKED(KEL_ERR_NOT_AVAILABLE);
    if (choices.flags == KELCHOICEFLAG_RANGE) {
        if (value > choices.integers[1]) return KEL_PACKED(KEL_ERR_VALUE_AT_MOST);
        if (value < choices.integers[0]) return KEL_PACKED(KEL_ERR_VALUE_AT_LEAST);
    }
    return 0;
}

// There are no type bounds to apply here, so KELTAG_ANYCHOICE ends the check at once. List entries
// are matched with Compare rather than part by part, so 2/4 is accepted where 1/2 is listed.
int32_t TagStore::CheckRational(const Tag& tag, const RAT& value) {
    if ((tag.flags & KELTAG_ANYCHOICE) != 0) return 0;
    const Choices& choices = tag.choices;
    if (choices.flags == KELCHOICEFLAG_LIST &&
        std::none_of(choices.rationals.begin(), choices.rationals.end(),
                     [&](const RAT& choice) { return Compare(choice, value) == 0; }))
        return KEL_PACKED(KEL_ERR_NOT_AVAILABLE);
    if (choices.flags == KELCHOICEFLAG_RANGE) {
        if (Compare(value, choices.rationals[1]) > 0) return KEL_PACKED(KEL_ERR_VALUE_AT_MOST);
        if (Compare(value, choices.rationals[0]) < 0) return KEL_PACKED(KEL_ERR_VALUE_AT_LEAST);
    }
    return 0;
}

// Choices restrict a text only as a list, since ranges cannot be declared for text tags. The
// stored bytes are cut at their first terminator before comparing, so padding from an announced
// length does not matter: "ab" followed by three zero bytes matches the choice "ab".
int32_t TagStore::CheckText(const Tag& tag, const std::string& bytes) {
    if ((tag.flags & KELTAG_ANYCHOICE) != 0 || tag.choices.flags != KELCHOICEFLAG_LIST) return 0;
    const std::string_view text = TextOf(bytes);
    const auto& texts = tag.choices.texts;
    return std::find(texts.begin(), texts.end(), text) == texts.end() ? KEL_PACKED(KEL_ERR_NOT_AVAILABLE) : 0;
}

}  // namespace keldflt
