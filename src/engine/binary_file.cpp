// Binary file stream of the engine's files.
#include "engine/binary_file.h"

#include <sys/stat.h>

#include <algorithm>

BinaryFile::~BinaryFile() {
    close();
}

int BinaryFile::open(const std::string& path, bool forWriting) {
    close();
    file_ = std::fopen(path.c_str(), forWriting ? "wb" : "rb");
    return file_ ? 0 : -1;
}

long BinaryFile::size() {
    if (!file_) return -1;
    if (std::fseek(file_, 0, SEEK_END) != 0) return -1;
    const long length = std::ftell(file_);
    std::fseek(file_, 0, SEEK_SET);
    return length;
}

long BinaryFile::readAll(std::string& text) {
    const long length = size();
    if (length <= 0) return 0;
    std::string content;
    struct stat status {};
    if (fstat(fileno(file_), &status) == 0 && S_ISREG(status.st_mode)) {
        // A regular file holds its length (or less, should it shrink meanwhile): it is read
        // straight into the text, without growing it on the way.
        content.resize(static_cast<size_t>(length));
        content.resize(static_cast<size_t>(read(content.data(), length)));
    } else {
        // Anything else only bounds the read by its length: a directory reports a length
        // no buffer can hold, so the text grows with what actually arrives.
        content.reserve(static_cast<size_t>(std::min(length, 1L << 24)));
        char chunk[65536];
        while (static_cast<long>(content.size()) < length) {
            const long want = std::min(static_cast<long>(sizeof chunk),
                                       length - static_cast<long>(content.size()));
            const long got = read(chunk, want);
            if (got <= 0) break;
            content.append(chunk, static_cast<size_t>(got));
        }
    }
    if (content.empty()) return 0;
    text.swap(content);
    return static_cast<long>(text.size());
}

long BinaryFile::read(void* buffer, long n) {
    if (!file_ || n <= 0) return 0;
    return static_cast<long>(std::fread(buffer, 1, static_cast<size_t>(n), file_));
}

long BinaryFile::write(const void* buffer, long n) {
    if (!file_ || n <= 0) return 0;
    return static_cast<long>(std::fwrite(buffer, 1, static_cast<size_t>(n), file_));
}

int BinaryFile::close() {
    if (!file_) return 0;
    const int result = std::fclose(file_);
    file_ = nullptr;
    return result == 0 ? 0 : -1;
}
