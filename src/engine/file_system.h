// SPDX-License-Identifier: MIT
// The platform's file calls the engine's files go through: regular files opened without
// blocking, whole-file replacement through a temporary file beside the target, the log
// opened without following a link, the same-file test and the working directory's advisory
// lock. Paths are the caller's bytes, passed to the system as they are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace file_system {

// An existing regular file opened for reading, or -1: a missing file, a directory, a FIFO,
// a device or a socket is refused, and opening never waits for a writer.
int openForReading(const std::string& path);
// Length of an open regular file, -1 when it cannot be taken.
long long fileLength(int fd);
// Bytes transferred (retried after an interruption), -1 on an error.
long long readSome(int fd, void* buffer, size_t n);
// true when all n bytes were written.
bool writeAll(int fd, const void* buffer, size_t n);
// 0, or -1 when the system reports that the data could not be stored.
int closeFile(int fd);

// How the target of a replacement is found.
enum class Target {
    // The caller's path: a link there is followed to the file it names, which must be a
    // regular file or absent.
    FollowLinks,
    // A fixed name in the working directory: a link there is itself replaced, never
    // followed; anything else that is not a regular file is refused.
    ReplaceLink,
};

// A fresh temporary file beside path's target. The target is not touched until commit().
class Replacement {
  public:
    Replacement() = default;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    // Removes a temporary file that was not committed.
    ~Replacement();

    // 0, or -1 when the target is not a file that can be replaced or no temporary file can
    // be made beside it.
    int open(const std::string& path, Target target);
    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Closes the temporary file and renames it over the target; 0, or -1 (the temporary
    // file is removed and the target stays as it was).
    int commit();
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

  private:
    int fd_ = -1;
    std::string temporary_;
    std::string target_;
};

// The log opened for writing without following a link and without blocking, and emptied
// only once it is known to be a regular file; nullptr when it cannot be used.
FILE* openLog(const char* path);

// Whether two paths name the same existing file (not merely the same text).
bool sameFile(const std::string& a, const std::string& b);

// Exclusive advisory lock on a file in the working directory, held for the object's life.
// Calls in other processes that take it wait for each other. A lock file that cannot be
// used (a link, not a regular file, a directory that cannot be written) leaves the object
// unlocked: the call then runs as it would without it.
class DirectoryLock {
  public:
    explicit DirectoryLock(const char* name);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    bool locked() const { return locked_; }

  private:
    bool locked_ = false;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace file_system
