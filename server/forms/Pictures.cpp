/*
 * Draws the server's five pictures with QPainter paths on a 48-unit grid, so one set of shape code
 * serves every size. drawPicture makes a transparent pixmap, scales the painter by size / 48 and
 * hands it to one drawing function per Picture. Each drawing function gets the scale as well, so
 * that outline can keep strokes at least a pixel wide. pictureIcon gathers the 16, 32 and 48 pixel
 * forms into one QIcon, and imageListIcon maps the main window's indices onto pictures.
 */
#include "Pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <iterator>

namespace {

// Every picture is drawn on a 48 × 48 grid and scaled; strokes never get thinner than a pixel so
// that the 16-pixel forms keep their outlines.
constexpr double Grid = 48.0;

// The painter is already scaled, so 1 / scale grid units is one pixel: at 16 pixels, scale 1/3
// turns a 2.5 width into 3 units, one pixel; at 48 it stays 2.5.
QPen outline(const QColor& color, double width, double scale) {
    QPen pen(color, std::max(width, 1.0 / scale));
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// A gear: twelve teeth around a wheel with a hole in the middle.
void drawOptions(QPainter& p, double scale) {
    QPainterPath wheel;
    wheel.addEllipse(QPointF(24, 24), 14, 14);
    QPainterPath teeth;
    // The loop places eight teeth, 45 degrees apart, each turned about the centre (24, 24).
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        // The tooth spans y 3 to 13 and the wheel's top lies at y 10, so the union joins them into
        // one outline.
        tooth.addRoundedRect(QRectF(20, 3, 8, 10), 1.5, 1.5);
        QTransform turn;
        turn.translate(24, 24);
        turn.rotate(i * 45.0);
        turn.translate(-24, -24);
        teeth.addPath(turn.map(tooth));
    }
    QPainterPath hole;
    hole.addEllipse(QPointF(24, 24), 6, 6);
    // The hole is cut after the union, so it goes through the wheel and the teeth alike.
    const QPainterPath gear = wheel.united(teeth).subtracted(hole);

    QLinearGradient metal(0, 0, 48, 48);
    metal.setColorAt(0, QColor(0xB8, 0xC6, 0xD6));
    metal.setColorAt(1, QColor(0x4A, 0x5E, 0x78));
    p.setBrush(metal);
    p.setPen(outline(QColor(0x2C, 0x3A, 0x4E), 2.5, scale));
    p.drawPath(gear);
}

// One key lying along the x axis, its bow centred at the origin.
QPainterPath keyShape(double bowRadius, double length) {
    QPainterPath bow;
    bow.addEllipse(QPointF(0, 0), bowRadius, bowRadius);
    QPainterPath hole;
    hole.addEllipse(QPointF(-bowRadius * 0.25, 0), bowRadius * 0.38, bowRadius * 0.38);
    const double shaft = bowRadius * 0.45;
    QPainterPath blade;
    // The blade starts at 0.7 × bowRadius, inside the bow, so the union leaves no seam; with
    // bowRadius 9.5 the shaft is 4.275 units thick.
    blade.addRect(QRectF(bowRadius * 0.7, -shaft / 2, length - bowRadius * 0.7, shaft));
    // Two bits hanging from the end of the blade.
    blade.addRect(QRectF(length - shaft * 2.6, shaft / 2 - 0.1, shaft, shaft * 1.4));
    // Both bits start 0.1 above the blade's lower edge, so they overlap it and merge with it
    // instead of touching along a line.
    blade.addRect(QRectF(length - shaft * 1.0, shaft / 2 - 0.1, shaft, shaft * 2.0));
    return bow.united(blade).subtracted(hole);
}

void drawKey(QPainter& p, double scale, const QPointF& bowCentre, double angle, double bowRadius,
             double length, const QColor& light, const QColor& dark) {
    QTransform place;
    place.translate(bowCentre.x(), bowCentre.y());
    // Translating before rotating turns the key about its bow centre, not about the grid origin.
    place.rotate(angle);
    const QPainterPath key = place.map(keyShape(bowRadius, length));
    // The gradient runs across the placed key's bounds, so the shine follows the key wherever it
    // lies.
    QLinearGradient shine(key.boundingRect().topLeft(), key.boundingRect().bottomRight());
    shine.setColorAt(0, light);
    shine.setColorAt(1, dark);
    p.setBrush(shine);
    p.setPen(outline(dark.darker(160), 2.0, scale));
    p.drawPath(key);
}

// A single golden key, slanting up to the right.
void drawPassword(QPainter& p, double scale) {
    drawKey(p, scale, QPointF(13, 35), -40, 9.5, 36, QColor(0xFF, 0xE0, 0x70),
            QColor(0xC0, 0x86, 0x10));
}

// A blue disc with a white "i".
void drawAbout(QPainter& p, double scale) {
    QRadialGradient disc(QPointF(18, 16), 30);
    disc.setColorAt(0, QColor(0x6F, 0xB3, 0xF5));
    disc.setColorAt(1, QColor(0x16, 0x5C, 0xB8));
    p.setBrush(disc);
    p.setPen(outline(QColor(0x0E, 0x3F, 0x82), 2.5, scale));
    p.drawEllipse(QPointF(24, 24), 21, 21);
    // The white dot and bar of the "i" are filled without an outline.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(24, 13.5), 4, 4);
    p.drawRoundedRect(QRectF(20.5, 20, 7, 18), 2, 2);
}

// An open brown door with a red arrow pointing out of it.
void drawExit(QPainter& p, double scale) {
    p.setPen(outline(QColor(0x4A, 0x2C, 0x12), 2.5, scale));
    p.setBrush(QColor(0xF2, 0xEA, 0xDC));
    p.drawRect(QRectF(5, 4, 24, 40)); // the frame
    QPainterPath leaf;
    leaf.moveTo(5, 4);
    leaf.lineTo(19, 9);
    // The leaf's free edge runs from y 9 to 46, longer than the hinge side, and it is painted over
    // the frame.
    leaf.lineTo(19, 46);
    leaf.lineTo(5, 44);
    leaf.closeSubpath();
    p.setBrush(QColor(0xA0, 0x62, 0x2C));
    p.drawPath(leaf);

    QPainterPath arrow;
    arrow.moveTo(24, 20);
    arrow.lineTo(34, 20);
    arrow.lineTo(34, 12);
    arrow.lineTo(46, 24);
    arrow.lineTo(34, 36);
    arrow.lineTo(34, 28);
    arrow.lineTo(24, 28);
    arrow.closeSubpath();
    p.setBrush(QColor(0xE0, 0x30, 0x28));
    p.setPen(outline(QColor(0x80, 0x10, 0x0C), 2.0, scale));
    p.drawPath(arrow);
}

// Three keys hanging from a ring: gold, silver and bronze.
void drawKeys(QPainter& p, double scale) {
    // Keys are painted in this order, each over the one before; the ring comes last, over the
    // bows.
    drawKey(p, scale, QPointF(16, 17), 80, 6.5, 27, QColor(0xE8, 0xEC, 0xF0),
            QColor(0x7A, 0x86, 0x94));
    drawKey(p, scale, QPointF(18, 16), 35, 7.5, 31, QColor(0xFF, 0xE0, 0x70),
            QColor(0xC0, 0x86, 0x10));
    drawKey(p, scale, QPointF(19, 13), 5, 6.5, 26, QColor(0xF0, 0xB8, 0x88),
            QColor(0x9C, 0x56, 0x24));
    p.setBrush(Qt::NoBrush);
    p.setPen(outline(QColor(0x50, 0x58, 0x60), 3.0, scale));
    p.drawEllipse(QPointF(13, 11), 8.5, 8.5);
}

} // namespace

QPixmap drawPicture(Picture picture, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // For a 32-pixel picture the scale is 32 / 48 ≈ 0.667.
    const double scale = size / Grid;
    p.scale(scale, scale);
    switch (picture) {
    case Picture::Options:
        drawOptions(p, scale);
        break;
    case Picture::Password:
        drawPassword(p, scale);
        break;
    case Picture::About:
        drawAbout(p, scale);
        break;
    case Picture::Exit:
        drawExit(p, scale);
        break;
    case Picture::Keys:
        drawKeys(p, scale);
        break;
    }
    return pixmap;
}

QIcon pictureIcon(Picture picture) {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        icon.addPixmap(drawPicture(picture, size));
    }
    return icon;
}

QIcon imageListIcon(int index) {
    // The order gives the indices the main window asks for: 0 options, 1 password, 2 about, 3
    // exit.
    static constexpr Picture List[] = {Picture::Options, Picture::Password, Picture::About,
                                       Picture::Exit};
    if (index < 0 || index >= static_cast<int>(std::size(List))) {
        return {};
    }
    return pictureIcon(List[index]);
}
