/*
 * Writes JSON straight to a stream, without building a tree or checking the order of calls. A
 * stack with one flag per open object or array decides where commas go, and a separate flag marks
 * that a key is waiting for its value.
 */
#include "Json.h"

#include <fmt/format.h>

namespace Kelvane::Tools {

std::string JsonQuoted(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    quoted += fmt::format("\\u{0:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                else
                    quoted += c;
        }
    }
    return quoted + "\"";
}

JsonWriter::~JsonWriter() { Raw("\n"); }

void JsonWriter::Raw(std::string_view text) { fmt::print(m_Out, "{0}", text); }

// Runs before each key and value. In {"a":1,"b":2} key a finds the flag false and sets it, the 1
// follows a key and gets no comma, and key b finds the flag true and writes one. At the top level
// the stack is empty and nothing is written.
void JsonWriter::BeforeValue() {
    if (m_AfterKey) {
        m_AfterKey = false;
        return;
    }
    if (m_HasMember.empty()) return;
    if (m_HasMember.back()) Raw(",");
    m_HasMember.back() = true;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    BeforeValue();
    Raw(JsonQuoted(name) + ":");
    m_AfterKey = true;
    return *this;
}

JsonWriter& JsonWriter::BeginObject() {
    BeforeValue();
    Raw("{");
    m_HasMember.push_back(false);
    return *this;
}

// Needs a matching BeginObject, since pop_back on an empty vector is undefined.
JsonWriter& JsonWriter::EndObject() {
    m_HasMember.pop_back();
    Raw("}");
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    Raw("[");
    m_HasMember.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    m_HasMember.pop_back();
    Raw("]");
    return *this;
}

JsonWriter& JsonWriter::Text(std::string_view text) {
    BeforeValue();
    Raw(JsonQuoted(text));
    return *this;
}

JsonWriter& JsonWriter::OptionalText(const std::optional<std::string>& text) { return text ? Text(*text) : Null(); }

JsonWriter& JsonWriter::Number(int64_t number) {
    BeforeValue();
    Raw(fmt::format("{0}", number));
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    Raw(value ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    Raw("null");
    return *this;
}

JsonWriter& JsonWriter::Texts(const std::vector<std::string>& texts) {
    BeginArray();
    for (const std::string& text : texts) Text(text);
    return EndArray();
}

}  // namespace Kelvane::Tools
