// Three-DSP device behind one FPGA (product type 23): its own route table.
#pragma once

#include "engine/itopo.h"
#include "engine/route_table.h"

class ITopo_Larch : public ITopo {
  public:
    ~ITopo_Larch() override = default;
    int buildRouteTable(ModuleMap& modules, IdList& mlist, RouteVec& routes) override;
};

namespace fpga_routes {

// Routes of an output module (types 16 to 20) on the three-DSP numbering plan: one per input
// port with a buffer, dest the FPGA output of the port, source the DSP channel dspOut(port)
// gives. Types 16 and 20 clear their tag's bit pair in the 0x5A05 and 0x5A06 values; a
// recorder without an offset and a type-19 module below tag 8 make no route.
template <class DspOut>
void appendOutputModuleRoutes(const jModule& m, const uint16_t (&offRecorder)[32], int recorderTags,
                              uint16_t& reg05, uint16_t& reg06, std::vector<RoutePair>& routeTbl,
                              DspOut&& dspOut) {
    const long long t = m.tag_id;
    if (m.type == 18 && (t < 0 || t >= recorderTags)) return;
    if (m.type == 19 && t < 8) return;
    for (const auto& p : m.list_port_rx.vec) {
        if (p->bid == 0) continue;
        long long dest = 0;
        switch (m.type) {
        case 16:
            reg05 &= static_cast<uint16_t>(~tagPairBits(t));
            dest = 4 * t + p->id;
            break;
        case 17:
            dest = 100 + t * m.rx_num + p->id;
            break;
        case 18:
            dest = 68LL + offRecorder[t] + p->id;
            break;
        case 19:
            dest = 64 + (t - 8) * m.rx_num + p->id;
            break;
        default:
            reg06 &= static_cast<uint16_t>(~tagPairBits(t));
            dest = 32 + 4 * t + p->id;
            break;
        }
        routeTbl.emplace_back(channel(dest), dspOut(*p));
    }
}

} // namespace fpga_routes
