/*
 * Data-driven QTest cases for ReadPathData; each *_data function fills the rows that its
 * same-named test reads with QFETCH. One test compares element types and coordinates against
 * hand-worked points. Another checks which side an arc takes through its midpoint by length. A
 * third requires FormatException on malformed input, and the last reads every theme icon shape and
 * checks that it stays inside its box.
 */
#include "ui/widgets/path_data.h"

#include <QTest>
#include <vector>

#include "base/errors.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/ui_test.h"

namespace kova::ui {
namespace {

using E = QPainterPath::ElementType;
// One expected path element: its type and coordinates.
struct Point {
  E type;
  double x, y;
};

class PathDataTest : public QObject {
  Q_OBJECT

 private slots:
  // Each command in absolute and relative form, against points worked out by hand.
  void ReadsCommands_data() {
    QTest::addColumn<QString>("data");
    QTest::addColumn<std::vector<Point>>("points");
    // Each cubic appears as a C element holding the first control point, then two D elements for
    // the second control point and the end.
    const E M = E::MoveToElement, L = E::LineToElement, C = E::CurveToElement,
            D = E::CurveToDataElement;
    // Z appends a line back to (12, 2) as the fifth element.
    QTest::newRow("lines and close")
        << QStringLiteral("M 12 2 L 4 7 v 10 l 8 5 Z")
        << std::vector<Point>{{M, 12, 2}, {L, 4, 7}, {L, 4, 17}, {L, 12, 22}, {L, 12, 2}};
    QTest::newRow("commas, no blanks, H V h v z")
        << QStringLiteral("M1,2H5V6h-2v-1z")
        << std::vector<Point>{{M, 1, 2}, {L, 5, 2}, {L, 5, 6}, {L, 3, 6}, {L, 3, 5}, {L, 1, 2}};
    // The relative c starts from (5, 6), so its first control point is (6, 7) and its end is (8,
    // 9).
    QTest::newRow("curves") << QStringLiteral("M 0 0 C 1 2 3 4 5 6 c 1 1 2 2 3 3")
                            << std::vector<Point>{{M, 0, 0}, {C, 1, 2}, {D, 3, 4}, {D, 5, 6},
                                                  {C, 6, 7}, {D, 7, 8}, {D, 8, 9}};
    QTest::newRow("smooth curve mirrors the last control point")
        << QStringLiteral("M 0 0 C 0 1 1 2 2 2 s 2 1 2 2")
        << std::vector<Point>{{M, 0, 0}, {C, 0, 1}, {D, 1, 2}, {D, 2, 2},
                              {C, 3, 2}, {D, 4, 3}, {D, 4, 4}};
    QTest::newRow("smooth curve after a line starts at the current point")
        << QStringLiteral("M 0 0 L 1 0 S 2 1 3 1")
        << std::vector<Point>{{M, 0, 0}, {L, 1, 0}, {C, 1, 0}, {D, 2, 1}, {D, 3, 1}};
    // After z the current point is (0, 0), so m 1 1 moves to (1, 1), the pair 2 2 draws a line to
    // (3, 3), and h 1 reaches (4, 3).
    QTest::newRow("pairs after a move are lines; relative move after close")
        << QStringLiteral("M 0 0 5 5 z m 1 1 2 2 h 1")
        << std::vector<Point>{{M, 0, 0}, {L, 5, 5}, {L, 0, 0}, {M, 1, 1}, {L, 3, 3}, {L, 4, 3}};
    // A quarter circle of radius 10 about the origin: one curve whose control points lie
    // 4/3 tan(pi/8) * 10 = 5.5228 along the tangents.
    QTest::newRow("quarter arc") << QStringLiteral("M 10 0 A 10 10 0 0 1 0 10")
                                 << std::vector<Point>{
                                        {M, 10, 0}, {C, 10, 5.5228}, {D, 5.5228, 10}, {D, 0, 10}};
    // The relative end point is (10, 0) + (-10, -10) = (0, -10), and sweep 0 turns toward negative
    // angles.
    QTest::newRow("relative quarter arc, counter-clockwise")
        << QStringLiteral("M 10 0 a 10 10 0 0 0 -10 -10")
        << std::vector<Point>{{M, 10, 0}, {C, 10, -5.5228}, {D, 5.5228, -10}, {D, 0, -10}};
  }
  void ReadsCommands() {
    QFETCH(QString, data);
    QFETCH(std::vector<Point>, points);
    const QPainterPath path = ReadPathData(data.toStdString());
    // Comparing the count first keeps the index loop below within both arrays.
    QCOMPARE(path.elementCount(), static_cast<int>(points.size()));
    for (int i = 0; i < path.elementCount(); ++i) {
      const QPainterPath::Element e = path.elementAt(i);
      QCOMPARE(e.type, points[i].type);
      // A tolerance of 1e-3 allows for 5.5228 being rounded to four places.
      QVERIFY2(std::abs(e.x - points[i].x) < 1e-3 && std::abs(e.y - points[i].y) < 1e-3,
               qPrintable(QStringLiteral("element %1 is (%2, %3)").arg(i).arg(e.x).arg(e.y)));
    }
  }

