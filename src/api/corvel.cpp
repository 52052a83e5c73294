// SPDX-License-Identifier: MIT
// The two exported entry points and the device table that maps a product type (and for
// some types the subtype) to an engine class and its settings.
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include "api/device_table.h"
#include "corvel.h"
#include "documents/catalogue.h"
#include "engine/file_system.h"
#include "engine/itopo.h"
#include "engine/saturating.h"
#include "reflect/json.h"
#include "reflect/c_locale.h"

namespace {

// Calls share the current catalogue and the files in the working directory, so they run
// one at a time.
std::mutex& callLock() {
    static std::mutex lock;
    return lock;
}

// A call made from inside a log callback of a running call would wait for itself forever;
// it is refused instead.
thread_local bool callRunning = false;

class CallScope {
  public:
    CallScope() : reentered_(callRunning) {
        if (!reentered_) {
            lock_ = std::unique_lock<std::mutex>(callLock());
            callRunning = true;
        }
    }
    ~CallScope() {
        if (!reentered_) callRunning = false;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    bool reentered() const { return reentered_; }

  private:
    bool reentered_;
    std::unique_lock<std::mutex> lock_;
};

// The current catalogue refers to a catalogue of this call only; it is cleared on every way
// out of the call.
struct CurrentCatalogueScope {
    explicit CurrentCatalogueScope(const ExportModules* catalogue) {
        setCurrentCatalogue(catalogue);
    }
    ~CurrentCatalogueScope() { setCurrentCatalogue(nullptr); }
    CurrentCatalogueScope(const CurrentCatalogueScope&) = delete;
    CurrentCatalogueScope& operator=(const CurrentCatalogueScope&) = delete;
};

// Processes sharing a working directory take turns on its fixed files, as threads do.
constexpr const char* kLockFileName = "corvel.lock";

// A catalogue cost that is no finite number >= 0 would make loads NaN, infinite or
// negative; it counts as 0, with one line per entry.
void zeroInvalidCosts(ExportModules& catalogue, ITopo& engine) {
    for (const auto& entry : catalogue.modules.vec) {
        if (!entry) continue;
        const float cost = entry->cpu_ulitity;
        if (std::isfinite(cost) && cost >= 0.0f) continue;
        engine.log(0, 0, "module type %d cpu_ulitity %s is not a finite number >= 0, taken as 0.\n",
                   entry->module_type, formatFixed(static_cast<double>(cost)).c_str());
        entry->cpu_ulitity = 0.0f;
    }
}

// The line an exception that ended the call leaves in the log; it is formed without
// allocating, as memory may be what ran out.
void abortLine(const std::exception_ptr& error, char (&line)[256]) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        std::snprintf(line, sizeof line, "analysis aborted: out of memory.\n");
    } catch (const std::length_error&) {
        std::snprintf(line, sizeof line, "analysis aborted: out of memory.\n");
    } catch (const std::exception& e) {
        std::snprintf(line, sizeof line, "analysis aborted: %s.\n", e.what());
    } catch (...) {
        std::snprintf(line, sizeof line, "analysis aborted: unknown exception.\n");
    }
}

int runSteps(ITopo& engine, int productType, int subType, LogCallback logCallback,
             const DeviceRow& row, const char* topoPath, const char* resourcePath,
             const char* outputPath) {
    ExportModules catalogue;
    engine.log(2, 0, "product type %d subtype %d.\n", productType, subType);
    engine.log(2, 0, "DLL Build Date:%s,Time %s.\n", CORVEL_BUILD_DATE, CORVEL_BUILD_TIME);
    engine.setLogCallback(logCallback);
    engine.setDspConfig(row.dspCount, row.aecOnLastDsp);
    engine.setChannelConfig(row.extChannelNum, false);
    engine.setChannelsPerTag(row.type1ChannelsPerTag, row.type16ChannelsPerTag);
    if (!resourcePath || catalogue.loadCatalogue(resourcePath) == 0) {
        engine.log(1, 10, "dsp resource file unfound.");
        return -1;
    }
    if (!topoPath || !outputPath) {
        engine.log(1, 5, "open file %s fail.\n", "(null)");
        return -1;
    }
    zeroInvalidCosts(catalogue, engine);
    CurrentCatalogueScope current(&catalogue);
    engine.analyseFile(topoPath, outputPath);
    engine.generateFlowchart(outputPath);
    engine.log(2, 0, "Simulate the behavior of DSP.\n");
    // An image left by an earlier call is not this call's result.
    if (engine.wroteImage()) {
        engine.simulateDsp();
    } else {
        engine.log(1, 5, "no flowchart written by this call, DSP replay skipped.\n");
    }
    return 0;
}

