// SPDX-License-Identifier: MIT
// CRC-32 of IEEE 802.3 (reflected 0xEDB88320, initial and final 0xFFFFFFFF), one routine
// for the image writer and the checker.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32(const uint8_t* data, size_t length);
// The CRC of the bytes seen so far (crc, 0 before the first piece) continued over one more
// piece: crc32Update(crc32(a), b) is the CRC of a followed by b.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t length);
