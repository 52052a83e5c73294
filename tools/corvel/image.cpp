// SPDX-License-Identifier: MIT
#include "image.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "console.h"
#include "engine/interface_kinds.h"
#include "findings.h"
#include "flowchart/crc32.h"
#include "flowchart/image.h"

namespace tool {

namespace {

using flowchart_image::getU16;
using flowchart_image::getU32;
using flowchart_image::kHeaderSize;
using flowchart_image::kRecordFixedSize;

// Decodes a flowchart image from raw bytes and reports it as a text table or a JSON document.
// inspectImage reads the file, passes the bytes to decodeImage and gives the resulting Image to
// one of two printers. The decoder prints nothing: it gathers problems in the errors and warnings
// lists and keeps the records read before a break, so a damaged image can still be shown. The exit
// status follows from errors alone; an image with only warnings gives kExitOk.
std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

} // namespace

// The isKind test has to come first, since intType is then used directly as an index into
// kKindNames. Values read from a damaged image end up in the "kind N" text instead.
std::string interfaceName(unsigned intType) {
    if (interface_kinds::isKind(static_cast<int>(intType)))
        return interface_kinds::kKindNames[intType];
    return "kind " + std::to_string(intType);
}

// Problems are recorded in the returned Image instead of ending the run. If the header is
// incomplete, hasHeader stays false and both CRC fields stay 0, so they compare equal; readers
// must test hasHeader before trusting that comparison.
Image decodeImage(const std::vector<std::uint8_t>& bytes) {
    Image img;
    img.size = bytes.size();
    if (bytes.size() < kHeaderSize) {
        img.errors.push_back("image of " + std::to_string(bytes.size()) +
                             " bytes is shorter than its 32-byte header");
        return img;
    }
    img.hasHeader = true;
    img.storedCrc = getU32(bytes.data());
    // The stored CRC occupies the first four bytes of the range it covers, so the sum is taken
    // over a copy with those bytes set to zero. A mismatch is recorded as an error, but decoding
    // goes on.
    std::vector<std::uint8_t> zeroed(bytes);
    zeroed[0] = zeroed[1] = zeroed[2] = zeroed[3] = 0;
    img.computedCrc = crc32(zeroed.data(), zeroed.size());
    if (img.storedCrc != img.computedCrc)
        img.errors.push_back("CRC mismatch: stored " + hex(img.storedCrc) + ", computed " +
                             hex(img.computedCrc));
    img.moduleCount = getU16(&bytes[4]);
    img.reserved = bytes[6];
    img.version = bytes[7];
    // Twelve 16-bit values fill bytes 8 to 31, which ends exactly at the 32-byte header: 8 + 12 *
    // 2 = 32.
    for (std::size_t i = 0; i < img.buffers.size(); ++i)
        img.buffers[i] = getU16(&bytes[8 + 2 * i]);
    if (img.version != 1)
        img.warnings.push_back("format version " + std::to_string(img.version) +
                               ", records read as version 1");

    // The walk is bounded by the file length, not by the header's module count, so a wrong count
    // can neither hide records nor cause a read past the end. The two numbers are compared after
    // the loop.
    std::size_t p = kHeaderSize;
    while (p < bytes.size()) {
        const std::size_t left = bytes.size() - p;
        // Record numbers in messages start at 1, so the first one reads "record 1 at offset 32".
        const std::string where =
            "record " + std::to_string(img.records.size() + 1) + " at offset " + std::to_string(p);
        // This check must precede the reads of r[0] to r[11]. Leaving the loop instead of
        // returning keeps the earlier records and still lets the count comparison run.
        if (left < kRecordFixedSize) {
            img.errors.push_back(where + " is truncated: " + std::to_string(left) +
                                 " bytes left, the fixed part needs 12");
            break;
        }
        const std::uint8_t* r = &bytes[p];
        ImageRecord rec;
        rec.offset = p;
        rec.nid = getU32(r);
        rec.type = getU16(r + 4);
        rec.tag = getU16(r + 6);
        const std::size_t rx = r[8], tx = r[9];
        rec.dsp = r[10];
        rec.kind = r[11];
        // Only the two physical kinds carry channel entries: a physical input has one per output
        // port, a physical output one per input port. The count is therefore never larger than the
        // port list that the check on used ports indexes with j.
        const std::size_t phys = rec.kind == flowchart_image::kPhysicalInput    ? tx
                                 : rec.kind == flowchart_image::kPhysicalOutput ? rx
                                                                                : 0;
        const std::size_t length = flowchart_image::recordLength(
            static_cast<unsigned>(rx), static_cast<unsigned>(tx), rec.kind);
        // A second length check is needed because the port counts that determine the full size are
        // only known once the fixed part has been read.
        if (left < length) {
            img.errors.push_back(where + " (node id " + std::to_string(rec.nid) +
                                 ") is truncated: it needs " + std::to_string(length) + " bytes, " +
                                 std::to_string(left) + " are left");
            break;
        }
        // One cursor runs through three adjacent arrays, so the loops must stay in this order:
        // input ids, output ids, physical entries. A physical input with no inputs and two outputs
        // takes 12 bytes of fixed part, 4 of output ids and 8 of entries, 24 in all.
        const std::uint8_t* q = r + kRecordFixedSize;
        for (std::size_t j = 0; j < rx; ++j, q += 2)
            rec.inputs.push_back(getU16(q));
        for (std::size_t j = 0; j < tx; ++j, q += 2)
            rec.outputs.push_back(getU16(q));
        for (std::size_t j = 0; j < phys; ++j, q += 4) {
            PhysicalEntry e{getU16(q), getU16(q + 2)};
            // The DSPs reject these, but only on ports that carry a buffer.
            const bool used = rec.kind == 1 ? rec.outputs[j] != 0 : rec.inputs[j] != 0;
            if (used && !interface_kinds::isKind(e.intType))
                img.errors.push_back("node id " + std::to_string(rec.nid) + " port " +
                                     std::to_string(j) + ": physical interface kind " +
                                     std::to_string(e.intType) + " is not TDM, LP0 or LP1");
            // The entry is kept even if its kind was just reported, so the listing shows what the
            // image really holds.
            rec.physical.push_back(e);
        }
        img.records.push_back(std::move(rec));
        // The step is the same length that was checked against left, so p never passes
        // bytes.size() and the unsigned subtraction at the top of the loop cannot wrap.
        p += length;
    }
    // A truncated image usually gets this warning on top of its error: with a header count of 5
    // and a break in the third record, only 2 records are held.
    if (img.moduleCount != img.records.size())
        img.warnings.push_back("header counts " + std::to_string(img.moduleCount) +
                               " modules, the image holds " + std::to_string(img.records.size()) +
                               " records");
    return img;
}

namespace {

// Joins the ids with commas, as in "3,7,9". An empty list becomes "-" so that its table column is
// not left blank.
std::string idList(const std::vector<std::uint16_t>& ids) {
    if (ids.empty()) return "-";
    std::string s;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) s += ",";
        s += std::to_string(ids[i]);
    }
    return s;
}

