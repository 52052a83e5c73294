// SPDX-License-Identifier: MIT
// Small binary file stream through which the engine reads and writes its files. Reading
// takes regular files only; writing replaces the target whole once everything is written.
#pragma once

#include <string>

#include "engine/file_system.h"

class BinaryFile {
  public:
    enum class Mode {
        // An existing regular file (a link to one is followed).
        Read,
        // The file at a caller's path, through a temporary file renamed over it by close().
        Replace,
        // A fixed name in the working directory: as Replace, but a link there is replaced
        // itself rather than followed.
        ReplaceName,
    };

    BinaryFile() = default;
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;
    // A file being written that was not closed is dropped: its target stays as it was.
    ~BinaryFile();

    // 0 or -1.
    int open(const std::string& path, Mode mode);
    // Length in bytes of a file open for reading, -1 when it cannot be taken. The position
    // does not move.
    long long size();
    // Replaces text with the whole file; the number of bytes, 0 (text unchanged) when the
    // length cannot be taken or nothing could be read.
    long readAll(std::string& text);
    // Bytes actually transferred; less than n on a short read or a failed write.
    long read(void* buffer, long n);
    long write(const void* buffer, long n);
    // Reading: 0. Writing: puts the complete file in place of its target; -1 (the target
    // unchanged) when a write failed or the file could not be stored.
    int close();
    bool isOpen() const { return readFd_ >= 0 || replacement_.isOpen(); }

  private:
    int readFd_ = -1;
    bool writeFailed_ = false;
    file_system::Replacement replacement_;
};
