// Solid-coloured override-redirect windows on the X desktop (no window
// manager moves or frames them), shown on top; destroyed with the object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/pixels.h"

namespace vexlo::test {

class ColourWindows {
 public:
  ColourWindows();
  ~ColourWindows();
  ColourWindows(const ColourWindows&) = delete;
  ColourWindows& operator=(const ColourWindows&) = delete;

  // False when the X display could not be opened.
  bool open() const;
  // A window at x,y (desktop pixels) of the colour's red, green and blue.
  void add(int x, int y, unsigned width, unsigned height, Px colour);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vexlo::test
