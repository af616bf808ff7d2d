#pragma once

namespace RIR {

constexpr double REAL_TOL = 1e-15;            // zero tolerance of double lengths and denominators
constexpr double PLATFORMPRECISION = 1e-10;   // zero tolerance of single-precision vectors
constexpr double ANGLEPRECISION = 1e-6;       // snapping step of the trigonometric helpers
constexpr double REAL_LARGE = 1.7e308;        // seed of minimum searches
constexpr int INT_LARGE = 2147483647;
constexpr double RIR_PI = 3.141592653589793;
// Stored as this literal on purpose: one ulp above the double nearest pi/180.
constexpr double ONE_RADIAN = 0.0174532925199433;

}  // namespace RIR
