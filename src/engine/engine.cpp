// SPDX-License-Identifier: MIT
// The engine object: settings, the log, the two file-level steps and the analysis driver,
// which runs the passes in their fixed order as virtual operations so that a device
// variant's replacement runs in its place.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>

#include "engine/binary_file.h"
#include "engine/file_system.h"
#include "engine/itopo.h"

ITopo::ITopo() {
    // A link or a special file named like the log is left alone: lines then reach the
    // callback only.
    logFile = file_system::openLog("dsplog.txt");
}

ITopo::~ITopo() {
    if (logFile) std::fclose(logFile);
    logFile = nullptr;
    upstream.clear();
}

void ITopo::setLogCallback(LogCallback callback) {
    logCallback = callback;
}

void ITopo::setDspConfig(int count, bool lastDspForAec) {
    dspCount = static_cast<int16_t>(count);
    aecOnLastDsp = lastDspForAec;
}

void ITopo::setChannelConfig(int ext, bool shared) {
    extChannelNum = static_cast<int16_t>(ext);
    sharedBufferIds = shared;
}

void ITopo::setChannelsPerTag(int type1, int type16) {
    type1ChannelsPerTag = static_cast<uint8_t>(type1);
    type16ChannelsPerTag = static_cast<uint8_t>(type16);
}

void ITopo::log(int level, int code, const char* format, ...) {
    // A longer line is cut to the 255 characters the buffer holds.
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (logCallback) logCallback(level, code, line);
    if (logFile) std::fputs(line, logFile);
}

// Frees a document's modules in the order they lie in memory. After the write-back the list
// holds them in processing order, and freeing a large design in that order makes nearly
// every release a cache miss.
static void freeModulesInMemoryOrder(TopologyDocument& doc) {
    for (const auto& topo : doc.contents.list_topo.vec) {
        if (!topo) continue;
        ModuleVec& modules = topo->list_module.vec;
        std::sort(modules.begin(), modules.end(), [](const ModulePtr& a, const ModulePtr& b) {
            return std::less<const jModule*>{}(a.get(), b.get());
        });
        modules.clear();
    }
}

// Whether the file at path holds exactly text, which is not empty. The file is read in
// pieces, so a large design's text is not held a second time to compare it.
static bool fileHolds(const std::string& path, const std::string& text) {
    if (text.empty()) return false;
    BinaryFile file;
    if (file.open(path, BinaryFile::Mode::Read) != 0 ||
        file.size() != static_cast<long long>(text.size()))
        return false;
    constexpr size_t kPiece = size_t{1} << 20;
    const auto piece = std::make_unique<char[]>(kPiece);
    for (size_t at = 0; at < text.size();) {
        const long got =
            file.read(piece.get(), static_cast<long>(std::min(kPiece, text.size() - at)));
        if (got <= 0 || std::memcmp(piece.get(), text.data() + at, static_cast<size_t>(got)) != 0)
            return false;
        at += static_cast<size_t>(got);
    }
    char beyond = 0;
    return file.read(&beyond, 1) == 0;
}

// Reads a whole file into text with the two failure messages of the file-level steps.
static int readDocumentText(ITopo& engine, const std::string& path, std::string& text) {
    BinaryFile file;
    if (file.open(path, BinaryFile::Mode::Read) != 0) {
        engine.log(1, 5, "open file %s fail.\n", path.c_str());
        return -1;
    }
    if (file.readAll(text) == 0) {
        engine.log(1, 6, "read file %s empty.\n", path.c_str());
        return -1;
    }
    file.close();
    return 0;
}

