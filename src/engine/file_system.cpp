// SPDX-License-Identifier: MIT
// File calls of the engine's files, in one POSIX form and one Windows form. A replaced file
// is written beside its target and renamed over it only once it is complete, so a failed
// write (full disk, size limit, killed process) leaves the old file as it was.
#include "engine/file_system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace file_system {

namespace {

// Every temporary name of the process is new: the process id and a counter.
std::string temporaryName(const std::string& target, unsigned long pid) {
    // Atomic, so calls from several threads draw different numbers. The first name made for
    // "out/a.json" in process 42 is "out/.a.json.42-0.tmp".
    static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
    // A colon also ends the directory part: "C:a.txt" splits into "C:" and "a.txt", which keeps
    // the temporary file in the same drive's current directory as its target.
    const size_t slash = target.find_last_of("/\\:");
#else
    const size_t slash = target.find_last_of('/');
#endif
    // The separator stays in the directory part, so the pieces can be joined directly. Staying in
    // the target's directory lets the later rename replace a name instead of having to move data
    // between file systems.
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // A long name is shortened so that the temporary one still fits a directory entry.
    return directory + "." + base.substr(0, 200) + "." + std::to_string(pid) + "-" +
           std::to_string(counter.fetch_add(1)) + ".tmp";
}

// An empty path counts too, since it names no file either.
bool endsInSeparator(const std::string& path) {
#if defined(_WIN32)
    return path.empty() || path.back() == '/' || path.back() == '\\' || path.back() == ':';
#else
    return path.empty() || path.back() == '/';
#endif
}

} // namespace

#if defined(_WIN32)

