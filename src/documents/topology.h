// SPDX-License-Identifier: MIT
// The topology file: the tool's signal flow of modules with numbered ports and the
// connections between them, read before the analysis and written back after it. Each class
// is nothing but its registered fields; the order of declaration is the order of the keys.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "reflect/json.h"

// One connection, stored at its source output: the destination module and the position of
// the destination input in that module's list_port_rx.
class jNextPorts : public JsonReflect {
  public:
    REFLECT_FIELD(int, id, "id", 0)
    REFLECT_FIELD(std::string, m_id, "m_id")
};

class jInPort : public JsonReflect {
  public:
    REFLECT_FIELD(int, id, "id", 0)
    REFLECT_FIELD(int, loop_checked, "loop_checked", 0)
    REFLECT_FIELD(int, bid, "bid", 0)
    REFLECT_FIELD(int, phy_id, "phy_id", 0)
    REFLECT_FIELD(int, int_type, "int_type", 0)
    REFLECT_FIELD(int, match_dsp_index, "match_dsp_index", 0)
};

class jOutPort : public JsonReflect {
  public:
    REFLECT_FIELD(int, id, "id", 0)
    REFLECT_FIELD(int, bid, "bid", 0)
    REFLECT_FIELD(int, phy_id, "phy_id", 0)
    REFLECT_FIELD(int, int_type, "int_type", 0)
    REFLECT_FIELD(int, match_dsp_index, "match_dsp_index", 0)
    REFLECT_FIELD(JsonReflectList<jNextPorts>, list_next_port, "list_next_port")
};

class jModule : public JsonReflect {
  public:
    REFLECT_FIELD(std::string, id, "id")
    REFLECT_FIELD(std::string, token, "token")
    REFLECT_FIELD(std::string, match_module_id, "match_module_id")
    REFLECT_FIELD(int, standalone, "standalone", 0)
    REFLECT_FIELD(int, nid, "nid", 0)
    REFLECT_FIELD(int, level_num, "level_num", 0)
    REFLECT_FIELD(int, type, "type", 0)
    REFLECT_FIELD(int, tag_id, "tag_id", 0)
    REFLECT_FIELD(int, interface_type, "interface_type", 0)
    REFLECT_FIELD(int, rx_num, "rx_num", 0)
    REFLECT_FIELD(int, tx_num, "tx_num", 0)
    REFLECT_FIELD(int, dsp_index, "dsp_index", 0)
    REFLECT_FIELD(JsonReflectList<jInPort>, list_port_rx, "list_port_rx")
    REFLECT_FIELD(JsonReflectList<jOutPort>, list_port_tx, "list_port_tx")
};

// One FPGA route (dest = FPGA output, source = FPGA input), or a register entry whose dest
// is the register number and whose source is the 16-bit value, widened with its sign.
class jRoutes : public JsonReflect {
  public:
    REFLECT_FIELD(int, source, "source", 0)
    REFLECT_FIELD(int, dest, "dest", 0)
};

class jTopo : public JsonReflect {
  public:
    REFLECT_FIELD(std::string, id, "id")
    REFLECT_FIELD(JsonReflectList<int>, buffer_num, "buffer_num")
    REFLECT_FIELD(JsonReflectList<jModule>, list_module, "list_module")
    REFLECT_FIELD(JsonReflectList<jRoutes>, list_route, "list_route")
};

class jTopos : public JsonReflect {
  public:
    REFLECT_FIELD(std::string, ipaddr, "ipaddr")
    REFLECT_FIELD(int, version, "version", 0)
    REFLECT_FIELD(JsonReflectList<jTopo>, list_topo, "list_topo")
};

using ModulePtr = std::shared_ptr<jModule>;
using ModuleVec = std::vector<ModulePtr>;
using RouteVec = std::vector<std::shared_ptr<jRoutes>>;
using TopologyDocument = jIOT<jTopos>;
