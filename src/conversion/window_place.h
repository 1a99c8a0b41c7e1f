// Where the window goes when it is shown: centred in the work area, and, while other instances
// of the program show theirs, cascaded from there, so that a second window does not hide the
// first exactly. Each front end numbers its running instances (a place each holds until it
// ends); the position is worked out here, once for both.
#pragma once

struct ScreenRect {
  int left, top, width, height;
};

struct ScreenPoint {
  int x, y;
};

// The highest place number that gets a position of its own; higher ones share the last.
inline constexpr int kMaxWindowPlace = 63;

// The top left corner of a window of size `width` x `height` that holds place `place` (0 for the
// first instance): centred in `area` for place 0, and each further place `step` pixels down and
// to the right of the one before; where that would leave the area, the cascade starts again at
// the area's top left corner.
ScreenPoint CascadedPosition(int place, int width, int height, const ScreenRect& area, int step);