int runPipeline(int productType, int subType, LogCallback logCallback, const char* topoPath,
                const char* resourcePath, const char* outputPath) {
    const DeviceRow* row = findDevice(productType, subType);
    if (!row) {
        if (logCallback) logCallback(1, 1, "device type error.");
        return -1;
    }
    // Taken before the engine empties the log, held until the call ends.
    file_system::DirectoryLock lock(kLockFileName);
    std::unique_ptr<ITopo> engine = createEngine(row->engine);
    try {
        return runSteps(*engine, productType, subType, logCallback, *row, topoPath, resourcePath,
                        outputPath);
    } catch (...) {
        char line[256];
        abortLine(std::current_exception(), line);
        engine->setLogCallback(logCallback);
        engine->log(1, 0, "%s", line);
        return -1;
    }
}

float estimateLoad(const char* moduleListText, const char* resourcePath) {
    if (!moduleListText || !resourcePath) return 0.0f;
    jModuleList list;
    file_system::DirectoryLock lock(kLockFileName);
    ITopo engine;
    ExportModules catalogue;
    if (catalogue.loadCatalogue(resourcePath) == 0) return 0.0f;
    zeroInvalidCosts(catalogue, engine);
    CurrentCatalogueScope current(&catalogue);
    list.fromJson(moduleListText);
    const EstimateRule rule = estimateRule(list.DeviceType);
    float sum = 0.0f;
    for (const auto& entry : list.ModuleList.vec) {
        const ModuleEntry* type = findModule(&catalogue, entry->ModuleType);
        float cost = 0.0f;
        if (type) {
            cost = engine.moduleCpuCost(entry->ModuleType, entry->tag_id,
                                        static_cast<int16_t>(entry->Tx),
                                        static_cast<int16_t>(entry->Rx), type->cpu_ulitity,
                                        (type->multiChannel & 0xff) != 0);
        }
        if (entry->ModuleType == 100 && !rule.countsType100) continue;
        sum = boundedLoad(static_cast<double>(sum) + static_cast<double>(cost));
    }
    return boundedLoad(static_cast<double>(sum) / 0.82 / rule.divisor);
}

} // namespace

// No exception may reach the host: one that escapes the pipeline (memory exhausted by a
// huge design) fails the call instead; once the engine exists the pipeline logs it.
extern "C" CORVEL_API int CORVEL_CDECL corvel(int productType, int subType, LogCallback logCallback,
                                              const char* topoPath, const char* resourcePath,
                                              const char* outputPath) {
    CallScope call;
    if (call.reentered()) return -1;
    CLocaleScope cLocale;
    json_detail::clearAllocationFailure();
    try {
        return runPipeline(productType, subType, logCallback, topoPath, resourcePath, outputPath);
    } catch (...) {
        // Before the engine exists there is no log file: the callback alone hears of it.
        char line[256];
        abortLine(std::current_exception(), line);
        if (logCallback) logCallback(1, 0, line);
        return -1;
    }
}

extern "C" CORVEL_API float CORVEL_CDECL topo_cal_cpu(const char* moduleListText,
                                                      const char* resourcePath) {
    CallScope call;
    if (call.reentered()) return 0.0f;
    CLocaleScope cLocale;
    json_detail::clearAllocationFailure();
    try {
        return estimateLoad(moduleListText, resourcePath);
    } catch (...) {
        return 0.0f;
    }
}
