/*
 * Joins texts into one comma-separated text and splits it again, using a backslash to mark
 * characters taken literally.
 */
#include "core/ValueText.h"

namespace Kelvane::ValueText {

std::string JoinList(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ',';
        for (const char c : items[i]) {
            // The items "a,b" and "c" become a\,b,c and split back into the same two.
            if (c == ',' || c == '\\') text += '\\';
            text += c;
        }
    }
    return text;
}

std::vector<std::string> SplitList(std::string_view text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    // Each unescaped comma opens a further item, so "a," yields "a" and an empty item.
    items.emplace_back();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            items.back() += text[++i];
        } else if (c == ',') {
            items.emplace_back();
        } else {
            items.back() += c;
        }
    }
    return items;
}

}  // namespace Kelvane::ValueText
