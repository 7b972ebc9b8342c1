// Results that appear only when complete: each is written into a temporary file beside it that
// takes its name once written, so that a reader, a second run or a crash never meets half a file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace Kelvane::Tools {

// Calls `write` with a temporary path in the folder of `target` (".NAME.<pid>.part", made with its
// folders), then renames it over `target`. When `write` or the rename fails, the temporary file is
// removed and the error raised; `target` is as it was.
void WriteWhole(const std::filesystem::path& target, const std::function<void(const std::filesystem::path&)>& write);

// Raises UsageError unless `output` (given as `option`) ends in .png, in any case.
void CheckPngName(const std::string& output, const char* option);

}  // namespace Kelvane::Tools
