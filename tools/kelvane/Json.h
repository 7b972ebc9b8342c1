// A small writer of JSON text for the --json output of the subcommands: objects and arrays are
// opened and closed in order, commas are placed between members, and text is escaped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvane::Tools {

class JsonWriter {
public:
    explicit JsonWriter(std::FILE* out) : m_Out(out) {}
    // Ends the document with a new line; every object and array must be closed.
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // Inside an object each value is preceded by Key().
    JsonWriter& Key(std::string_view name);
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Text(std::string_view text);
    JsonWriter& Number(int64_t number);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    // A text, or null when there is none.
    JsonWriter& OptionalText(const std::optional<std::string>& text);
    JsonWriter& Texts(const std::vector<std::string>& texts);

private:
    void BeforeValue();
    void Raw(std::string_view text);

    std::FILE* m_Out;
    std::vector<bool> m_HasMember;  // per open object or array: a member was written
    bool m_AfterKey = false;
};

// `text` as a JSON string literal, with quotes.
std::string JsonQuoted(std::string_view text);

}  // namespace Kelvane::Tools
