// Icon outlines are written as SVG path data in a 24 x 24 box; this reads them into painter
// paths so that the window can stroke them at any size.
#pragma once

#include <QPainterPath>
#include <string_view>

namespace kova::ui {

// Reads path data with the commands M, L, H, V, C, S, A and Z in absolute (upper case) and
// relative (lower case) form; numbers may be separated by blanks or commas, and a command letter
// may be followed by several argument groups. Arcs become cubic curves. Throws FormatException
// with the offending position on anything else.
QPainterPath ReadPathData(std::string_view data);

}  // namespace kova::ui
