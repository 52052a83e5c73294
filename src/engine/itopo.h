// SPDX-License-Identifier: MIT
// The analysis engine: one object per entry-point call. It holds the device settings, owns
// the log (the caller's callback and "dsplog.txt"), and carries every step of the pipeline
// as a virtual operation, so that a device variant replaces single steps. The operations
// are declared in their fixed order; the driver `analyse` lists the passes in the order
// they run.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvel.h"
#include "documents/catalogue.h"
#include "documents/topology.h"
#include "engine/working_graph.h"

using PhyRow = std::array<uint16_t, kDspTableSize>;

class ITopo {
  public:
    ITopo();

    // Pipeline steps.
    virtual int generateFlowchart(const std::string& outputPath);
    virtual int simulateDsp();
    virtual int analyseFile(const std::string& topoPath, const std::string& outputPath);

    // Settings.
    virtual void setLogCallback(LogCallback callback);
    virtual void setDspConfig(int dspCount, bool aecOnLastDsp);
    virtual void setChannelConfig(int extChannelNum, bool sharedBufferIds);
    virtual void setChannelsPerTag(int type1ChannelsPerTag, int type16ChannelsPerTag);

    virtual ~ITopo();

    // One printf-style line of at most 255 characters to the callback and "dsplog.txt".
    virtual void log(int level, int code, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // Cost model (resource_allocation.cpp).
    virtual float moduleCpuCost(int type, int tag, int16_t tx, int16_t rx, float cpu, bool multi);
    // Reachability walk that marks loop-closing inputs (loop_detection.cpp).
    virtual void detectLoops(ModuleMap& modules, IdList work);
    // Physical channel number of one interface port (dispatch.cpp). inRow and outRow are
    // the counter rows of the port's interface type.
    virtual int nextPhyChannel(int dsp, int matchDsp, int tag, PhyRow& inRow, PhyRow& outRow,
                               int type, int count, int portId);
    // The analysis driver (engine.cpp).
    virtual int analyse(TopologyDocument& doc);
    // Interface types (rx side, tx side) of a link between two DSPs (dispatch.cpp).
    virtual std::pair<int, int> linkIntTypes(int srcDsp, int dstDsp);
    // Processing order (ordering.cpp).
    virtual int resortModules(ModuleMap& modules, IdList& work, IdList& mlist);
    // interface_type of the modules, link port types (dispatch.cpp).
    virtual int assignInterfaceTypes(IdList& mlist, ModuleMap& modules);
    // Link modules where a connection crosses DSPs (dummy_modules.cpp).
    virtual int addDummyModules(ModuleMap& modules, IdList& mlist);
    // Physical I/O numbering and FPGA route table (route_table.cpp).
    virtual int buildRouteTable(ModuleMap& modules, IdList& mlist, RouteVec& routes);
    // Modules onto DSPs by CPU budget (resource_allocation.cpp).
    virtual uint16_t allocResource(ModuleMap& modules, IdList& mlist);
    // Buffers, channels, node ids, levels (dispatch.cpp).
    virtual int dispatchModules(IdList& mlist, ModuleMap& modules, std::vector<int>& buffers);
    // Empty in the base engine; the echo-reference family marks a stand-alone canceller.
    virtual void markStandaloneAec(ModuleVec& list);
    // Echo-canceller dummy modules (aec_modules.cpp).
    virtual void addAecDummies(ModuleVec& list);
    // Order and place the echo-reference chains (aec_modules.cpp).
    virtual void placeAecModules(ModuleVec& list, IdList& aecModule, IdList& mlist,
                                 ModuleMap& modules);
    // Working containers from the document (container_passes.cpp).
    virtual void collectModules(ModuleVec& list, ModuleMap& modules, IdList& startModule,
                                IdList& aecModule);
    virtual void writeBackModules(IdList& mlist, ModuleMap& modules, ModuleVec& list);

    // Clears the per-ordering state between the two orderings (container_passes.cpp).
    int resetOrdering(ModuleMap& modules, IdList& mlist);
    // Channel offsets of players (type 3) or recorders (type 18) by tag (route_table.cpp).
    uint16_t channelOffsets(ModuleMap& modules, int type, uint16_t (&table)[32]);
    // Builds "flowchart.db" (flowchart/writer.cpp).
    int writeFlowchart(const std::vector<int>& buffers, const ModuleVec& modules);
    // Replays one DSP's share of an image into the log (flowchart/check.cpp).
    int replayDsp(unsigned dsp, const uint8_t* image, unsigned length);

    // The settings above as they now stand, and the upstream table the passes fill.
    int16_t getDspCount() const { return dspCount; }
    int16_t getExtChannelNum() const { return extChannelNum; }
    uint8_t getType1ChannelsPerTag() const { return type1ChannelsPerTag; }
    uint8_t getType16ChannelsPerTag() const { return type16ChannelsPerTag; }
    bool getAecOnLastDsp() const { return aecOnLastDsp; }
    bool getSharedBufferIds() const { return sharedBufferIds; }
    UpstreamTable& upstreamTable() { return upstream; }
    // Whether writeFlowchart stored an image during this engine's life.
    bool wroteImage() const { return imageWritten_; }

  protected:
    // What both drivers analyse: the first topology with its twelve buffer counts, and the
    // working containers on the map's numbering, so the walks hash a connection's id once.
    struct WorkingSet {
        explicit WorkingSet(std::shared_ptr<jTopo> first);
        std::shared_ptr<jTopo> topo;
        ModuleVec& list;
        RouteVec& routes;
        std::vector<int>& buffers;
        ModuleMap modules;
        IdList startModule, startModuleA, aecModule, mlist;
    };
    // The working set of doc's first topology, with the upstream table on its numbering;
    // null when doc holds no topology.
    std::unique_ptr<WorkingSet> workingSet(TopologyDocument& doc);

    // While one is open, a loop detection hands the connections it resolved to the next
    // ordering, which takes them if it walks from the same start list over the same map
    // and otherwise resolves its own; and the walks resolve as `reach` says (the whole map
    // for the walks over most of a design). A driver opens one around a detection and the
    // ordering right after it, where no connection or port list changes in between.
    class ShareResolution {
      public:
        ShareResolution(ITopo& engine, ResolvedConnections::Reach reach) : engine_(engine) {
            engine_.sharing_ = true;
            engine_.reach_ = reach;
        }
        ~ShareResolution() {
            engine_.sharing_ = false;
            engine_.reach_ = ResolvedConnections::Reach::Part;
            engine_.handedOver_.reset();
        }
        ShareResolution(const ShareResolution&) = delete;
        ShareResolution& operator=(const ShareResolution&) = delete;

      private:
        ITopo& engine_;
    };
    // How the walks now resolve their connections.
    ResolvedConnections::Reach reach() const { return reach_; }
    // The connections handed over for an ordering from work over modules, or null; a
    // hand-over is taken at most once.
    std::unique_ptr<ResolvedConnections> takeResolution(const ModuleMap& modules,
                                                        const IdList& work);

    // One round of the walk in walk.h; an id the map lacks is logged.
    // ahead(n, number, stage) may ask early for what visiting the module of local number n
    // (map number `number`) reads.
    template <class Visit, class Ahead>
    void walkRound(const ResolvedConnections& links, IdList& work, Visit&& visit, Ahead&& ahead);

    LogCallback logCallback = nullptr;
    FILE* logFile = nullptr;
    int16_t dspCount = 0;
    int16_t extChannelNum = 0;
    uint8_t type1ChannelsPerTag = 4;
    uint8_t type16ChannelsPerTag = 4;
    bool aecOnLastDsp = false;
    bool sharedBufferIds = false;
    UpstreamTable upstream;

  private:
    // The analysed document and the text analyseFile wrote for it, until generateFlowchart
    // reads the file back.
    struct WrittenDocument {
        std::string path;
        std::string text;
        std::unique_ptr<TopologyDocument> document;
    };
    std::unique_ptr<WrittenDocument> written_;
    bool imageWritten_ = false;
    struct HandedOver {
        std::unique_ptr<ResolvedConnections> links;
        const IdNumbers* numbers = nullptr;
        std::vector<uint32_t> start; // the start list, in that numbering
    };
    bool sharing_ = false;
    ResolvedConnections::Reach reach_ = ResolvedConnections::Reach::Part;
    std::unique_ptr<HandedOver> handedOver_;
    // Keeps what a detection resolved from start for the next ordering, while sharing.
    void handOver(std::unique_ptr<ResolvedConnections> links, const ModuleMap& modules,
                  std::vector<uint32_t> start);
};

template <class Visit, class Ahead>
void ITopo::walkRound(const ResolvedConnections& links, IdList& work, Visit&& visit,
                      Ahead&& ahead) {
    ::walkRound(
        links, work,
        [this](const IdRef& self) { log(1, 3, "module %s unfound.\n", self.id->c_str()); }, visit,
        ahead);
}
