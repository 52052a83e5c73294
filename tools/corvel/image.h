// SPDX-License-Identifier: MIT
// Decodes a flowchart image: the 32-byte header and the packed module records, bounds-checked
// against the file length so that a damaged image is reported, never read past its end.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tool {

struct PhysicalEntry {
    std::uint16_t phyId = 0;
    std::uint16_t intType = 0;
};

struct ImageRecord {
    std::size_t offset = 0;
    std::uint32_t nid = 0;
    std::uint16_t type = 0;
    std::uint16_t tag = 0;
    std::uint8_t dsp = 0;
    std::uint8_t kind = 0;
    std::vector<std::uint16_t> inputs;
    std::vector<std::uint16_t> outputs;
    std::vector<PhysicalEntry> physical; // outputs for kind 1, inputs for kind 2
};

struct Image {
    std::size_t size = 0;
    bool hasHeader = false;
    std::uint32_t storedCrc = 0;
    std::uint32_t computedCrc = 0;
    std::uint16_t moduleCount = 0;
    std::uint8_t reserved = 0;
    std::uint8_t version = 0;
    std::array<std::uint16_t, 12> buffers{};
    std::vector<ImageRecord> records;
    std::vector<std::string> errors;   // the image is unusable or damaged
    std::vector<std::string> warnings; // odd but readable
};

Image decodeImage(const std::vector<std::uint8_t>& bytes);

// "TDM", "LP0", "LP1", or "kind N" for a value the DSPs reject.
std::string interfaceName(unsigned intType);

// path "-" reads standard input.
int inspectImage(const std::string& path, bool json);

} // namespace tool
