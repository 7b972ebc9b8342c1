// Temporary files that stand in for a file until they are renamed over it, and the clean-up of
// those a killed process left behind. A temporary is created exclusively in its folder and locked
// (flock) before its first byte; the lock lives as long as its open file description (the
// descriptor and its duplicates), so a temporary whose lock can be taken belongs to nobody.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kelplatform {

// The length of the random part that follows a temporary's prefix.
inline constexpr size_t kTemporaryRandomChars = 6;

// Creates and locks a new temporary `prefix` + six random characters in the folder open at
// `folder` and checks that its name still leads to it (another process's clean-up may take a file
// in the moment between its creation and its lock; then another name is tried). Answers the
// locked descriptor and sets `name` to the temporary's name in the folder; -1 with errno set when
// none can be made.
int CreateLockedTemporary(int folder, std::string_view prefix, std::string& name);

// Removes the plain files of the folder open at `folder` whose names `isTemporary` accepts and whose
// lock can be taken, that is, whose process died. Best effort: a file that cannot be removed stays.
void RemoveStaleTemporaries(int folder, const std::function<bool(std::string_view)>& isTemporary) noexcept;

}  // namespace kelplatform
