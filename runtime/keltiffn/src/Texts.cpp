/*
 * Supplies the display names of file formats, colour formats and compressions in English and
 * German. A culture name is first turned into a language, which then picks one of two parallel
 * tables; compression codes are mapped to a text id and go through the same lookup. The answers
 * are string literals, so callers may keep the pointers and must not free them.
 */
#include "Formats.h"

#include <array>
#include <cstring>

namespace keltiff {

namespace {

constexpr size_t kTextCount = static_cast<size_t>(TextId::Count);

// The position of an entry is the numeric value of its TextId, so a new id needs its text at the
// same place in both tables. A table that is too short still compiles, and its last entries are
// then null pointers.
constexpr std::array<const char*, kTextCount> kEnglish = {"TIFF image",
                                                          "PNG image",
                                                          "JPEG image",
                                                          "PDF document",
                                                          "Black and white (0 is white)",
                                                          "Black and white (0 is black)",
                                                          "16 shades of grey",
                                                          "256 shades of grey",
                                                          "Colour (24 bit)",
                                                          "No compression",
                                                          "PackBits",
                                                          "LZW",
                                                          "Deflate",
                                                          "CCITT Group 3 fax",
                                                          "CCITT Group 4 fax",
                                                          "JPEG"};

// Two entries contain ß, so unlike the English table this one is not pure ASCII.
constexpr std::array<const char*, kTextCount> kGerman = {"TIFF-Bild",
                                                         "PNG-Bild",
                                                         "JPEG-Bild",
                                                         "PDF-Dokument",
                                                         "Schwarzweiß (0 ist weiß)",
                                                         "Schwarzweiß (0 ist schwarz)",
                                                         "16 Graustufen",
                                                         "256 Graustufen",
                                                         "Farbe (24 Bit)",
                                                         "Keine Komprimierung",
                                                         "PackBits",
                                                         "LZW",
                                                         "Deflate",
                                                         "CCITT-Fax Gruppe 3",
                                                         "CCITT-Fax Gruppe 4",
                                                         "JPEG"};

}  // namespace

const char* CatalogueText(TextId id, Language language) noexcept {
    const size_t index = static_cast<size_t>(id);
    // Count itself and anything beyond it end here, which keeps the index inside both tables; the
    // caller gets an empty string, not null.
    if (index >= kTextCount) return "";
    // Every language other than German falls back to English.
    return language == Language::German ? kGerman[index] : kEnglish[index];
}

const char* CompressionText(int32_t compression, Language language) noexcept {
    switch (compression) {
        case KEL_IF_COMPRESSION_NONE: return CatalogueText(TextId::CompressionNone, language);
        case KEL_IF_COMPRESSION_PACKBITS: return CatalogueText(TextId::CompressionPackBits, language);
        case KEL_IF_COMPRESSION_LZW: return CatalogueText(TextId::CompressionLzw, language);
        case KEL_IF_COMPRESSION_DEFLATE: return CatalogueText(TextId::CompressionDeflate, language);
        case KEL_IF_COMPRESSION_CCITT_G3: return CatalogueText(TextId::CompressionG3, language);
        case KEL_IF_COMPRESSION_CCITT_G4: return CatalogueText(TextId::CompressionG4, language);
        case KEL_IF_COMPRESSION_JPEG: return CatalogueText(TextId::CompressionJpeg, language);
        // An unknown code gives an empty string, so a caller can tell it from a named compression.
        default: return "";
    }
}

Language LanguageOfCulture(const char* culture) noexcept {
    if (culture == nullptr) return Language::English;
    // The comparisons stop at the first mismatch, so a short string is never read past its
    // terminator: "d" already fails at its second character. The third character must end the
    // language part: "de", "de-AT" and "DE_de" are German, while "deu" and "den" give English.
    const bool german = (culture[0] == 'd' || culture[0] == 'D') && (culture[1] == 'e' || culture[1] == 'E') &&
                        (culture[2] == '\0' || culture[2] == '-' || culture[2] == '_');
    return german ? Language::German : Language::English;
}

}  // namespace keltiff
