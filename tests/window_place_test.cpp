// Where the window goes: centred for the first instance, cascaded for the others, back to the
// work area's corner where a step would leave it.
#include "window_place.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowPlace, CascadesFromTheCentreAndStartsAgainAtTheCorner) {
  // A 466 x 376 window in a 1024 x 738 work area that starts at (0, 30).
  const ScreenRect area{0, 30, 1024, 738};
  struct Case {
    int place;
    ScreenPoint at;
  };
  const Case cases[] = {
      {0, {279, 211}}, {1, {305, 237}}, {6, {435, 367}},   // the last that fits: 367 + 376 <= 768
      {7, {0, 30}},    {8, {26, 56}},   {-1, {279, 211}},  // no place of its own: centred
  };
  for (const Case& c : cases) {
    const ScreenPoint at = CascadedPosition(c.place, 466, 376, area, 26);
    EXPECT_EQ(at.x, c.at.x) << c.place;
    EXPECT_EQ(at.y, c.at.y) << c.place;
  }
}

}  // namespace
