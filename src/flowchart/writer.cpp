// SPDX-License-Identifier: MIT
// Flowchart image writer: packs the analysed topology (buffer counts and modules in
// processing order) into the little-endian image the DSPs read, seals it with a CRC-32
// and writes it to "flowchart.db" in the current directory.
#include <vector>

#include "engine/binary_file.h"
#include "engine/itopo.h"
#include "flowchart/crc32.h"
#include "flowchart/image.h"

using namespace flowchart_image;

namespace {

struct RecordShape {
    uint8_t rx;
    uint8_t tx;
    uint8_t kind;
};

// The counts as stored: the record length and the port loops follow the stored low bits,
// so the reader walks exactly what was written.
RecordShape shapeOf(const jModule* m) {
    if (!m) return {0, 0, 0};
    return {static_cast<uint8_t>(m->rx_num), static_cast<uint8_t>(m->tx_num),
            static_cast<uint8_t>(m->interface_type)};
}

// Writes one record at p and returns its length. A missing module or port leaves its
// bytes 0.
size_t putRecord(uint8_t* p, const jModule* m) {
    const RecordShape s = shapeOf(m);
    if (!m) return recordLength(s.rx, s.tx, s.kind);
    putU32(p, static_cast<uint32_t>(m->nid));
    putU16(p + 4, static_cast<uint32_t>(m->type));
    putU16(p + 6, static_cast<uint32_t>(m->tag_id));
    p[8] = s.rx;
    p[9] = s.tx;
    p[10] = static_cast<uint8_t>(m->dsp_index);
    p[11] = s.kind;
    uint8_t* inputIds = p + kRecordFixedSize;
    uint8_t* outputIds = inputIds + 2 * s.rx;
    uint8_t* phyTable = outputIds + 2 * s.tx;

    if (s.kind != kPhysicalOutput) {
        const auto& ports = m->list_port_tx.vec;
        for (size_t j = 0; j < ports.size() && j < s.tx; ++j) {
            if (!ports[j]) continue;
            putU16(outputIds + 2 * j, static_cast<uint32_t>(ports[j]->bid));
            if (s.kind == kPhysicalInput) {
                putU16(phyTable + kPhyEntrySize * j, static_cast<uint32_t>(ports[j]->phy_id));
                putU16(phyTable + kPhyEntrySize * j + 2, static_cast<uint32_t>(ports[j]->int_type));
            }
        }
    }
    if (s.kind != kPhysicalInput) {
        const auto& ports = m->list_port_rx.vec;
        for (size_t j = 0; j < ports.size() && j < s.rx; ++j) {
            if (!ports[j]) continue;
            putU16(inputIds + 2 * j, static_cast<uint32_t>(ports[j]->bid));
            if (s.kind == kPhysicalOutput) {
                putU16(phyTable + kPhyEntrySize * j, static_cast<uint32_t>(ports[j]->phy_id));
                putU16(phyTable + kPhyEntrySize * j + 2, static_cast<uint32_t>(ports[j]->int_type));
            }
        }
    }
    return recordLength(s.rx, s.tx, s.kind);
}

} // namespace

int ITopo::writeFlowchart(const std::vector<int>& buffers, const ModuleVec& modules) {
    if (modules.empty()) return -1;

    // Sized from the records themselves: a fixed per-module estimate overflows as soon as
    // a module has more ports than the estimate assumes.
    size_t length = kHeaderSize;
    for (const auto& m : modules) {
        const RecordShape s = shapeOf(m.get());
        length += recordLength(s.rx, s.tx, s.kind);
    }
    std::vector<uint8_t> image(length, 0);

    putU16(&image[kModuleCountOffset], static_cast<uint32_t>(modules.size()));
    image[kReservedOffset] = 0;
    image[kVersionOffset] = kVersion;
    for (size_t i = 0; i < buffers.size() && i < kBufferCountEntries; ++i)
        putU16(&image[kBufferCountOffset + 2 * i], static_cast<uint32_t>(buffers[i]));

    size_t p = kHeaderSize;
    for (const auto& m : modules)
        p += putRecord(&image[p], m.get());

    putU32(&image[kCrcOffset], crc32(image.data(), image.size()));

    // The result says whether an image was built; a file that could not be stored is
    // still reported, so a stale or missing image does not pass unnoticed. The image is
    // renamed into place: a link named like it is replaced, never written through.
    BinaryFile file;
    if (file.open(kFileName, BinaryFile::Mode::ReplaceName) != 0) {
        log(1, 5, "open file %s fail.\n", kFileName);
        return 0;
    }
    const long written = file.write(image.data(), static_cast<long>(image.size()));
    if (file.close() != 0 || written != static_cast<long>(image.size())) {
        log(1, 5, "write file %s fail.\n", kFileName);
        return 0;
    }
    imageWritten_ = true;
    return 0;
}
