// SPDX-License-Identifier: MIT
#include "devices.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <string>

#include "api/device_rows.h"
#include "engine/dsp_budget.h"

namespace tool {

namespace {

// "any", "0", "not 1", ...
std::string subtypeText(const DeviceRow& d) {
    // A NotEquals row with subType 1 gives "not 1". The table and the JSON document both take
    // their subtype text from here.
    switch (d.match) {
    case SubtypeMatch::Any:
        return "any";
    case SubtypeMatch::Equals:
        return std::to_string(d.subType);
    case SubtypeMatch::NotEquals:
        return "not " + std::to_string(d.subType);
    }
    // Reached only by a match value outside the three cases above.
    return "?";
}

} // namespace

// Both forms walk deviceRows() and take their cells from the same fields and helpers, so a new
// column has to be added to each of them. The exit status is 0 either way.
int printDevices(bool json) {
    if (json) {
        cJSON* doc = cJSON_CreateObject();
        cJSON_AddStringToObject(doc, "command", "devices");
        // The new object is attached to doc at once, so deleting doc frees it too.
        cJSON* budget = cJSON_AddObjectToObject(doc, "budget");
        cJSON_AddNumberToObject(budget, "load", dsp_budget::kLoad);
        cJSON_AddNumberToObject(budget, "nhs_modules", dsp_budget::kNhsModules);
        cJSON* rows = cJSON_AddArrayToObject(doc, "devices");
        for (const DeviceRow& d : deviceRows()) {
            cJSON* r = cJSON_CreateObject();
            cJSON_AddNumberToObject(r, "product", d.productType);
            // cJSON copies the string, so the temporary may end with this statement.
            cJSON_AddStringToObject(r, "subtype", subtypeText(d).c_str());
            // Gives a plain number beside the text member, which can read "any" or "not 1".
            cJSON_AddNumberToObject(r, "example_subtype", subtypeServedBy(d));
            cJSON_AddStringToObject(r, "engine", engineName(d.engine));
            cJSON_AddNumberToObject(r, "dsps", d.dspCount);
            cJSON_AddBoolToObject(r, "aec_on_last_dsp", d.aecOnLastDsp);
            cJSON_AddNumberToObject(r, "ext_channels", d.extChannelNum);
            cJSON_AddNumberToObject(r, "input_channels_per_tag", d.type1ChannelsPerTag);
            cJSON_AddNumberToObject(r, "output_channels_per_tag", d.type16ChannelsPerTag);
            // Hands r over to rows; it must not be deleted separately.
            cJSON_AddItemToArray(rows, r);
        }
        // The printed text is an allocation of its own, so it is freed apart from doc.
        char* text = cJSON_Print(doc);
        std::printf("%s\n", text);
        cJSON_free(text);
        cJSON_Delete(doc);
        return 0;
    }
    // The widths here must match those of the row format below, or the columns drift apart.
    std::printf("%-8s %-8s %-20s %4s  %-15s %12s  %s\n", "product", "subtype", "engine", "DSPs",
                "AEC on last DSP", "ext channels", "channels per tag (in/out)");
    for (const DeviceRow& d : deviceRows()) {
        std::printf("%-8d %-8s %-20s %4d  %-15s %12d  %d/%d\n", d.productType,
                    subtypeText(d).c_str(), engineName(d.engine), d.dspCount,
                    d.aecOnLastDsp ? "yes" : "no", d.extChannelNum, d.type1ChannelsPerTag,
                    d.type16ChannelsPerTag);
    }
    std::printf("\nEach DSP takes a load of %.1f and %d NHS modules.\n", dsp_budget::kLoad,
                dsp_budget::kNhsModules);
    return 0;
}

} // namespace tool
