// CRC-32 (placeholder until the image lands).
#include "flowchart/crc32.h"

uint32_t crc32(const uint8_t*, size_t) { return 0; }
