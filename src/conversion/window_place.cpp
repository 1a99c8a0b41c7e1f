#include "window_place.h"

#include <algorithm>

ScreenPoint CascadedPosition(int place, int width, int height, const ScreenRect& area, int step) {
  ScreenPoint at{area.left + (area.width - width) / 2, area.top + (area.height - height) / 2};
  for (int i = 0; i < std::clamp(place, 0, kMaxWindowPlace); ++i) {
    at = {at.x + step, at.y + step};
    if (at.x + width > area.left + area.width || at.y + height > area.top + area.height)
      at = {area.left, area.top};
  }
  return at;
}
