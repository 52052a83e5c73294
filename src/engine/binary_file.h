// Small binary file stream through which the engine reads and writes its files.
#pragma once

#include <cstdio>
#include <string>

class BinaryFile {
  public:
    BinaryFile() = default;
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;
    ~BinaryFile();

    // For reading: an existing file. For writing: created or truncated. 0 or -1.
    int open(const std::string& path, bool forWriting);
    // Length in bytes, -1 when it cannot be taken. Leaves the position at the start.
    long size();
    // Replaces text with the whole file; the number of bytes, 0 (text unchanged) when the
    // length cannot be taken or nothing could be read.
    long readAll(std::string& text);
    // Bytes actually transferred; less than n on a short read or a failed write.
    long read(void* buffer, long n);
    long write(const void* buffer, long n);
    // 0, or -1 when buffered data could not be written out.
    int close();
    bool isOpen() const { return file_ != nullptr; }

  private:
    FILE* file_ = nullptr;
};
