// SPDX-License-Identifier: MIT
// Binary file stream of the engine's files.
#include "engine/binary_file.h"

#include <algorithm>
#include <cstdint>

// Reads a file through a descriptor, or writes one through a pending replacement that reaches its
// target only in close(). open() first drops whatever the object still held, so one object can
// serve several files in turn. A failed write is remembered until close() or the next open(), and
// makes close() discard the replacement instead of committing it.
BinaryFile::~BinaryFile() {
    if (readFd_ >= 0) file_system::closeFile(readFd_);
    replacement_.discard();
}

int BinaryFile::open(const std::string& path, Mode mode) {
    if (readFd_ >= 0) file_system::closeFile(readFd_);
    readFd_ = -1;
    replacement_.discard();
    writeFailed_ = false;
    switch (mode) {
    case Mode::Read:
        readFd_ = file_system::openForReading(path);
        return readFd_ >= 0 ? 0 : -1;
    case Mode::Replace:
        return replacement_.open(path, file_system::Target::FollowLinks);
    case Mode::ReplaceName:
        return replacement_.open(path, file_system::Target::ReplaceLink);
    }
    return -1;
}

long long BinaryFile::size() {
    if (readFd_ < 0) return -1;
    return file_system::fileLength(readFd_);
}

long BinaryFile::readAll(std::string& text) {
    const long long length = size();
    if (length <= 0) return 0;
    // A regular file holds its length (or less, should it shrink meanwhile): it is read
    // straight into the text, never further.
    std::string content;
    content.resize(static_cast<size_t>(length));
    // Cuts the text to the bytes that arrived: if 100 were expected and 60 came, the 40 filler
    // zeros go.
    content.resize(static_cast<size_t>(read(content.data(), static_cast<long>(length))));
    if (content.empty()) return 0;
    text.swap(content);
    return static_cast<long>(text.size());
}

long BinaryFile::read(void* buffer, long n) {
    if (readFd_ < 0 || n <= 0) return 0;
    char* p = static_cast<char*>(buffer);
    long done = 0;
    while (done < n) {
        // One call may deliver less than asked: with n = 10 and 4 bytes received, the next asks
        // for 6 at p + 4.
        const long long got =
            file_system::readSome(readFd_, p + done, static_cast<size_t>(n - done));
        if (got <= 0) break;
        done += static_cast<long>(got);
    }
    return done;
}

long BinaryFile::write(const void* buffer, long n) {
    if (!replacement_.isOpen() || n <= 0) return 0;
    // Once a write has failed, later ones are refused, since their data would follow a gap.
    if (writeFailed_ || !file_system::writeAll(replacement_.fd(), buffer, static_cast<size_t>(n))) {
        writeFailed_ = true;
        return 0;
    }
    return n;
}

int BinaryFile::close() {
    if (readFd_ >= 0) {
        file_system::closeFile(readFd_);
        readFd_ = -1;
        return 0;
    }
    if (!replacement_.isOpen()) return 0;
    if (writeFailed_) {
        replacement_.discard();
        writeFailed_ = false;
        return -1;
    }
    return replacement_.commit();
}
