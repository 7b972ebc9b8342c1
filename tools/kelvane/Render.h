// kelvane render: one page of a document as the image-page library shows it (turned, mirrored,
// scaled, thresholded, with brightness and contrast, a region of it, in grey, colour or bilevel)
// written as a PNG. The page is read through KelIFDriver and shown through KelmPageWrapper.
#pragma once

#include "core/ColorFormat.h"
#include "core/KelOrientation.h"
#include "core/PageImage.h"
#include "core/Rational.h"
#include "core/Rectangle.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace Kelvane::Tools {

// The render options as given on the command line; ParseRenderOptions checks them.
struct RenderArguments {
    int32_t rotate = 0;  // degrees clockwise
    bool mirror = false;
    std::string scale = "1";
    std::optional<std::string> threshold;
    int32_t brightness = 127;
    int32_t contrast = 127;
    std::optional<std::string> region;
    std::optional<std::string> mode;
    bool smooth = false;
};

// What the options mean for the library.
struct RenderOptions {
    KelOrientation orientation = KelOrientation::TopLeft;
    Rational scale{1, 1};
    int32_t thresholdType = 0;  // 0 none, 1 fixed level, 2 automatic (Otsu), 3 adaptive (Sauvola)
    int32_t thresholdMode = 0;  // the level or the factor, stored plus one; 0 the library's default
    uint8_t brightness = 127;
    uint8_t contrast = 127;
    std::optional<Rectangle> region;          // page pixels
    ColorFormat format = ColorFormat::Empty;  // empty: as the page (bilevel when thresholded)
    bool smooth = false;
};

// Checks the options; a wrong one raises UsageError naming it and what it allows.
RenderOptions ParseRenderOptions(const RenderArguments& arguments);

// Renders `page` into the PNG file `output`, which appears only once it is complete. Answers the
// bitmap's width and height. Raises UsageError for a region outside the page.
std::pair<int32_t, int32_t> RenderPage(const PageImage& page, const RenderOptions& options,
                                       const std::filesystem::path& output);

struct RenderRequest {
    std::string document;
    std::string page = "1";
    std::string output;
    RenderArguments arguments;
    bool overwrite = false;
};

// kelvane render DOC PAGE -o OUT.png; prints the output's name and size. Returns kExitOk.
int RunRender(std::FILE* out, const RenderRequest& request);

}  // namespace Kelvane::Tools
