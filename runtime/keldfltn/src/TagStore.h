// The tags of one driver instance: declarations, default and current values, saved values and
// flat choices, answered through the tag and choice messages of keldfltn.h.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <kelsdk/kel_driver_sdk.h>

namespace keldflt {

// Thread-safe: one lock per store; the store never calls out while it holds it.
// Every message that fails leaves the store exactly as it was: values are validated in full before
// anything is written.
class TagStore {
public:
    // Declarations made by the module (plain result codes, see kel_driver_sdk.h).
    int32_t Declare(const KelTagDeclaration& declaration);
    int32_t DeclareChoiceList(int32_t tag, int32_t count, const void* values);
    int32_t DeclareChoiceRange(int32_t tag, intptr_t min, intptr_t max, intptr_t step);
    int32_t DeclareChoiceRange(int32_t tag, const RAT& min, const RAT& max, const RAT& step);

    // Starts this new store, not yet used by anybody, as a copy of `parent`'s tags with their
    // current values (saved values are not copied). Declaring one of these tags again with its
    // type is then accepted and changes nothing.
    void InheritFrom(TagStore& parent);

    // A tag of a whole-set save or restore, its values as text (TagText.h).
    struct Setting {
        uint16_t number = 0;
        int32_t type = 0;
        std::string name;  // the declared name, or "Tag<number>" for a tag declared without one
        std::string current;
        std::string defaults;
    };
    // The tags that a whole-set save or restore covers, in declaration order: all but those
    // flagged KELTAG_NOSAVE.
    std::vector<Setting> Settings();

    // Answers a tag or choice message (KelIsTagMessage) with the parameter encodings of
    // keldfltn.h. Failures are packed codes with detail 0, so that callers can test the upper half.
    int32_t Answer(int32_t msg, intptr_t param1, intptr_t param2);

private:
    // The values of a tag; which member is used depends on the tag's type.
    struct Values {
        std::vector<intptr_t> integers;  // BYTE, SHORT, LONG
        std::vector<RAT> rationals;      // RATIONAL
        std::string text;                // ASCII: the bytes as stored, terminator included
    };

    struct Choices {
        int32_t flags = 0;               // 0, KELCHOICEFLAG_LIST or KELCHOICEFLAG_RANGE
        std::vector<intptr_t> integers;  // the list, or min, max, step of a range
        std::vector<RAT> rationals;      // likewise for a rational tag
        std::vector<std::string> texts;  // the list of a text tag
    };

    struct Tag {
        uint16_t number = 0;
        int32_t type = 0;
        int32_t flags = 0;
        std::string name;
        Values defaults;
        Values current;
        std::vector<Values> saved;              // newest last
        std::optional<size_t> announcedLength;  // text length announced by KEL_TAG_SET_LENGTH
        Choices choices;
    };

    Tag* Find(int32_t number);
    int32_t AnswerTagList(int32_t msg, uint16_t index, intptr_t param2) const;
    static int32_t Get(const Tag& tag, int32_t msg, uint16_t index, intptr_t param2);
    static int32_t Set(Tag& tag, int32_t msg, uint16_t index, intptr_t param2);
    static int32_t ChoiceGet(const Tag& tag, int32_t msg, uint16_t index, intptr_t param2);
    static int32_t Keep(Tag& tag, int32_t msg);

    static int32_t CheckInteger(const Tag& tag, intptr_t value);
    static int32_t CheckRational(const Tag& tag, const RAT& value);
    static int32_t CheckText(const Tag& tag, const std::string& bytes);

    std::mutex m_Lock;
    std::vector<Tag> m_Tags;   // in declaration order, which tag 0 reports
    bool m_Inherited = false;  // the tags came from a parent driver
};

}  // namespace keldflt