// Values other than 1 and 2 are all shown as "module"; the JSON output gives the raw number
// instead.
const char* kindName(unsigned kind) {
    return kind == 1 ? "input" : kind == 2 ? "output" : "module";
}

// Writes only the table; the caller reports errors and warnings afterwards. Without a header,
// nothing but the size line is printed.
void printText(const std::string& path, const Image& img) {
    std::printf("%s: %zu bytes\n", path.c_str(), img.size);
    if (!img.hasHeader) return;
    const bool ok = img.storedCrc == img.computedCrc;
    std::printf("CRC        stored 0x%08x, computed 0x%08x (%s)\n", img.storedCrc, img.computedCrc,
                ok ? "ok" : "MISMATCH");
    std::printf("modules    %u\nversion    %u\nbuffers   ", img.moduleCount, img.version);
    for (std::uint16_t b : img.buffers)
        std::printf(" %u", b);
    // The column widths here and in the row format below must be changed together.
    std::printf("\n\n%6s %6s %5s %4s %-7s %-24s %-24s %s\n", "nid", "type", "tag", "dsp", "kind",
                "input buffers", "output buffers", "physical channels");
    for (const ImageRecord& r : img.records) {
        std::string phys;
        for (std::size_t j = 0; j < r.physical.size(); ++j) {
            if (j) phys += ", ";
            phys +=
                interfaceName(r.physical[j].intType) + " " + std::to_string(r.physical[j].phyId);
        }
        std::printf("%6u %6u %5u %4u %-7s %-24s %-24s %s\n", r.nid, r.type, r.tag, r.dsp,
                    kindName(r.kind), idList(r.inputs).c_str(), idList(r.outputs).c_str(),
                    phys.empty() ? "-" : phys.c_str());
    }
}

// The caller owns the returned array until it is attached to a parent, which then frees it.
cJSON* numbers(const std::vector<std::uint16_t>& v) {
    cJSON* a = cJSON_CreateArray();
    for (std::uint16_t x : v)
        cJSON_AddItemToArray(a, cJSON_CreateNumber(x));
    return a;
}

cJSON* strings(const std::vector<std::string>& v) {
    cJSON* a = cJSON_CreateArray();
    for (const std::string& s : v)
        cJSON_AddItemToArray(a, cJSON_CreateString(s.c_str()));
    return a;
}

