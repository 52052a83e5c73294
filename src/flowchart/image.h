// SPDX-License-Identifier: MIT
// Packed little-endian layout of the flowchart image, shared by the writer and the reader:
// a 32-byte header, then one variable-length record per module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flowchart_image {

constexpr const char* kFileName = "flowchart.db";

constexpr unsigned kCrcOffset = 0;
constexpr unsigned kModuleCountOffset = 4;
constexpr unsigned kReservedOffset = 6;
constexpr unsigned kVersionOffset = 7;
constexpr unsigned kBufferCountOffset = 8;
constexpr unsigned kBufferCountEntries = 12;
constexpr unsigned kHeaderSize = 32;
constexpr uint8_t kVersion = 1;

// Fixed part of a record: node id (4), type (2), tag (2), R, T, DSP, kind (1 each).
constexpr unsigned kRecordFixedSize = 12;
// Interface kinds: fed by physical inputs (table per output) or driving physical outputs
// (table per input).
constexpr uint8_t kPhysicalInput = 1;
constexpr uint8_t kPhysicalOutput = 2;
constexpr unsigned kPhyEntrySize = 4;

inline void putU16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void putU32(uint8_t* p, uint32_t v) {
    putU16(p, v);
    putU16(p + 2, v >> 16);
}

inline uint16_t getU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t getU32(const uint8_t* p) {
    return getU16(p) | (static_cast<uint32_t>(getU16(p + 2)) << 16);
}

// Length of a record with rx inputs, tx outputs and interface kind `kind`.
inline size_t recordLength(unsigned rx, unsigned tx, unsigned kind) {
    size_t length = kRecordFixedSize + 2 * static_cast<size_t>(rx) + 2 * static_cast<size_t>(tx);
    if (kind == kPhysicalInput) length += kPhyEntrySize * static_cast<size_t>(tx);
    if (kind == kPhysicalOutput) length += kPhyEntrySize * static_cast<size_t>(rx);
    return length;
}

} // namespace flowchart_image
