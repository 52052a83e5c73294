// SPDX-License-Identifier: MIT
// What one DSP can take: the resource pass fills a DSP up to this load and this many NHS
// modules (type 99), and the command-line tool checks the result against the same figures.
#pragma once

namespace dsp_budget {

constexpr double kLoad = 82.0;
constexpr int kNhsModules = 64;

} // namespace dsp_budget
