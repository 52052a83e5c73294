// CRC-32 of IEEE 802.3 (reflected 0xEDB88320, initial and final 0xFFFFFFFF), one routine
// for the image writer and the checker.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32(const uint8_t* data, size_t length);