namespace {

// A handle on an existing file for its attributes only; INVALID_HANDLE_VALUE when absent.
HANDLE openForQuery(const std::string& path, bool followLinks) {
    // Backup semantics are what let CreateFile open a directory. Without that flag a directory
    // would fail to open and be taken for an absent file.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// A handle on a plain disk file: no directory, no device, no link.
bool isPlainDiskFile(HANDLE h, bool linkAllowed) {
    if (GetFileType(h) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    return linkAllowed || !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace

int openForReading(const std::string& path) {
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return -1;
    struct _stat64 status;
    // The type is taken from the open descriptor, not from the path, so the file that was checked
    // is the one later read.
    if (_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        _close(fd);
        return -1;
    }
    return fd;
}

long long fileLength(int fd) {
    struct _stat64 status;
    if (_fstat64(fd, &status) != 0) return -1;
    return static_cast<long long>(status.st_size);
}

long long readSome(int fd, void* buffer, size_t n) {
    // The count must fit the int that _read returns, so one call moves at most 1 GiB. Callers have
    // to loop, because a short count does not mean the end of the file; only 0 does.
    const unsigned want = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
    return _read(fd, buffer, want);
}

bool writeAll(int fd, const void* buffer, size_t n) {
    const char* p = static_cast<const char*>(buffer);
    while (n > 0) {
        const unsigned want = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
        const int done = _write(fd, p, want);
        // Zero counts as failure as well, because a write that makes no progress would repeat this
        // loop forever.
        if (done <= 0) return false;
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

int closeFile(int fd) {
    return _close(fd) == 0 ? 0 : -1;
}

int Replacement::open(const std::string& path, Target target) {
    // Reopening an object drops an uncommitted temporary file from its previous use.
    discard();
    if (endsInSeparator(path)) return -1;
    HANDLE existing = openForQuery(path, target == Target::FollowLinks);
    if (existing != INVALID_HANDLE_VALUE) {
        const bool plain = isPlainDiskFile(existing, target == Target::ReplaceLink);
        CloseHandle(existing);
        if (!plain) return -1;
    }
    // _O_EXCL refuses a name that already exists, such as one left by an earlier process with the
    // same id. Each attempt takes the next counter value; an error other than EEXIST would only
    // repeat, so it ends the loop.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = temporaryName(path, static_cast<unsigned long>(_getpid()));
        fd_ = _open(temporary_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        temporary_.clear();
        return -1;
    }
    target_ = path;
    return 0;
}

int Replacement::commit() {
    if (fd_ < 0) return -1;
    // The file is closed before the move, because the open descriptor would stop Windows from
    // renaming it.
    const int closed = _close(fd_);
    fd_ = -1;
    if (closed != 0 ||
        !MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        _unlink(temporary_.c_str());
        temporary_.clear();
        return -1;
    }
    temporary_.clear();
    return 0;
}

void Replacement::discard() {
    // Does nothing after a commit or before an open, as both members are then empty. The close
    // precedes the unlink because Windows does not delete a file the runtime still holds open.
    if (fd_ >= 0) _close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) _unlink(temporary_.c_str());
    temporary_.clear();
}

FILE* openLog(const char* path) {
    // OPEN_ALWAYS leaves existing content alone, so a file that fails the check below is not
    // truncated by the open itself.
    HANDLE h = CreateFileA(
        path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (!isPlainDiskFile(h, false) || SetFilePointer(h, 0, nullptr, FILE_BEGIN) != 0 ||
        !SetEndOfFile(h)) {
        CloseHandle(h);
        return nullptr;
    }
    // Text mode, as the log has always been written on this platform.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_TEXT);
    // Until the descriptor exists the handle must be closed directly. Afterwards the descriptor
    // owns it, so the next failure closes only the descriptor.
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* file = _fdopen(fd, "w");
    if (!file) _close(fd);
    return file;
}

bool sameFile(const std::string& a, const std::string& b) {
    HANDLE ha = openForQuery(a, true);
    if (ha == INVALID_HANDLE_VALUE) return false;
    // Both handles stay open during the comparison, since a file index is certain to identify a
    // file only while that file is open.
    HANDLE hb = openForQuery(b, true);
    if (hb == INVALID_HANDLE_VALUE) {
        CloseHandle(ha);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION ia, ib;
    const bool same = GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib) &&
                      ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
                      ia.nFileIndexHigh == ib.nFileIndexHigh &&
                      ia.nFileIndexLow == ib.nFileIndexLow;
    CloseHandle(ha);
    CloseHandle(hb);
    return same;
}

DirectoryLock::DirectoryLock(const char* name) {
    HANDLE h = CreateFileA(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    // The zeroed structure puts the lock on the byte at offset 0, and the destructor must name the
    // same range to release it. A range past the end of the file can be locked, so an empty lock
    // file works.
    OVERLAPPED at = {};
    if (!isPlainDiskFile(h, false) || !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        CloseHandle(h);
        return;
    }
    handle_ = h;
    locked_ = true;
}

DirectoryLock::~DirectoryLock() {
    if (!handle_) return;
    OVERLAPPED at = {};
    UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
    CloseHandle(static_cast<HANDLE>(handle_));
}

#else // POSIX

int openForReading(const std::string& path) {
    // O_NONBLOCK lets the open of a FIFO return at once, so that the type check can refuse it.
    // O_NOCTTY keeps a terminal from becoming the process's controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    // Non-blocking mode served only the open; it is cleared so that reads behave normally.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

long long fileLength(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return -1;
    return static_cast<long long>(status.st_size);
}

long long readSome(int fd, void* buffer, size_t n) {
    const size_t want = std::min<size_t>(n, size_t{1} << 30);
    for (;;) {
        const ssize_t got = ::read(fd, buffer, want);
        if (got >= 0 || errno != EINTR) return got;
    }
}

bool writeAll(int fd, const void* buffer, size_t n) {
    const char* p = static_cast<const char*>(buffer);
    while (n > 0) {
        const ssize_t done = ::write(fd, p, std::min<size_t>(n, size_t{1} << 30));
        // An interruption reported this way moved no bytes, so the same range is tried again with
        // p and n unchanged.
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

int closeFile(int fd) {
    return ::close(fd) == 0 ? 0 : -1;
}

namespace {

// The file a caller's path finally names, following links (a dangling one names the file
// it would create); false when the chain does not end or cannot be read.
bool resolveLinks(const std::string& path, std::string& resolved) {
    resolved = path;
    // The limit ends a cycle such as a -> b -> a, which would otherwise be followed forever.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status {};
        // A missing name is a usable result: it is the file that the rename will create. Other
        // errors leave the destination unknown.
        if (lstat(resolved.c_str(), &status) != 0) return errno == ENOENT;
        if (!S_ISLNK(status.st_mode)) return true;
        std::string target(static_cast<size_t>(PATH_MAX), '\0');
        const ssize_t n = readlink(resolved.c_str(), target.data(), target.size());
        // readlink neither terminates its result nor reports truncation, so a completely filled
        // buffer is treated as a target that was cut off.
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
        target.resize(static_cast<size_t>(n));
        // A relative target counts from the link's own directory: "/data/cur" pointing to "v2/a"
        // becomes "/data/v2/a".
        if (target.front() != '/') {
            const size_t slash = resolved.find_last_of('/');
            if (slash != std::string::npos) target = resolved.substr(0, slash + 1) + target;
        }
        resolved = target;
    }
    return false;
}

} // namespace

int Replacement::open(const std::string& path, Target target) {
    discard();
    if (endsInSeparator(path)) return -1;
    std::string resolved = path;
    if (target == Target::FollowLinks && !resolveLinks(path, resolved)) return -1;
    // Checked again because a link's text can itself end in a slash, which the caller's path did
    // not show.
    if (endsInSeparator(resolved)) return -1;
    struct stat status {};
    bool existing = false;
    // lstat looks at the name itself, so ReplaceLink sees the link and not the file behind it.
    if (lstat(resolved.c_str(), &status) == 0) {
        if (S_ISREG(status.st_mode)) {
            existing = true;
        } else if (!(S_ISLNK(status.st_mode) && target == Target::ReplaceLink)) {
            return -1;
        }
    } else if (errno != ENOENT) {
        return -1;
    }
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        // The name is built from the resolved path, so the temporary file lies beside the real
        // file even when the link is in another directory or file system.
        temporary_ = temporaryName(resolved, static_cast<unsigned long>(getpid()));
        fd_ =
            ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        temporary_.clear();
        return -1;
    }
    // The replaced file keeps its permission bits.
    if (existing) fchmod(fd_, status.st_mode & 07777);
    // Renaming over the caller's path would replace the link; the resolved name keeps the link and
    // replaces the file it leads to.
    target_ = resolved;
    return 0;
}

int Replacement::commit() {
    if (fd_ < 0) return -1;
    const int closed = ::close(fd_);
    fd_ = -1;
    // Some file systems report a failed write only at close, so the rename happens only after a
    // clean close. The rename swaps the name in one step: a reader opening the target gets the old
    // file or the complete new one.
    if (closed != 0 || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return -1;
    }
    temporary_.clear();
    return 0;
}

void Replacement::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

FILE* openLog(const char* path) {
    const int fd =
        ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "w");
    // A failed fdopen leaves the descriptor with this function; after success, fclose on the
    // returned stream closes it.
    if (!file) ::close(fd);
    return file;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // stat follows links, so a link and its destination compare equal, as do two hard links to one
    // file. A path that does not exist matches nothing, not even itself.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

DirectoryLock::DirectoryLock(const char* name) {
    const int fd =
        ::open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return;
    }
    int result;
    do {
        // Waits until the current holder releases the lock. The lock belongs to this particular
        // open, so a second object on the same name waits even within one process, and a thread
        // already holding the lock would block itself.
        result = flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return;
    }
    // The descriptor is kept because closing it would release the lock.
    fd_ = fd;
    locked_ = true;
}

DirectoryLock::~DirectoryLock() {
    if (fd_ < 0) return;
    flock(fd_, LOCK_UN);
    ::close(fd_);
}

#endif

Replacement::~Replacement() {
    discard();
}

} // namespace file_system
