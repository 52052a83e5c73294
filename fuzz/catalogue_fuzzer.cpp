// Catalogue text through the loader, then through both entry points with a fixed topology
// and module list: the first byte picks the device, the rest is the DSP resource file.
#include <cstdint>
#include <cstdio>

#include "documents/catalogue.h"
#include "fuzz_support.h"

using namespace fuzz_support;

namespace {

// Interfaces, a chain across the CPU budget, a loop, an echo reference chain and a player
// and recorder, so every catalogue field reaches a pass.
constexpr const char* kTopology =
    R"({"contents":{"version":2,"list_topo":[{"id":"t","buffer_num":[1,2],"list_module":[)"
    R"({"id":"in","type":1,"tag_id":0,"rx_num":0,"tx_num":2,"list_port_tx":[)"
    R"({"id":0,"list_next_port":[{"id":0,"m_id":"mix"}]},{"id":1,"list_next_port":[{"id":1,"m_id":"mix"}]}]},)"
    R"({"id":"mix","type":30,"rx_num":3,"tx_num":2,"list_port_rx":[{"id":0},{"id":1},{"id":2}],)"
    R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"big"}]},)"
    R"({"id":1,"list_next_port":[{"id":0,"m_id":"mat"}]}]},)"
    R"({"id":"big","type":31,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
    R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"out"},{"id":2,"m_id":"mix"}]}]},)"
    R"({"id":"mat","type":36,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
    R"("list_port_tx":[{"id":0,"list_next_port":[{"id":1,"m_id":"out"}]}]},)"
    R"({"id":"out","type":16,"tag_id":1,"rx_num":2,"tx_num":0,"list_port_rx":[{"id":0},{"id":1}]},)"
    R"({"id":"ref","type":5,"rx_num":0,"tx_num":1,"list_port_tx":[{"id":0,"list_next_port":[{"id":1,"m_id":"aec"}]}]},)"
    R"({"id":"mic","type":2,"rx_num":0,"tx_num":1,"list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"aec"}]}]},)"
    R"({"id":"aec","type":100,"tag_id":250,"rx_num":2,"tx_num":1,"list_port_rx":[{"id":0},{"id":1}],)"
    R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"rec"}]}]},)"
    R"({"id":"rm","type":20,"match_module_id":"aec","rx_num":0,"tx_num":0},)"
    R"({"id":"play","type":3,"tag_id":1,"rx_num":0,"tx_num":1,"list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"rec"}]}]},)"
    R"({"id":"rec","type":18,"tag_id":2,"rx_num":1,"tx_num":0,"list_port_rx":[{"id":0}]}],)"
    R"("list_route":[{"source":1,"dest":2}]}]}})";

constexpr const char* kModuleList =
    R"({"DeviceType":24,"DspCount":3,"ModuleList":[{"ModuleType":1,"Tx":2},)"
    R"({"ModuleType":30,"Rx":3,"Tx":2},{"ModuleType":36,"Rx":64,"Tx":65},)"
    R"({"ModuleType":100,"tag_id":250,"Tx":1,"Rx":2},{"ModuleType":99,"tag_id":3}]})";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enterPrivateDirectory();
    writeFile("topology.json", kTopology);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Device& device = deviceFor(data[0]);
    writeFile("catalogue.json", data + 1, size - 1);

    ExportModules catalogue;
    const int loaded = catalogue.loadCatalogue("catalogue.json");
    if (loaded < 0 || (loaded == 0) != (size == 1)) __builtin_trap();
    for (const auto& entry : catalogue.modules.vec)
        if (findModule(&catalogue, entry->module_type) == nullptr) __builtin_trap();

    std::remove("analysed.json");
    std::remove("flowchart.db");
    const int result = corvel(device.productType, device.subType, checkedCallback, "topology.json",
                              "catalogue.json", "analysed.json");
    // Only a catalogue that failed to load may end the pipeline early.
    if (result != (loaded == 0 ? -1 : 0)) __builtin_trap();
    topo_cal_cpu(kModuleList, "catalogue.json");
    return 0;
}
