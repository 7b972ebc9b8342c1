// What the subcommands of kelvane share: the exit codes and the error that is the user's.
#pragma once

#include <stdexcept>
#include <string>

namespace Kelvane::Tools {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;  // as a shell reports a command ended by Ctrl-C

// A command line that asks for something the tool or the driver does not offer. Its message names
// the option and, where there is a list, the allowed values; the tool exits with kExitUsage.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// "1 page", "3 pages".
inline std::string Count(long long count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

}  // namespace Kelvane::Tools
