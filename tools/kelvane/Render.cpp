/*
 * Turns the words of a render command into library settings, then makes one page of a document
 * into a PNG. ParseRenderOptions checks what can be judged from the text alone; RenderPage checks
 * what depends on the page, such as a region inside its bounds. RunRender ties them together: it
 * refuses bad arguments and an unusable output before the driver is created, reads the page into
 * memory, closes the document and renders from the copy. Wrong arguments leave as UsageError, so
 * nothing is written for them.
 */
#include "Render.h"

#include "ColourModes.h"
#include "Document.h"
#include "GreyBitmap.h"
#include "OutputFile.h"
#include "Tool.h"
#include "imagepage/KelmPageWrapper.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <numeric>

namespace Kelvane::Tools {

namespace {

namespace fs = std::filesystem;

constexpr int32_t kMaxScaleTerm = 65535;  // numerator and denominator of the library's packed scale
constexpr double kLargestScale = 16.0;

// The whole text must be the number: from_chars stops at the first character that does not fit, so
// "12x" is caught by comparing `end` with the end of the text. Leading spaces and a plus sign are
// refused too, and a value too large for Number comes back as an error, not wrapped.
template <class Number>
std::optional<Number> NumberOf(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "N/D", or a decimal number of at most four places after the point, as a reduced fraction.
std::optional<Rational> ScaleOf(const std::string& text) {
    int64_t numerator = 0;
    int64_t denominator = 1;
    if (const auto slash = text.find('/'); slash != std::string::npos) {
        const auto top = NumberOf<int64_t>(std::string_view(text).substr(0, slash));
        const auto bottom = NumberOf<int64_t>(std::string_view(text).substr(slash + 1));
        if (!top || !bottom) return std::nullopt;
        numerator = *top;
        denominator = *bottom;
    } else {
        const auto point = text.find('.');
        // The point is taken out and counted as a power of ten, which keeps the fraction exact:
        // "1.25" gives the digits 125 with 2 places, so 125/100, reduced below to 5/4. A second
        // point stays in the digits and makes NumberOf refuse them.
        const std::string digits = point == std::string::npos ? text : text.substr(0, point) + text.substr(point + 1);
        const size_t places = point == std::string::npos ? 0 : text.size() - point - 1;
        const auto whole = NumberOf<int64_t>(digits);
        if (!whole || places > 4 || digits.size() > 9) return std::nullopt;
        numerator = *whole;
        for (size_t i = 0; i < places; ++i) denominator *= 10;
    }
    if (numerator <= 0 || denominator <= 0) return std::nullopt;
    // Reduced before the limit is tested, so 100000/200000 passes as 1/2. The limit in turn makes
    // the casts to int32_t below lossless. Zero and negative terms are gone by now, so the divisor
    // is never 0.
    const int64_t common = std::gcd(numerator, denominator);
    numerator /= common;
    denominator /= common;
    if (numerator > kMaxScaleTerm || denominator > kMaxScaleTerm) return std::nullopt;
    if (static_cast<double>(numerator) / static_cast<double>(denominator) > kLargestScale) return std::nullopt;
    return Rational(static_cast<int32_t>(numerator), static_cast<int32_t>(denominator));
}

// The display orientation: a clockwise turn, then a mirror left to right when asked.
std::optional<KelOrientation> OrientationOf(int32_t degrees, bool mirror) {
    switch (degrees) {
        case 0: return mirror ? KelOrientation::TopRight : KelOrientation::TopLeft;
        // The mirror acts on the page already turned. After 90 degrees clockwise the first row
        // stands at the right (RightTop); mirroring moves it to the left and leaves the first
        // column at the top, hence LeftTop.
        case 90: return mirror ? KelOrientation::LeftTop : KelOrientation::RightTop;
        case 180: return mirror ? KelOrientation::BottomLeft : KelOrientation::BottomRight;
        case 270: return mirror ? KelOrientation::RightBottom : KelOrientation::LeftBottom;
        default: return std::nullopt;
    }
}

constexpr const char* kThresholds = "fixed, fixed:LEVEL (1 to 254), otsu, sauvola, sauvola:K (0.01 to 1)";

// The library's threshold type and mode (the level or the Sauvola factor in hundredths, plus one).
void ApplyThreshold(const std::string& text, RenderOptions& options) {
    const std::string option = "--threshold " + text;
    const auto colon = text.find(':');
    const std::string method = text.substr(0, colon);
    const std::optional<std::string> value =
        colon == std::string::npos ? std::nullopt : std::optional<std::string>(text.substr(colon + 1));
    const auto refuse = [&] { return UsageError(fmt::format("{0}: allowed {1}", option, kThresholds)); };
    if (method == "fixed") {
        options.thresholdType = 1;
        if (value) {
            const auto level = NumberOf<int32_t>(*value);
            if (!level || *level < 1 || *level > 254) throw refuse();
            // Stored plus one because 0 means that no level was given: 128 becomes 129, and the
            // highest level, 254, becomes 255.
            options.thresholdMode = *level + 1;
        }
    } else if (method == "otsu" && !value) {
        // Otsu finds its own level, so "otsu:5" does not match this branch and ends in the refusal
        // below.
        options.thresholdType = 2;
    } else if (method == "sauvola") {
        options.thresholdType = 3;
        if (value) {
            const auto factor = NumberOf<double>(*value);
            if (!factor || *factor < 0.01 || *factor > 1.0) throw refuse();
            // Adding 0.5 rounds to the nearest hundredth: 0.29 * 100 lies just under 29 in a
            // double and would be cut to 28. With the plus one it is stored as 30; the stored
            // range is 2 to 101.
            options.thresholdMode = static_cast<int32_t>(*factor * 100.0 + 0.5) + 1;
        }
    } else {
        throw refuse();
    }
}

Rectangle RegionOf(const std::string& text) {
    std::vector<int32_t> values;
    size_t start = 0;
    // Runs also when `start` equals the size, so that a trailing comma yields an empty last piece,
    // which NumberOf refuses.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        const auto value = NumberOf<int32_t>(std::string_view(text).substr(start, end - start));
        if (!value || *value < 0) break;
        values.push_back(*value);
        start = end + 1;
    }
    // `start` passes the end of the text only when every piece was read: for "0,0,100,50", ten
    // characters long, it ends at 11. A break leaves it at or below the size. The count is tested
    // before values[2] and values[3] are touched.
    if (start <= text.size() || values.size() != 4 || values[2] == 0 || values[3] == 0)
        throw UsageError(
            fmt::format("--region {0}: write X,Y,WIDTH,HEIGHT in page pixels (width and height above 0)", text));
    return Rectangle(values[0], values[1], values[2], values[3]);
}

// The range is tested on the full int32_t, before the narrowing cast that would turn 256 into 0.
uint8_t Level(int32_t value, const char* option, int32_t lowest) {
    if (value < lowest || value > 255)
        throw UsageError(
            fmt::format("{0} {1}: allowed {2} to 255 (127 leaves the page as it is)", option, value, lowest));
    return static_cast<uint8_t>(value);
}

// The page's resolution is not handed over here; RenderPage sets it on the finished bitmap from
// RenderedResolution.
KelmPageWrapper LibraryPage(const PageImage& image) {
    KelmPageWrapper page;
    page.SetWidth(image.Width());
    page.SetSamplesPerPixel(image.Format().SamplesPerPixel());
    page.SetBitsPerSample(image.Format().BitsPerSample());
    page.SetPhotometric(image.Format().Photometric());
    page.Store(image.Pixels());
    return page;
}

KelmSettings LibrarySettings(const RenderOptions& options) {
    KelmSettings settings;
    settings.SetOrientation(options.orientation);
    settings.SetXScale(options.scale);
    settings.SetYScale(options.scale);
    settings.SetSmoothing(options.smooth);
    settings.SetBrightness(options.brightness, options.brightness, options.brightness);
    settings.SetContrast(options.contrast, options.contrast, options.contrast);
    settings.SetThresholdType(options.thresholdType);
    settings.SetThresholdMode(options.thresholdMode);
    return settings;
}

// The page's resolution as the rendered bitmap carries it: scaled, and crossed by a quarter turn.
std::pair<float, float> RenderedResolution(const PageImage& page, const RenderOptions& options) {
    const double scale = options.scale.ToDouble();
    double x = page.XResolution().ToDouble() * scale;
    double y = page.YResolution().ToDouble() * scale;
    const auto turn = static_cast<int32_t>(options.orientation);
    // Relies on the order of the enumeration: the four orientations that exchange rows and columns
    // must stand at LeftTop or after it, the others before. A page of 600 by 300 dpi at scale 1/2
    // and turned by 90 degrees comes out as 150 by 300.
    if (turn >= static_cast<int32_t>(KelOrientation::LeftTop)) std::swap(x, y);
    return {static_cast<float>(x), static_cast<float>(y)};
}

}  // namespace

RenderOptions ParseRenderOptions(const RenderArguments& arguments) {
    RenderOptions options;
    const auto orientation = OrientationOf(arguments.rotate, arguments.mirror);
    if (!orientation) throw UsageError(fmt::format("--rotate {0}: allowed 0, 90, 180, 270", arguments.rotate));
    options.orientation = *orientation;
    const auto scale = ScaleOf(arguments.scale);
    if (!scale)
        throw UsageError(fmt::format("--scale {0}: allowed a fraction N/D or a decimal number above 0 and up to {1:g}",
                                     arguments.scale, kLargestScale));
    options.scale = *scale;
    options.brightness = Level(arguments.brightness, "--brightness", 0);
    options.contrast = Level(arguments.contrast, "--contrast", 1);
    options.smooth = arguments.smooth;
    if (arguments.region) options.region = RegionOf(*arguments.region);
    // Must come before the mode, whose check below reads the threshold type set here.
    if (arguments.threshold) ApplyThreshold(*arguments.threshold, options);
    if (arguments.mode) {
        const std::string& mode = *arguments.mode;
        // An unknown word gives an empty optional, which equals none of the modes compared, so it
        // reaches the refusal just as a known mode without a branch here does.
        const std::optional<ColourMode> named = ColourModeNamed(mode);
        if (named == ColourMode::Grey) {
            options.format = ColorFormat::Gray8White1;
        } else if (named == ColourMode::Colour) {
            options.format = ColorFormat::Rgb;
        } else if (named == ColourMode::Bilevel) {
            options.format = ColorFormat::BlackWhite1;
        } else {
            throw UsageError(fmt::format("--mode {0}: allowed grey, colour, bilevel", mode));
        }
        if (options.thresholdType != 0 && options.format.BitDepth() != 1)
            throw UsageError(
                fmt::format("--mode {0}: a threshold makes a bilevel page; allowed with --threshold: "
                            "bilevel",
                            mode));
    }
    return options;
}

std::pair<int32_t, int32_t> RenderPage(const PageImage& image, const RenderOptions& options, const fs::path& output) {
    if (options.region) {
        const Rectangle& region = *options.region;
        // Summed in 64 bits, since X and the width may each be near the int32_t maximum. A region
        // may touch the page's edge: 100 plus 500 fits a page 600 wide.
        if (int64_t{region.X()} + region.Width() > image.Width() ||
            int64_t{region.Y()} + region.Height() > image.Height())
            throw UsageError(
                fmt::format("--region {0},{1},{2},{3}: the page is {4}x{5} pixels; the region must lie "
                            "inside it",
                            region.X(), region.Y(), region.Width(), region.Height(), image.Width(), image.Height()));
    }
    // This waits for the page because it depends on the page's bit depth. A threshold lifts the
    // refusal, as does an empty format, which leaves the choice to the library.
    if (options.smooth && image.Format().BitDepth() == 1 && !options.format.IsEmpty() &&
        options.format.BitDepth() != 4 && options.thresholdType == 0)
        throw UsageError("--smooth: a bilevel page is smoothed into 4-bit grey; leave out --mode");
    KelmPageWrapper page = LibraryPage(image);
    KelmSettings settings = LibrarySettings(options);
    // The page as shown (the region, turned, scaled, in the output format) becomes a page of its own
    // first: a bitmap is then made of it as it is, whatever the page's colour format was.
    ColorFormat shownFormat;
    const auto shown =
        page.Clone(options.region.value_or(Rectangle()), Point(), &settings, options.format, shownFormat);
    // No settings are passed: Clone has applied them already, and giving them again would turn and
    // scale the page twice.
    const std::unique_ptr<Bitmap> bitmap = shown->GetBitmap(Point(), nullptr);
    MarkGreyRamp(*bitmap);
    const auto [x, y] = RenderedResolution(image, options);
    // A page without a usable resolution leaves the bitmap's own untouched.
    if (x > 0 && y > 0) bitmap->SetResolution(x, y);
    // `file` is the temporary path from WriteWhole, not `output`; saving to `output` directly
    // would expose a half-written PNG.
    WriteWhole(output, [&](const fs::path& file) { bitmap->SavePng(file); });
    return {bitmap->Width(), bitmap->Height()};
}

int RunRender(std::FILE* out, const RenderRequest& request) {
    CheckPngName(request.output, "--output");
    const RenderOptions options = ParseRenderOptions(request.arguments);
    std::error_code error;
    // With an error code the test does not throw: a missing path, a folder and a path that cannot
    // be examined all end in this refusal.
    if (!fs::is_regular_file(request.document, error))
        throw UsageError(fmt::format("DOC {0}: no such document", request.document));
    CheckOutputFile(request.output, "--output " + request.output, request.overwrite);
    Drivers::KelIFDriver driver;
    driver.CreateDriver();
    driver.OpenFile(request.document, KEL_IF_OPEN_READ);
    // Needs the open document, since the page asked for is checked against its page count.
    const int32_t index = PageIndex(request.page, "PAGE", driver.PagesCount());
    const PageImage image = ReadPage(driver, index);
    // The document can be closed here because RenderPage works on `image` alone.
    driver.CloseFile();
    const auto [width, height] = RenderPage(image, options, request.output);
    fmt::print(out, "{0}: {1}x{2} pixels\n", request.output, width, height);
    return kExitOk;
}

}  // namespace Kelvane::Tools
