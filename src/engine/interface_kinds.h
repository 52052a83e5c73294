// SPDX-License-Identifier: MIT
// Module types that are interfaces or links, and the physical interface kinds a port can use
// (its int_type): the rules the dispatch pass, the route tables, the image check and the
// command-line tool all read.
#pragma once

namespace interface_kinds {

// Input interfaces (1-7) take signals into the device, output interfaces (16-22) send them
// out; links (6 and 21) carry a signal from one processor to another.
constexpr bool isInputInterface(int type) {
    return type >= 1 && type <= 7;
}
constexpr bool isOutputInterface(int type) {
    return type >= 16 && type <= 22;
}
constexpr bool isLink(int type) {
    return type == 6 || type == 21;
}

constexpr int kKindCount = 3;
constexpr const char* kKindNames[kKindCount] = {"TDM", "LP0", "LP1"};

constexpr bool isKind(int intType) {
    return intType >= 0 && intType < kKindCount;
}

} // namespace interface_kinds
