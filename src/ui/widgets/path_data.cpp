/*
 * Reads SVG path data into a QPainterPath. Reader is a cursor over the text: each token read skips
 * separators first, advances pos_, and throws FormatException carrying the position on any
 * mismatch. ReadPathData loops over command letters and repeats each command's argument group
 * while another number follows. It tracks the current point, the subpath start and the last cubic
 * control point. ArcTo turns an endpoint-form arc into centre form and appends it as cubic curves.
 */
#include "ui/widgets/path_data.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

#include "base/errors.h"

namespace kova::ui {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  // Commas count the same as blanks, so "1,,2" reads as two numbers.
  void SkipSeparators() {
    while (pos_ < data_.size() &&
           (data_[pos_] == ' ' || data_[pos_] == ',' || data_[pos_] == '\t' ||
            data_[pos_] == '\n' || data_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool AtEnd() {
    SkipSeparators();
    return pos_ >= data_.size();
  }
  bool AtNumber() {
    SkipSeparators();
    if (pos_ >= data_.size()) return false;
    char c = data_[pos_];
    // Only the first character is inspected; from_chars then decides how far the number reaches.
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
  }
  char Command() {
    SkipSeparators();
    // Callers reach this only after AtEnd() returned false, so pos_ is in range. A digit here
    // fails, which is how "1 2" with no command is refused.
    char c = data_[pos_];
    if (std::string_view("MmLlHhVvCcSsAaZz").find(c) == std::string_view::npos) Fail();
    ++pos_;
    return c;
  }
  double Number() {
    if (!AtNumber()) Fail();
    std::size_t start = pos_;
    // from_chars does not accept a leading '+', so it is skipped by hand.
    if (data_[pos_] == '+') ++pos_;
    double value = 0;
    auto [end, ec] = std::from_chars(data_.data() + pos_, data_.data() + data_.size(), value);
    // Nothing parsed, as for a lone "-" or ".". pos_ is reset so the error names where the number
    // began.
    if (ec != std::errc() || end == data_.data() + pos_) {
      pos_ = start;
      Fail();
    }
    // from_chars needs no separator after the number. "3x" yields 3, and the next Number() fails
    // on the x.
    pos_ = static_cast<std::size_t>(end - data_.data());
    return value;
  }
  // Arc flags are single digits and may run into the next number ("a1 1 0 011 1").
  bool Flag() {
    SkipSeparators();
    if (pos_ >= data_.size() || (data_[pos_] != '0' && data_[pos_] != '1')) Fail();
    // Exactly one character is consumed, so "011" gives the flags 0 and 1 followed by the number
    // 1.
    return data_[pos_++] == '1';
  }
  [[noreturn]] void Fail() const {
    throw FormatException("The icon path data is not valid at position " + std::to_string(pos_) +
                          ".");
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Appends the elliptical arc from `from` to `to` (the SVG endpoint form) as cubic curves.
void ArcTo(QPainterPath& path, QPointF from, double rx, double ry, double rotation_degrees,
           bool large, bool sweep, QPointF to) {
  // Identical end points draw nothing, and a zero radius degrades to a straight line. Both cases
  // also keep den below non-zero.
  if (from == to) return;
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx == 0 || ry == 0) {
    path.lineTo(to);
    return;
  }
  const double phi = rotation_degrees * std::numbers::pi / 180;
  const double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
  const double dx = (from.x() - to.x()) / 2, dy = (from.y() - to.y()) / 2;
  // Half the chord, rotated into the ellipse's own axes.
  const double x1 = cos_phi * dx + sin_phi * dy;
  const double y1 = -sin_phi * dx + cos_phi * dy;
  // Radii too small to reach the end point grow just enough.
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // Example: "A 1 1 0 0 1 10 0" from (0, 0) gives x1 = -5 and y1 = 0, so lambda = 25 and both
  // radii become 5. num then comes out 0, placing the centre at the chord's midpoint (5, 0).
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // max(0, …) absorbs a tiny negative left by rounding after the radii were grown.
  double coef = std::sqrt(std::max(0.0, num / den));
  // The sign picks which of the two possible centres gives the requested large/sweep combination.
  if (large == sweep) coef = -coef;
  const double cx1 = coef * rx * y1 / ry;
  const double cy1 = -coef * ry * x1 / rx;
  const double cx = cos_phi * cx1 - sin_phi * cy1 + (from.x() + to.x()) / 2;
  const double cy = sin_phi * cx1 + cos_phi * cy1 + (from.y() + to.y()) / 2;
  auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double theta1 = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  // delta is brought to the sign the sweep flag asks for, so it is negative for sweep 0 and
  // positive for sweep 1.
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;

  // At most a quarter turn per curve keeps the approximation within a hair of the ellipse.
  const int segments = static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2)));
  const double step = delta / segments;
  // Each curve's control points lie k times the tangent away from its ends.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  auto point = [&](double t) {
    return QPointF(cx + rx * cos_phi * std::cos(t) - ry * sin_phi * std::sin(t),
                   cy + rx * sin_phi * std::cos(t) + ry * cos_phi * std::sin(t));
  };
  auto derivative = [&](double t) {
    return QPointF(-rx * cos_phi * std::sin(t) - ry * sin_phi * std::cos(t),
                   -rx * sin_phi * std::sin(t) + ry * cos_phi * std::cos(t));
  };
  double t = theta1;
  for (int i = 0; i < segments; ++i) {
    const double t2 = t + step;
    // The last end is set to `to` exactly, so rounding never leaves a gap before the next command.
    const QPointF end = i == segments - 1 ? to : point(t2);
    path.cubicTo(point(t) + k * derivative(t), point(t2) - k * derivative(t2), end);
    t = t2;
  }
}

}  // namespace

