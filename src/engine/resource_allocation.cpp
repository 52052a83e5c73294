// SPDX-License-Identifier: MIT
// CPU resource accounting: the cost of one module (engine/cpu_cost.h), and the greedy fill of the
// DSPs in processing order up to the budget of each. Reads the processing order, the modules' types
// and sizes and the current catalogue; writes every known module's dsp_index.
#include <array>
#include <limits>

#include "engine/cpu_cost.h"
#include "engine/dsp_budget.h"
#include "engine/itopo.h"
#include "engine/saturating.h"
#include "reflect/c_locale.h"

float ITopo::moduleCpuCost(int type, int tag, int16_t tx, int16_t rx, float cpu, bool multi) {
    // The line's second value shows the matrix size that went over the limit.
    if (cpu_cost::matrixOverLimit(type, tx, rx))
        log(2, 0, "DSP module %d is upperlimit %s.\n", type,
            cLocaleFixed(static_cast<double>(static_cast<int32_t>(rx) * static_cast<int32_t>(tx)))
                .c_str());
    return cpu_cost::moduleCost(type, tag, tx, rx, cpu, multi);
}

namespace {

constexpr double kDspBudget = dsp_budget::kLoad;
constexpr int kNhsPerDsp = dsp_budget::kNhsModules;

// Load and NHS count per DSP. The fill index can run past the DSPs (a budget check or an
// NHS limit moves it on before the placement clamps it, and stand-alone echo cancellers do
// not clamp it); an index past the tables is a full DSP: its load reads as over any
// budget, nothing is stored there, and the index stops one past the tables so that it can
// never wrap round to DSP 0.
class DspFill {
  public:
    float load(unsigned dsp) const {
        return isDspTableIndex(dsp) ? load_[dsp] : std::numeric_limits<float>::infinity();
    }
    void add(unsigned dsp, float cost) {
        if (isDspTableIndex(dsp))
            load_[dsp] = boundedLoad(static_cast<double>(load_[dsp]) + static_cast<double>(cost));
    }
    int nhs(unsigned dsp) const { return isDspTableIndex(dsp) ? nhs_[dsp] : 0; }
    // Counts saturate, so a DSP far over the limit keeps reporting it.
    void countNhs(unsigned dsp) {
        if (isDspTableIndex(dsp) && nhs_[dsp] < UINT8_MAX) ++nhs_[dsp];
    }
    // true when the index moved.
    static bool advance(uint16_t& dsp) {
        if (dsp >= kDspTableSize) return false;
        ++dsp;
        return true;
    }

  private:
    std::array<float, kDspTableSize> load_{};
    std::array<uint8_t, kDspTableSize> nhs_{};
};

} // namespace

uint16_t ITopo::allocResource(ModuleMap& modules, IdList& mlist) {
    // The tables bound the DSPs a device can have; a count outside them is taken as the
    // nearest count they hold.
    const int dsps = dspCount > kDspTableSize ? kDspTableSize : dspCount;
    if (dsps <= 0) return 0;
    // Reserving the last DSP for echo cancellers needs a second one for everything else.
    const bool aecDsp = aecOnLastDsp && dsps >= 2;
    const uint16_t lastOrdinary = static_cast<uint16_t>(aecDsp ? dsps - 2 : dsps - 1);
    const uint16_t aecIndex = static_cast<uint16_t>(dsps - 1);

    DspFill fill;
    uint16_t current = 0;
    for (jModule* module : inOrder(modules, mlist)) {
        if (!module) continue;
        const ModuleEntry* entry = findModule(currentCatalogue(), module->type);
        if (!entry) continue;
        const float d =
            moduleCpuCost(module->type, module->tag_id, static_cast<int16_t>(module->tx_num),
                          static_cast<int16_t>(module->rx_num), entry->cpu_ulitity,
                          static_cast<uint8_t>(entry->multiChannel) != 0);
        bool advanced = false;
        if (static_cast<double>(fill.load(current) + d) > kDspBudget) {
            advanced = DspFill::advance(current);
        }
        const int type = module->type;
        if (type == 99) {
            if (fill.nhs(current) >= kNhsPerDsp) {
                log(2, 0, "DSP %d NHS is upperlimit %s.\n", current,
                    cLocaleFixed(static_cast<double>(fill.load(current))).c_str());
                DspFill::advance(current);
            }
        } else if (type == 100 && aecDsp && module->standalone != 0) {
            module->dsp_index = aecIndex;
            fill.add(aecIndex, d);
            continue;
        } else if ((type == 16 || type == 17 || type == 18 || type == 19 || type == 22) &&
                   extChannelNum > 0) {
            module->dsp_index = lastOrdinary;
            fill.add(lastOrdinary, d);
            if (advanced) --current;
            continue;
        }
        if (current > lastOrdinary) current = lastOrdinary;
        module->dsp_index = current;
        fill.add(current, d);
        // An NHS module counts on the DSP it lands on: counted where the limit moved it
        // away from, it would let the next DSP take one more than the limit.
        if (type == 99) fill.countNhs(current);
    }
    for (int dsp = 0; dsp < dsps; ++dsp) {
        log(2, 0, "DSP %d resource %s.\n", dsp,
            cLocaleFixed(static_cast<double>(fill.load(dsp))).c_str());
    }
    return current;
}
