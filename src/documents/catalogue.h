// SPDX-License-Identifier: MIT
// The DSP resource file (the catalogue of module types with their CPU costs and levels),
// the process-wide current catalogue the passes look types up in, and the device module
// list that the CPU estimate receives as text.
#pragma once

#include <string>
#include <unordered_map>

#include "reflect/json.h"

class ModuleEntry : public JsonReflect {
  public:
    REFLECT_FIELD(std::string, module_name, "module_name")
    REFLECT_FIELD(int, module_type, "module_type", 0)
    REFLECT_FIELD(std::string, module_create, "module_create")
    REFLECT_FIELD(float, cpu_ulitity, "cpu_ulitity", 0.0f)
    REFLECT_FIELD(int, multiChannel, "multiChannel", 0)
    REFLECT_FIELD(int, level_num, "level_num", 0)
};

class ExportModules : public JsonReflect {
  public:
    REFLECT_FIELD(std::string, project_filename, "project_filename")
    REFLECT_FIELD(std::string, topo_filename, "topo_filename")
    REFLECT_FIELD(std::string, fpga_filename, "fpga_filename")
    REFLECT_FIELD(std::string, dsp_filename, "dsp_filename")
    REFLECT_FIELD(std::string, default_preset_filename, "default_preset_filename")
    REFLECT_FIELD(std::string, topo_output_binany_filename, "topo_output_binany_filename")
    REFLECT_FIELD(std::string, preset_output_binary_filename, "preset_output_binary_filename")
    REFLECT_FIELD(JsonReflectList<ModuleEntry>, modules, "modules")

    // Number of characters read from the file; 0 when it is missing, unreadable or empty.
    int loadCatalogue(const std::string& path);

    // First entry of that type code in file order, built into an index on first use; the
    // index is rebuilt whenever the entry list has changed length.
    const ModuleEntry* find(int type) const;

  private:
    mutable std::unordered_map<int, const ModuleEntry*> index_;
    mutable size_t indexedCount_ = static_cast<size_t>(-1);
};

class jModuleAttr : public JsonReflect {
  public:
    REFLECT_FIELD(int, ModuleType, "ModuleType", 0)
    REFLECT_FIELD(int, tag_id, "tag_id", 0)
    REFLECT_FIELD(int, Tx, "Tx", 0)
    REFLECT_FIELD(int, Rx, "Rx", 0)
};

class jModuleList : public JsonReflect {
  public:
    REFLECT_FIELD(int, DeviceType, "DeviceType", 0)
    REFLECT_FIELD(int, DspCount, "DspCount", 0)
    REFLECT_FIELD(JsonReflectList<jModuleAttr>, ModuleList, "ModuleList")
};

const ModuleEntry* findModule(const ExportModules* catalogue, int type);
void setCurrentCatalogue(const ExportModules* catalogue);
const ExportModules* currentCatalogue();
