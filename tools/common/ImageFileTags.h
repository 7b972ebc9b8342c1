// The tags of documents by name, as the tools list them: "ImageWidth (256): 620".
#pragma once

#include "core/ITag.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvane::Tools {

// The name of a tag the image-file library keeps; none for another tag.
std::optional<std::string_view> ImageFileTagName(int32_t id);

// The tag as one line of a listing: "Name (id): values", or "id: values" for a tag without a name.
std::string ImageFileTagText(const ITag& tag);

}  // namespace Kelvane::Tools
