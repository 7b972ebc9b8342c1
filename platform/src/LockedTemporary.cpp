#include "kelplatform/LockedTemporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace kelplatform {

namespace {

// Whether `fd` is the file that `name` names in the folder open at `folder` (no link followed).
bool NameLeadsTo(int folder, const char* name, int fd) noexcept {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

int CreateLockedTemporary(int folder, std::string_view prefix, std::string& name) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name.assign(prefix);
        for (size_t i = 0; i < kTemporaryRandomChars; ++i) name.push_back(kLetters[letter(seed)]);
        const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            // Another clean-up holds it and removes it; with no lock at all nobody else has seen it.
            if (error != EWOULDBLOCK) static_cast<void>(::unlinkat(folder, name.c_str(), 0));
            static_cast<void>(::close(fd));  // nothing written
            if (error == EWOULDBLOCK) continue;
            errno = error;
            return -1;
        }
        if (NameLeadsTo(folder, name.c_str(), fd)) return fd;
        static_cast<void>(::close(fd));  // a clean-up removed it: nothing written
    }
    errno = EEXIST;
    return -1;
}

void RemoveStaleTemporaries(int folder, const std::function<bool(std::string_view)>& isTemporary) noexcept {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (listing == nullptr) {
        if (listed >= 0) static_cast<void>(::close(listed));
        return;  // nothing removed: the leftovers only take room
    }
    try {
        while (const dirent* item = ::readdir(listing)) {
            if (!isTemporary(item->d_name)) continue;
            const int stale = ::openat(folder, item->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (stale < 0) continue;
            struct stat status {};
            // In use (locked), no plain file, or no longer the file of that name: left alone.
            if (::fstat(stale, &status) == 0 && S_ISREG(status.st_mode) && ::flock(stale, LOCK_EX | LOCK_NB) == 0 &&
                NameLeadsTo(folder, item->d_name, stale))
                static_cast<void>(::unlinkat(folder, item->d_name, 0));  // best effort, as above
            static_cast<void>(::close(stale));                           // read only
        }
    } catch (...) {  // NOLINT(bugprone-empty-catch): a predicate out of memory leaves the rest for later
    }
    static_cast<void>(::closedir(listing));  // read only
}

}  // namespace kelplatform
