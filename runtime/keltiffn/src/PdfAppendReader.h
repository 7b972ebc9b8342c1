// The parser that appending pages to a PDF file of this library's make needs.
#pragma once

#include "Errors.h"
#include "Formats.h"

#include <fmt/args.h>

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace keltiff::pdf {

// Where pages are appended to a PDF file: an incremental update after its end, which leaves every
// byte of the file as it is and adds the new pages, a new page tree and catalogue (under their old
// numbers), the outline and a cross-reference section that leads back to the file's own.
struct PdfAppendPoint {
    int64_t size = 0;
    int64_t lastXref = 0;
    int32_t objectCount = 0;  // the trailer's /Size
    int32_t catalogue = 0;
    int32_t pageTree = 0;
    std::vector<int32_t> pages;  // the page objects, in page order
    bool endsWithNewline = true;
};

// Reads what an incremental update needs from a PDF file: the last trailer, the cross-reference
// sections back through /Prev, the catalogue and the page tree. Only files made as this library
// makes them can be continued this way: classic cross-reference tables, no encryption, a catalogue
// of pages and outline only and a flat page tree; anything else is refused, untouched.
class PdfAppendReader {
public:
    explicit PdfAppendReader(Stream& stream) {
        const int64_t size = stream.Size();
        if (size <= 0) Fail(KEL_ERR_FEOF, "The PDF file is empty.");
        CheckLimit(uint64_t(size), KEL_IF_MAX_PAGE_BYTES, KEL_ERR_VALUE_AT_MOST, "PDF file size in bytes");
        m_Text.resize(static_cast<size_t>(size));
        if (stream.Seek(0, SEEK_SET) != 0 || stream.Read(m_Text.data(), size) != size)
            Fail(stream.ErrorCode() < 0 ? stream.ErrorCode() : KEL_ERR_FEOF, "The PDF file cannot be read: {0}",
                 stream.ErrorText());
    }

    PdfAppendPoint Read() {
        PdfAppendPoint point;
        point.size = static_cast<int64_t>(m_Text.size());
        point.endsWithNewline = m_Text.back() == '\n' || m_Text.back() == '\r';
        const size_t startxref = m_Text.rfind("startxref");
        if (startxref == std::string::npos) Refuse("it has no startxref");
        size_t at = startxref + 9;
        point.lastXref = Number(at);
        // The sections from the last one back: the first offset found for an object counts.
        int64_t section = point.lastXref;
        for (int sections = 0; section >= 0; ++sections) {
            if (sections == 1024) Refuse("its cross-reference sections run on");
            const std::string trailer = ReadSection(section);
            if (sections == 0) {
                if (trailer.find("/Encrypt") != std::string::npos) Refuse("it is encrypted");
                point.objectCount = static_cast<int32_t>(Key(trailer, "/Size"));
                point.catalogue = static_cast<int32_t>(Key(trailer, "/Root"));
            }
            section = trailer.find("/Prev") != std::string::npos ? Key(trailer, "/Prev") : -1;
        }
        const std::string catalogue = Object(point.catalogue);
        RequireOnlyNames(catalogue, {"/Type", "/Catalog", "/Pages", "/Outlines", "/PageMode", "/UseOutlines"},
                         "its catalogue holds more than pages and an outline");
        point.pageTree = static_cast<int32_t>(Key(catalogue, "/Pages"));
        const std::string tree = Object(point.pageTree);
        RequireOnlyNames(tree, {"/Type", "/Pages", "/Kids", "/Count"}, "its page tree holds more than its pages");
        const size_t kids = tree.find("/Kids");
        at = tree.find('[', kids);
        const size_t end = tree.find(']', at);
        if (kids == std::string::npos || at == std::string::npos || end == std::string::npos)
            Refuse("its page tree has no list of pages");
        for (++at; SkipSpace(tree, at) < end;) {
            const auto page = static_cast<int32_t>(Number(tree, at));
            const bool generationZero = Number(tree, at) == 0;
            at = SkipSpace(tree, at);
            if (!generationZero || at >= end || tree[at++] != 'R') Refuse("its page tree holds no plain references");
            const std::string object = Object(page);
            if (NameAfter(object, "/Type") != "/Page") Refuse("its page tree is not flat");
            point.pages.push_back(page);
        }
        if (point.objectCount <= point.catalogue || point.objectCount <= point.pageTree)
            Refuse("its trailer's /Size is too small");
        return point;
    }

    // A page of the file to copy: the objects its dictionary refers to (besides its parent), each as
    // the file holds it, and the dictionary with "{0}" for its parent and "{1}", "{2}", ... for those
    // objects. Refuses a page whose objects refer to further objects.
    struct PageObjects {
        std::string dictionary;
        std::vector<std::string> objects;
    };
    PageObjects Page(int32_t object) const {
        PageObjects page;
        const std::string dictionary = Object(object);
        static const std::regex reference(R"((/Parent\s+)?(\d+)\s+(\d+)\s+R)");
        size_t copied = 0;
        for (std::sregex_iterator it(dictionary.begin(), dictionary.end(), reference), end; it != end; ++it) {
            const std::smatch& match = *it;
            page.dictionary += EscapeBraces(dictionary.substr(copied, size_t(match.position(0)) - copied));
            copied = size_t(match.position(0) + match.length(0));
            if (match[1].matched) {
                page.dictionary += "/Parent {0} 0 R";
                continue;
            }
            const std::string referred = RawObject(static_cast<int32_t>(std::stol(match[2].str())));
            if (std::regex_search(referred.substr(0, referred.find("stream")), reference))
                Refuse("a page's objects refer to further objects");
            page.objects.push_back(referred);
            page.dictionary += fmt::format("{{{0}}} 0 R", page.objects.size());
        }
        page.dictionary += EscapeBraces(dictionary.substr(copied));
        return page;
    }

private:
    static std::string EscapeBraces(const std::string& text) {
        std::string escaped;
        for (const char c : text) {
            escaped += c;
            if (c == '{' || c == '}') escaped += c;
        }
        return escaped;
    }

    // Object `number` as the file holds it, between "obj" and "endobj"; a stream's bytes are taken
    // by its (direct) /Length, so that they may hold anything.
    std::string RawObject(int32_t number) const {
        const size_t start = ObjectStart(number);
        const size_t endobj = m_Text.find("endobj", start);
        const size_t stream = m_Text.find("stream", start);
        if (endobj == std::string::npos) Refuse("an object is cut short");
        if (stream == std::string::npos || stream > endobj) return m_Text.substr(start, endobj - start);
        const std::string dictionary = m_Text.substr(start, stream - start);
        size_t data = stream + 6;
        if (m_Text.compare(data, 2, "\r\n") == 0)
            data += 2;
        else if (m_Text.compare(data, 1, "\n") == 0)
            data += 1;
        else
            Refuse("a stream does not start with an end of line");
        const auto length = static_cast<size_t>(Key(dictionary, "/Length"));
        const size_t after = SkipSpace(m_Text, data + length);
        if (data + length > m_Text.size() || m_Text.compare(after, 9, "endstream") != 0)
            Refuse("a stream's length does not lead to its end");
        const size_t end = m_Text.find("endobj", after);
        if (end == std::string::npos) Refuse("an object is cut short");
        return m_Text.substr(start, end - start);
    }

    [[noreturn]] static void Refuse(const char* reason) {
        Fail(KEL_ERR_FUNSUPP,
             "Pages cannot be appended to this PDF file: {0}. Pages are appended to PDF files as this library "
             "writes them.",
             reason);
    }

    static size_t SkipSpace(const std::string& text, size_t at) {
        while (at < text.size() && std::strchr(" \t\r\n\f", text[at]) != nullptr && text[at] != '\0') ++at;
        return at;
    }
    // The non-negative integer at `at` (after blanks); `at` moves past it.
    static int64_t Number(const std::string& text, size_t& at) {
        at = SkipSpace(text, at);
        int64_t value = 0;
        size_t digits = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 12; ++at, ++digits)
            value = value * 10 + (text[at] - '0');
        if (digits == 0 || digits == 12) Refuse("a number is missing or too large");
        return value;
    }
    int64_t Number(size_t& at) const { return Number(m_Text, at); }
    static int64_t Key(const std::string& dictionary, const char* key) {
        size_t at = dictionary.find(key);
        if (at == std::string::npos) Refuse("an entry it needs is missing");
        at += std::strlen(key);
        return Number(dictionary, at);
    }
    // The name that follows `key` in `dictionary` ("/Page" after "/Type"); empty when there is none.
    static std::string_view NameAfter(const std::string& dictionary, const char* key) {
        const size_t found = dictionary.find(key);
        if (found == std::string::npos) return {};
        const size_t at = SkipSpace(dictionary, found + std::strlen(key));
        size_t end = at + 1;
        while (end < dictionary.size() && std::isalnum(static_cast<unsigned char>(dictionary[end]))) ++end;
        if (at >= dictionary.size() || dictionary[at] != '/') return {};
        return std::string_view(dictionary.data() + at, end - at);
    }
    static void RequireOnlyNames(const std::string& dictionary, std::initializer_list<std::string_view> names,
                                 const char* reason) {
        for (size_t at = dictionary.find('/'); at != std::string::npos; at = dictionary.find('/', at + 1)) {
            size_t end = at + 1;
            while (end < dictionary.size() && std::isalnum(static_cast<unsigned char>(dictionary[end]))) ++end;
            const std::string_view name(dictionary.data() + at, end - at);
            if (std::find(names.begin(), names.end(), name) == names.end()) Refuse(reason);
        }
    }

    // Reads the cross-reference section at `offset` into m_Offsets and answers its trailer.
    std::string ReadSection(int64_t offset) {
        if (offset < 0 || uint64_t(offset) >= m_Text.size() || m_Text.compare(size_t(offset), 4, "xref") != 0)
            Refuse("it has no classic cross-reference table");
        size_t at = size_t(offset) + 4;
        while (m_Text.compare(SkipSpace(m_Text, at), 7, "trailer") != 0) {
            const int64_t first = Number(at);
            const int64_t count = Number(at);
            if (first + count > KEL_IF_MAX_PAGES * 8) Refuse("its cross-reference table is too large");
            for (int64_t i = 0; i < count; ++i) {
                const int64_t objectOffset = Number(at);
                (void)Number(at);  // the generation
                at = SkipSpace(m_Text, at);
                if (at >= m_Text.size()) Refuse("its cross-reference table is cut short");
                if (m_Text[at++] == 'n') m_Offsets.emplace(static_cast<int32_t>(first + i), objectOffset);
            }
        }
        at = SkipSpace(m_Text, at) + 7;
        const size_t end = m_Text.find(">>", at);
        if (end == std::string::npos) Refuse("its trailer is cut short");
        return m_Text.substr(at, end + 2 - at);
    }

    // Where the text of object `number` starts, after "N 0 obj".
    size_t ObjectStart(int32_t number) const {
        const auto found = m_Offsets.find(number);
        const std::string head = fmt::format("{0} 0 obj", number);
        if (found == m_Offsets.end() || uint64_t(found->second) >= m_Text.size() ||
            m_Text.compare(size_t(found->second), head.size(), head) != 0)
            Refuse("an object it refers to is not where its table says");
        return size_t(found->second) + head.size();
    }

    // The text of object `number` (no stream) from "obj" to "endobj".
    std::string Object(int32_t number) const {
        const size_t start = ObjectStart(number);
        const size_t end = m_Text.find("endobj", start);
        if (end == std::string::npos) Refuse("an object is cut short");
        return m_Text.substr(start, end - start);
    }

    std::string m_Text;
    std::map<int32_t, int64_t> m_Offsets;
};

}  // namespace keltiff::pdf
