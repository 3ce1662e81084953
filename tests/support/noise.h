// A small random generator for test pictures and data, the same in every run.
#pragma once

#include <cstdint>

namespace vexlo::test {

struct Noise {
  uint32_t seed;
  uint8_t next() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<uint8_t>(seed >> 24);
  }
};

}  // namespace vexlo::test