QPainterPath ReadPathData(std::string_view data) {
  Reader in(data);
  QPainterPath path;
  QPointF current, start, last_control;
  char previous = 0;
  // An empty or all-blank string skips the loop and yields an empty path.
  while (!in.AtEnd()) {
    const char command = in.Command();
    const bool relative = command >= 'a' && command <= 'z';
    // The distance 'a' - 'A' is 32.
    const char upper = static_cast<char>(relative ? command - 32 : command);
    bool first = true;
    // Each letter reads at least one group. The letter repeats while a number follows, except Z,
    // which takes no arguments.
    do {
      // The origin is taken per group, so repeated relative groups chain from the previous group's
      // end.
      const QPointF origin = relative ? current : QPointF();
      switch (upper) {
        case 'M': {
          double x = in.Number(), y = in.Number();
          current = origin + QPointF(x, y);
          // Further pairs after a move are lines.
          if (first) {
            path.moveTo(current);
            start = current;
          } else {
            path.lineTo(current);
          }
          break;
        }
        case 'L': {
          double x = in.Number(), y = in.Number();
          current = origin + QPointF(x, y);
          path.lineTo(current);
          break;
        }
        case 'H':
          current.setX((relative ? current.x() : 0) + in.Number());
          path.lineTo(current);
          break;
        case 'V':
          current.setY((relative ? current.y() : 0) + in.Number());
          path.lineTo(current);
          break;
        case 'C': {
          double x1 = in.Number(), y1 = in.Number(), x2 = in.Number(), y2 = in.Number();
          double x = in.Number(), y = in.Number();
          // Stored in absolute terms so that a following S can mirror it.
          last_control = origin + QPointF(x2, y2);
          path.cubicTo(origin + QPointF(x1, y1), last_control, origin + QPointF(x, y));
          current = origin + QPointF(x, y);
          break;
        }
        case 'S': {
          // The first control point mirrors the last curve's second one.
          const bool after_curve = previous == 'C' || previous == 'S';
          // previous holds the upper-case letter, so c and s count as curves too. Example: after C
          // 0 1 1 2 2 2, current is (2, 2) and last_control is (1, 2), so c1 = (3, 2).
          const QPointF c1 = after_curve ? 2 * current - last_control : current;
          double x2 = in.Number(), y2 = in.Number(), x = in.Number(), y = in.Number();
          last_control = origin + QPointF(x2, y2);
          path.cubicTo(c1, last_control, origin + QPointF(x, y));
          current = origin + QPointF(x, y);
          break;
        }
        case 'A': {
          double rx = in.Number(), ry = in.Number(), rotation = in.Number();
          bool large = in.Flag(), sweep = in.Flag();
          double x = in.Number(), y = in.Number();
          const QPointF to = origin + QPointF(x, y);
          // An arc leaves last_control as it was, but because previous becomes 'A', an S after it
          // starts at the current point.
          ArcTo(path, current, rx, ry, rotation, large, sweep, to);
          current = to;
          break;
        }
        case 'Z':
          path.closeSubpath();
          // After Z the current point returns to the subpath start, so a following relative m is
          // measured from there.
          current = start;
          break;
      }
      previous = upper;
      first = false;
    } while (upper != 'Z' && in.AtNumber());
  }
  return path;
}

}  // namespace kova::ui
