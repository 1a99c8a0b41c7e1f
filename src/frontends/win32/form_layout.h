// The main window's form description for the Win32 window: every control with its parent,
// position, size, tab order and design text, in the units of the Qt form (pixels at 96 dots per
// inch). A test holds it equal to res/mainform.ui, so the two windows cannot drift apart.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "mainform_view.h"

namespace form {

enum class Kind { GroupBox, Edit, Button, Label, Bevel };

struct Control {
  std::string_view name;  // the control's name in the form description
  Kind kind;
  std::string_view parent;  // "" for the window itself
  int left, top, width, height;
  int tabOrder;           // within the parent; -1 for controls the Tab key does not visit
  std::string_view text;  // UTF-8 design text or caption; "\n" separates lines
  bool anchorRight;       // keeps its distance to the parent's right edge
  // The view's name for it, when the form logic addresses it.
  std::optional<FormControl> role;
};

inline constexpr std::string_view kCaption = "Конвертер БД";
inline constexpr int kClientWidth = 466;
inline constexpr int kClientHeight = 348;
inline constexpr std::string_view kFontFace = "Tahoma";
inline constexpr int kFontPoints = 8;
// Character height in pixels at 96 dots per inch: 8 points.
inline constexpr int kFontPixels = 11;

// Grey of InfoLabel's text.
inline constexpr int kInfoGrey = 128;
// The bevel draws only its top line: two etched pixel rows.
inline constexpr int kBevelLineHeight = 2;

inline constexpr std::array kControls = {
    Control{"SrcGroupBox", Kind::GroupBox, "", 8, 8, 448, 81, 1, " источник (*.xls) ", true, {}},
    Control{"SrcEdit", Kind::Edit, "SrcGroupBox", 8, 16, 432, 21, 0, "SrcEdit", true,
            FormControl::SrcEdit},
    Control{"SelectSrcBtn", Kind::Button, "SrcGroupBox", 8, 47, 169, 25, 1, "выбрать...", false,
            FormControl::SelectSrcBtn},
    Control{"GroupBox1",
            Kind::GroupBox,
            "",
            8,
            96,
            448,
            81,
            2,
            " формируемая таблица (*.dbf) ",
            true,
            {}},
    Control{"SelectDstBtn", Kind::Button, "GroupBox1", 8, 47, 169, 25, 0, "выбрать...", false,
            FormControl::SelectDstBtn},
    Control{"DstEdit", Kind::Edit, "GroupBox1", 8, 16, 432, 21, 1, "DstEdit", true,
            FormControl::DstEdit},
    Control{"ConvertBtn", Kind::Button, "", 16, 192, 169, 49, 0, "преобразовать", false,
            FormControl::ConvertBtn},
    Control{"StatusLbl", Kind::Label, "", 200, 192, 44, 13, -1, "StatusLbl", false,
            FormControl::StatusLbl},
    Control{"DetailsBtn", Kind::Button, "", 381, 205, 75, 17, 3, "подробнее...", false,
            FormControl::DetailsBtn},
    Control{"Bevel1", Kind::Bevel, "", 8, 256, 449, 9, -1, "", false, {}},
    Control{"InfoLabel",
            Kind::Label,
            "",
            16,
            264,
            433,
            65,
            -1,
            "Программа преобразования базы данных из формата Microsoft Excel (заданной "
            "структуры) в таблицу формата dBase IV (заданной структуры) для ПО \"Веларон\"\n"
            "© 2026 Разработчики «Конвертер БД»",
            false,
            {}},
};

// The control of that name; nullptr when there is none.
const Control* Find(std::string_view name);

// The order in which the Tab key visits the controls: the window's children by their tab
// order, a group box standing for its own children in theirs.
std::vector<const Control*> TabSequence();

// Position in the window's client area: a child's position within its group box plus the
// group box's own.
struct Point {
  int x, y;
};
Point ClientPosition(const Control& control);

}  // namespace form
