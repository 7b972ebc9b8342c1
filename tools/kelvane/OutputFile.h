// Results that appear only when complete: each is written into a temporary file beside it that
// takes its name once written, so that a reader, a second run or a crash never meets half a file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace Kelvane::Tools {

// Refuses, before anything is written, an output file that exists already (unless `overwrite`),
// one whose folder is missing or is no folder (folders are not made, as cp makes none) and one
// that cannot be created there (the system's reason). `named` is the output as the user gave it
// ("--output x.png"), which each message begins with. Raises std::runtime_error: a failure.
void CheckOutputFile(const std::filesystem::path& file, const std::string& named, bool overwrite);

// Calls `write` with a temporary path in the folder of `target` (".NAME.<pid>.part"), then renames
// it over `target`. When `write` or the rename fails, the temporary file is removed and the error
// raised, a system error as "cannot write TARGET: REASON"; `target` is as it was.
void WriteWhole(const std::filesystem::path& target, const std::function<void(const std::filesystem::path&)>& write);

// Raises UsageError unless `output` (given as `option`) ends in .png, in any case.
void CheckPngName(const std::string& output, const char* option);

}  // namespace Kelvane::Tools