// Each node is attached to root directly or through its parent, so the single cJSON_Delete frees
// the whole tree. Header fields are left out if there was no header, while modules, errors and
// warnings are present even when empty.
void printJson(const std::string& path, const Image& img, int status) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "command", "inspect");
    cJSON_AddNumberToObject(root, "exit_status", status);
    cJSON_AddStringToObject(root, "file", path.c_str());
    cJSON_AddNumberToObject(root, "size", static_cast<double>(img.size));
    if (img.hasHeader) {
        cJSON* crc = cJSON_AddObjectToObject(root, "crc");
        cJSON_AddNumberToObject(crc, "stored", img.storedCrc);
        cJSON_AddNumberToObject(crc, "computed", img.computedCrc);
        cJSON_AddBoolToObject(crc, "ok", img.storedCrc == img.computedCrc);
        cJSON_AddNumberToObject(root, "module_count", img.moduleCount);
        cJSON_AddNumberToObject(root, "version", img.version);
        cJSON_AddItemToObject(root, "buffers", numbers({img.buffers.begin(), img.buffers.end()}));
    }
    cJSON* mods = cJSON_AddArrayToObject(root, "modules");
    for (const ImageRecord& r : img.records) {
        cJSON* m = cJSON_CreateObject();
        cJSON_AddNumberToObject(m, "offset", static_cast<double>(r.offset));
        cJSON_AddNumberToObject(m, "nid", r.nid);
        cJSON_AddNumberToObject(m, "type", r.type);
        cJSON_AddNumberToObject(m, "tag", r.tag);
        cJSON_AddNumberToObject(m, "dsp", r.dsp);
        cJSON_AddNumberToObject(m, "kind", r.kind);
        cJSON_AddItemToObject(m, "inputs", numbers(r.inputs));
        cJSON_AddItemToObject(m, "outputs", numbers(r.outputs));
        cJSON* phys = cJSON_AddArrayToObject(m, "physical");
        for (const PhysicalEntry& e : r.physical) {
            cJSON* o = cJSON_CreateObject();
            cJSON_AddNumberToObject(o, "phy_id", e.phyId);
            cJSON_AddNumberToObject(o, "int_type", e.intType);
            cJSON_AddStringToObject(o, "interface", interfaceName(e.intType).c_str());
            cJSON_AddItemToArray(phys, o);
        }
        cJSON_AddItemToArray(mods, m);
    }
    cJSON_AddItemToObject(root, "errors", strings(img.errors));
    cJSON_AddItemToObject(root, "warnings", strings(img.warnings));
    char* text = cJSON_Print(root);
    std::printf("%s\n", text);
    // cJSON_Print allocates the text separately from the tree, so it needs its own release through
    // the library's cJSON_free.
    cJSON_free(text);
    cJSON_Delete(root);
}

} // namespace

int inspectImage(const std::string& path, bool json) {
    const std::string shown = path == "-" ? "<stdin>" : path;
    std::string text;
    if (json) {
        // An image that cannot be read is answered with a document too.
        Findings early;
        bool read = false;
        {
            // The sink lives only for this block, so it is gone before the document is built;
            // early is declared outside because its findings are read afterwards.
            const DiagnosticSink sink(&early);
            read = readText(shown, path, text);
        }
        if (!read) {
            Findings tagged;
            // Each finding is copied by value, which lets the tag be replaced without touching the
            // collected originals.
            for (Finding f : early.all()) {
                f.tag = "unreadable";
                tagged.add(std::move(f));
            }
            cJSON* root = cJSON_CreateObject();
            cJSON_AddStringToObject(root, "command", "inspect");
            cJSON_AddNumberToObject(root, "exit_status", kExitNoInput);
            cJSON_AddItemToObject(root, "diagnostics", tagged.toJson());
            char* out = cJSON_Print(root);
            std::printf("%s\n", out);
            cJSON_free(out);
            cJSON_Delete(root);
            return kExitNoInput;
        }
    } else if (!readText(shown, path, text)) {
        return kExitNoInput;
    }
    // Converting char to an unsigned byte works modulo 256, so bytes of 0x80 and above keep their
    // bit pattern even where char is signed.
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const Image img = decodeImage(bytes);
    // What could be read is still shown: it is what a damaged image needs to be understood.
    const int status = img.errors.empty() ? kExitOk : kExitDoesNotFit;
    if (json) {
        // Errors and warnings are already inside the document, so this path returns before the
        // separate reporting below.
        printJson(shown, img, status);
        return status;
    }
    printText(shown, img);
    // Standard output is buffered; flushing here puts the table out before the diagnostics that
    // follow.
    std::fflush(stdout);
    for (const std::string& w : img.warnings)
        warning(shown, w);
    for (const std::string& e : img.errors)
        error(shown, e);
    return status;
}

} // namespace tool
