// The two exported entry points and the device table that maps a product type (and for
// some types the subtype) to an engine class and its settings.
#include <clocale>
#include <locale.h>
#include <memory>
#include <mutex>

#include "api/device_table.h"
#include "corvel.h"
#include "documents/catalogue.h"
#include "engine/itopo.h"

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

// Every "%f" rendering and number reading of a call works as in the C locale, for this
// thread only: the host's locale stays as it is for its other threads.
class CLocaleScope {
  public:
    CLocaleScope() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
        if (c_) previous_ = uselocale(c_);
    }
    ~CLocaleScope() {
        if (c_) {
            uselocale(previous_);
            freelocale(c_);
        }
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

  private:
    locale_t c_;
    locale_t previous_ = static_cast<locale_t>(0);
};

// Divisor and type-100 rule of the CPU estimate, by device type.
struct EstimateRule {
    int divisor;
    bool countsType100;
};

EstimateRule estimateRule(int deviceType) {
    switch (deviceType) {
    case 14:
    case 19:
    case 21:
    case 22:
    case 26:
        return {2, false};
    case 20:
    case 27:
    case 50:
    case 52:
    case 53:
        return {1, false};
    case 23:
        return {3, false};
    case 24:
        return {3, true};
    case 51:
    case 54:
        return {1, true};
    default:
        return {2, false};
    }
}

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

int runPipeline(int productType, int subType, LogCallback logCallback, const char* topoPath,
                const char* resourcePath, const char* outputPath) {
    ExportModules catalogue;
    const DeviceRow* row = findDevice(productType, subType);
    if (!row) {
        if (logCallback) logCallback(1, 1, "device type error.");
        return -1;
    }
    std::unique_ptr<ITopo> engine = createEngine(row->engine);
    engine->log(2, 0, "product type %d subtype %d.\n", productType, subType);
    engine->log(2, 0, "DLL Build Date:%s,Time %s.\n", CORVEL_BUILD_DATE, CORVEL_BUILD_TIME);
    engine->setLogCallback(logCallback);
    engine->setDspConfig(row->dspCount, row->aecOnLastDsp);
    engine->setChannelConfig(row->extChannelNum, false);
    engine->setChannelsPerTag(row->type1ChannelsPerTag, row->type16ChannelsPerTag);
    if (!resourcePath || catalogue.loadCatalogue(resourcePath) == 0) {
        engine->log(1, 10, "dsp resource file unfound.");
        return -1;
    }
    if (!topoPath || !outputPath) {
        engine->log(1, 5, "open file %s fail.\n", "(null)");
        return -1;
    }
    CurrentCatalogueScope current(&catalogue);
    engine->analyseFile(topoPath, outputPath);
    engine->generateFlowchart(outputPath);
    engine->log(2, 0, "Simulate the behavior of DSP.\n");
    engine->simulateDsp();
    engine.reset();
    return 0;
}

float estimateLoad(const char* moduleListText, const char* resourcePath) {
    if (!moduleListText || !resourcePath) return 0.0f;
    jModuleList list;
    ITopo engine;
    ExportModules catalogue;
    if (catalogue.loadCatalogue(resourcePath) == 0) return 0.0f;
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
        sum += cost;
    }
    return static_cast<float>(static_cast<double>(sum) / 0.82 / rule.divisor);
}

} // namespace

// No exception may reach the host: one that escapes the pipeline (memory exhausted by a
// huge design) fails the call instead.
extern "C" CORVEL_API int CORVEL_CDECL corvel(int productType, int subType, LogCallback logCallback,
                                              const char* topoPath, const char* resourcePath,
                                              const char* outputPath) {
    CallScope call;
    if (call.reentered()) return -1;
    CLocaleScope cLocale;
    try {
        return runPipeline(productType, subType, logCallback, topoPath, resourcePath, outputPath);
    } catch (...) {
        if (logCallback) logCallback(1, 0, "analysis aborted: out of memory.\n");
        return -1;
    }
}

extern "C" CORVEL_API float CORVEL_CDECL topo_cal_cpu(const char* moduleListText,
                                                      const char* resourcePath) {
    CallScope call;
    if (call.reentered()) return 0.0f;
    CLocaleScope cLocale;
    try {
        return estimateLoad(moduleListText, resourcePath);
    } catch (...) {
        return 0.0f;
    }
}