  // Half circles pass through the point the sweep flag picks; radii too small to reach the end
  // grow to the least that does.
  void ArcsTakeTheirSide_data() {
    QTest::addColumn<QString>("data");
    QTest::addColumn<QPointF>("middle");
    // Both rows use a half circle of radius 3 about (12, 12); the sweep flag decides whether its
    // midpoint is (12, 15) or (12, 9).
    QTest::newRow("sweep 1") << QStringLiteral("M 15 12 A 3 3 0 1 1 9 12") << QPointF(12, 15);
    QTest::newRow("sweep 0") << QStringLiteral("M 15 12 A 3 3 0 1 0 9 12") << QPointF(12, 9);
    // The radius grows to 5 about (5, 0), and sweep 1 runs from angle pi to 2 pi through (5, -5).
    QTest::newRow("radius grows") << QStringLiteral("M 0 0 A 1 1 0 0 1 10 0") << QPointF(5, -5);
    QTest::newRow("flags run into numbers")
        << QStringLiteral("M0 0A1 1 0 0110 0") << QPointF(5, -5);
  }
  void ArcsTakeTheirSide() {
    QFETCH(QString, data);
    QFETCH(QPointF, middle);
    const QPointF p = ReadPathData(data.toStdString()).pointAtPercent(0.5);
    // The loose 0.05 covers both the cubic approximation and measuring the midpoint by length.
    QVERIFY2(QLineF(p, middle).length() < 0.05,
             qPrintable(QStringLiteral("middle is (%1, %2)").arg(p.x()).arg(p.y())));
  }

  void RefusesMalformedData_data() {
    QTest::addColumn<QString>("data");
    // "M 1" lacks y, Q is not a supported command, "1 2" has no command, 2 is not a flag, and in
    // "3x" the x fails as the y value.
    QTest::newRow("missing number") << QStringLiteral("M 1");
    QTest::newRow("unknown command") << QStringLiteral("M 1 2 Q 1 2 3 4");
    QTest::newRow("number before any command") << QStringLiteral("1 2");
    QTest::newRow("arc flag not 0 or 1") << QStringLiteral("M 1 2 A 1 1 0 2 1 3 3");
    QTest::newRow("stray letter in a number") << QStringLiteral("M 1 2 L 3x 4");
  }
  void RefusesMalformedData() {
    QFETCH(QString, data);
    QVERIFY_THROWS_EXCEPTION(FormatException, ReadPathData(data.toStdString()));
  }

  // Every icon shape of the theme reads and stays inside its 24 x 24 box.
  void IconShapesFitTheirBox() {
    for (std::string_view name : IconShapeNames()) {
      const QRectF box = IconShape(name).boundingRect();
      // A straight-line shape may have zero width or zero height, but not both.
      QVERIFY2(box.width() > 0 || box.height() > 0, name.data());
      QVERIFY2(
          box.left() > -0.01 && box.top() > -0.01 && box.right() < 24.01 && box.bottom() < 24.01,
          name.data());
    }
    // The count fails whenever the theme gains or loses a shape without this line changing too.
    QCOMPARE(IconShapeNames().size(), std::size_t{13});
  }
};

}  // namespace
}  // namespace kova::ui

KOVA_UI_TEST(kova::ui::PathDataTest)
#include "path_data_test.moc"