int ITopo::analyseFile(const std::string& topoPath, const std::string& outputPath) {
    written_.reset();
    std::string mstr;
    if (readDocumentText(*this, topoPath, mstr) != 0) return -1;
    auto mTopos = std::make_unique<TopologyDocument>();
    bool wasJson = false;
    const bool parsed = mTopos->fromJsonText(mstr, wasJson) && wasJson;
    // Written back over itself, a topology that does not parse would become an empty
    // document, and the only copy of the design would be gone.
    if (!parsed && file_system::sameFile(topoPath, outputPath)) {
        log(1, 0, "topology %s does not parse, file kept as it is.\n", topoPath.c_str());
        return -1;
    }
    analyse(*mTopos);
    // The analysed text writes every field, so it is up to about three times as long as a
    // file that left the defaults out (about as long as one that did not). Room for that
    // made up front keeps a large text from being copied again as it grows; room never
    // written is never given memory.
    mstr = mTopos->toString(mstr.size() * 3);
    BinaryFile out;
    if (out.open(outputPath, BinaryFile::Mode::Replace) != 0) {
        log(1, 5, "open file %s fail.\n", outputPath.c_str());
        return -1;
    }
    const long written = out.write(mstr.data(), static_cast<long>(mstr.size()));
    // A full disk must not pass for a written file; the file it would have replaced stays.
    if (out.close() != 0 || written != static_cast<long>(mstr.size())) {
        log(1, 5, "write file %s fail.\n", outputPath.c_str());
        return -1;
    }
    written_ = std::make_unique<WrittenDocument>();
    written_->path = outputPath;
    written_->text = std::move(mstr);
    written_->document = std::move(mTopos);
    return 0;
}

int ITopo::generateFlowchart(const std::string& outputPath) {
    std::unique_ptr<WrittenDocument> written = std::move(written_);
    // The file still holding exactly the text this engine wrote reads back as the document
    // that text came from: its integers and lists print and parse again unchanged, and the
    // image takes nothing else from it. Any other content is parsed as it stands.
    std::unique_ptr<TopologyDocument> mTopos;
    if (written && written->path == outputPath &&
        !written->document->contents.list_topo.vec.empty() &&
        written->document->contents.list_topo.vec.front() && fileHolds(outputPath, written->text)) {
        mTopos = std::move(written->document);
        written.reset();
    } else {
        written.reset();
        std::string mstr;
        if (readDocumentText(*this, outputPath, mstr) != 0) return -1;
        mTopos = std::make_unique<TopologyDocument>();
        mTopos->fromJson(mstr);
    }
    if (mTopos->contents.list_topo.vec.empty()) {
        log(1, 6, "no topology in %s.\n", outputPath.c_str());
        return -1;
    }
    const jTopo& topo = *mTopos->contents.list_topo.vec.front();
    const int result = writeFlowchart(topo.buffer_num.vec, topo.list_module.vec);
    freeModulesInMemoryOrder(*mTopos);
    return result;
}

ITopo::WorkingSet::WorkingSet(std::shared_ptr<jTopo> first)
    : topo(std::move(first)), list(topo->list_module.vec), routes(topo->list_route.vec),
      buffers(topo->buffer_num.vec), startModule(modules.numbering()),
      startModuleA(modules.numbering()), aecModule(modules.numbering()),
      mlist(modules.numbering()) {
    buffers.resize(kDspTableSize, 0);
}

std::unique_ptr<ITopo::WorkingSet> ITopo::workingSet(TopologyDocument& doc) {
    const auto& topos = doc.contents.list_topo.vec;
    if (topos.empty()) return nullptr;
    auto set = std::make_unique<WorkingSet>(topos.front());
    upstream.shareNumbering(set->modules.numbering());
    return set;
}

int ITopo::analyse(TopologyDocument& doc) {
    log(2, 0, "Topo version %d.\n", doc.contents.version);
    const auto set = workingSet(doc);
    if (!set) return 0;
    auto& [topo, list, routes, buffers, modules, startModule, startModuleA, aecModule, mlist] =
        *set;

    markStandaloneAec(list);
    addAecDummies(list);
    collectModules(list, modules, startModule, aecModule);
    startModuleA = startModule;
    {
        const ShareResolution share(*this, ResolvedConnections::Reach::WholeMap);
        detectLoops(modules, startModule);
        log(2, 0, "resort module...\n");
        resortModules(modules, startModule, mlist);
    }
    log(2, 0, "alloc resource...\n");
    allocResource(modules, mlist);
    log(2, 0, "add dummy...\n");
    addDummyModules(modules, mlist);
    resetOrdering(modules, mlist);
    {
        const ShareResolution share(*this, ResolvedConnections::Reach::WholeMap);
        detectLoops(modules, startModuleA);
        resortModules(modules, startModuleA, mlist);
    }
    placeAecModules(list, aecModule, mlist, modules);
    assignInterfaceTypes(mlist, modules);
    dispatchModules(mlist, modules, buffers);
    buildRouteTable(modules, mlist, routes);
    writeBackModules(mlist, modules, list);
    return 0;
}

void ITopo::markStandaloneAec(ModuleVec&) {}
