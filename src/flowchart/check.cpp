// SPDX-License-Identifier: MIT
// Flowchart check and DSP replay: reads "flowchart.db" back, verifies its CRC-32 and walks
// the records once per DSP as that DSP would, logging each module placed on it, each
// physical connection it sets up and a per-DSP summary. Nothing but log lines is written.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/binary_file.h"
#include "engine/interface_kinds.h"
#include "engine/itopo.h"
#include "flowchart/crc32.h"
#include "flowchart/image.h"

using namespace flowchart_image;

namespace {

constexpr unsigned kInterfaceKinds = interface_kinds::kKindCount;
using interface_kinds::kKindNames;

// Reads the whole file into image; false when it cannot be read completely. A length that
// cannot be taken, or one beyond what an image length can express, counts as unreadable.
bool readImage(BinaryFile& file, std::vector<uint8_t>& image) {
    const long long length = file.size();
    if (length < 0 ||
        static_cast<unsigned long long>(length) > std::numeric_limits<unsigned>::max())
        return false;
    image.assign(static_cast<size_t>(length), 0);
    return file.read(image.data(), static_cast<long>(length)) == length;
}

// Images beyond this length have their CRC checked in pieces before they are read whole,
// so a huge file left from before fails its check without being held in memory.
constexpr long long kWholeReadLength = 64ll << 20;

// Whether the file's CRC matches the one it stores, read in pieces from the start; the
// position is left at the end.
bool crcMatchesInPieces(BinaryFile& file, long long length) {
    constexpr size_t kPiece = size_t{1} << 20;
    const auto piece = std::make_unique<uint8_t[]>(kPiece);
    uint32_t crc = 0;
    uint32_t stored = 0;
    for (long long at = 0; at < length;) {
        const long want = static_cast<long>(std::min<long long>(kPiece, length - at));
        if (file.read(piece.get(), want) != want) return false;
        if (at == 0) {
            // The CRC is computed with its own field as zeros.
            stored = getU32(&piece[kCrcOffset]);
            putU32(&piece[kCrcOffset], 0);
        }
        crc = crc32Update(crc, piece.get(), static_cast<size_t>(want));
        at += want;
    }
    return crc == stored;
}

} // namespace

int ITopo::simulateDsp() {
    BinaryFile file;
    std::vector<uint8_t> image;
    if (file.open(kFileName, BinaryFile::Mode::Read) != 0) {
        // The system's exact text ('flowchart.dat', though the file read is flowchart.db).
        log(1, 5, "DSP open file 'flowchart.dat' fail.\n");
        return -1;
    }
    const long long length = file.size();
    if (length > kWholeReadLength) {
        if (!crcMatchesInPieces(file, length)) {
            log(1, 11, "CRC verify error.\n");
            return -1;
        }
        // Read again from the start, whole.
        if (file.open(kFileName, BinaryFile::Mode::Read) != 0) {
            log(1, 5, "DSP open file 'flowchart.dat' fail.\n");
            return -1;
        }
    }
    if (!readImage(file, image)) {
        log(1, 5, "DSP open file 'flowchart.dat' fail.\n");
        return -1;
    }
    file.close();

    // A file shorter than the header cannot hold an image, whatever its first bytes say.
    if (image.size() < kHeaderSize) {
        log(1, 11, "CRC verify error.\n");
        return -1;
    }
    const uint32_t stored = getU32(&image[kCrcOffset]);
    putU32(&image[kCrcOffset], 0);
    if (crc32(image.data(), image.size()) != stored) {
        log(1, 11, "CRC verify error.\n");
        return -1;
    }

    const uint8_t version = image[kVersionOffset];
    log(2, 0, "DSP data version %d.\n", version);
    if (version == kVersion) {
        for (int i = 0; i < dspCount; ++i)
            replayDsp(static_cast<unsigned>(i), image.data(), static_cast<unsigned>(image.size()));
    }
    return 0;
}

int ITopo::replayDsp(unsigned dsp, const uint8_t* image, unsigned length) {
    if (!image || length <= kHeaderSize) return -1;

    uint16_t nPhyInput[kInterfaceKinds] = {0, 0, 0};
    uint16_t nPhyOutput[kInterfaceKinds] = {0, 0, 0};
    int moduleCount = 0;
    // 64 bits, so that a damaged count near the end cannot wrap the position around.
    uint64_t p = kHeaderSize;

    while (p < length) {
        const uint8_t* record = image + p;
        if (p + kRecordFixedSize > length) {
            p += kRecordFixedSize; // only a fragment of a record is left
            break;
        }
        const uint32_t nodeId = getU32(record);
        const uint16_t type = getU16(record + 4);
        const uint8_t rx = record[8];
        const uint8_t tx = record[9];
        const uint8_t recordDsp = record[10];
        const uint8_t kind = record[11];
        const uint64_t end = p + recordLength(rx, tx, kind);
        // A record that runs past the end is not reported: its arrays cannot be read, and
        // the walk ends beyond the length so the mismatch is logged.
        if (end > length) {
            p = end;
            break;
        }
        p = end;
        if (recordDsp != dsp) continue;

        const int nid = static_cast<int>(nodeId);
        log(2, 0, "Module ID %d type %d rxnum %d txnum %d in DSP %d. \n", nid, type, rx, tx,
            recordDsp);
        const uint8_t* inputIds = record + kRecordFixedSize;
        const uint8_t* outputIds = inputIds + 2 * rx;
        const uint8_t* phyTable = outputIds + 2 * tx;
        if (kind == kPhysicalInput) {
            for (unsigned j = 0; j < tx; ++j) {
                if (getU16(outputIds + 2 * j) == 0) continue;
                const uint16_t c = getU16(phyTable + kPhyEntrySize * j);
                const uint16_t t = getU16(phyTable + kPhyEntrySize * j + 2);
                if (t >= kInterfaceKinds) {
                    log(1, 12, "Module %d input port%d data type error.\n", nid, j);
                    continue;
                }
                if (c > nPhyInput[t]) nPhyInput[t] = c;
                log(2, 0, "DSP%d Set Module %d input port%d from %s %d.\n", recordDsp, nid, j,
                    kKindNames[t], c);
            }
        }
        if (kind == kPhysicalOutput) {
            for (unsigned j = 0; j < rx; ++j) {
                if (getU16(inputIds + 2 * j) == 0) continue;
                const uint16_t c = getU16(phyTable + kPhyEntrySize * j);
                const uint16_t t = getU16(phyTable + kPhyEntrySize * j + 2);
                if (t >= kInterfaceKinds) {
                    log(1, 12, "Module %d output port%d data type error.\n", nid, j);
                    continue;
                }
                if (c > nPhyOutput[t]) nPhyOutput[t] = c;
                log(2, 0, "DSP%d Set Module %d output port%d to %s %d.\n", recordDsp, nid, j,
                    kKindNames[t], c);
            }
        }
        ++moduleCount;
    }

    if (p != length) log(2, 0, "check flowchart some error!\n");
    // The header counts buffers of twelve DSPs only; any other DSP has none recorded.
    const unsigned buffers =
        dsp < kBufferCountEntries ? getU16(image + kBufferCountOffset + 2 * dsp) : 0;
    log(2, 0, "DSP%d modules num %d, buffer num %d.\n", static_cast<int>(dsp), moduleCount,
        buffers);
    for (unsigned t = 0; t < kInterfaceKinds; ++t)
        log(2, 0, "DSP%d Phy[%s] InputNum %d, Output Num %d\n", static_cast<int>(dsp),
            kKindNames[t], nPhyInput[t], nPhyOutput[t]);
    return 0;
}
