// Compares a window's client area as two display servers show it, for the wayland tier:
//   client_area_compare X11.png SCREEN.png X Y EDGE [DIFF.png]
// X11.png is the window as the X server holds it (its whole client area); SCREEN.png is the
// compositor's screenshot, in which the same client area starts at (X, Y), below the window's own
// caption bar. The EDGE pixels along its left, right and bottom sides are left out: there the
// program draws the edge of its own decoration. Prints "same WxH" and exits 0 when every other
// pixel matches; otherwise prints how many differ and where, writes DIFF.png (the differing pixels
// red over a faded copy of the X11 image) when asked, and exits 1. Exit 2 for unreadable images or
// an area off the screenshot.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace {

QImage loadRgb(const char* path) {
    return QImage(QString::fromLocal8Bit(path)).convertToFormat(QImage::Format_RGB32);
}

// The X11 image faded towards white, with the pixels in `differs` red.
QImage differenceImage(const QImage& x11, const QImage& differs) {
    QImage out(x11.size(), QImage::Format_RGB32);
    for (int y = 0; y < x11.height(); ++y) {
        for (int x = 0; x < x11.width(); ++x) {
            if (differs.pixelIndex(x, y) != 0) {
                out.setPixel(x, y, qRgb(255, 0, 0));
            } else {
                const QRgb p = x11.pixel(x, y);
                out.setPixel(x, y,
                             qRgb(192 + qRed(p) / 4, 192 + qGreen(p) / 4, 192 + qBlue(p) / 4));
            }
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: client_area_compare X11.png SCREEN.png X Y EDGE [DIFF.png]\n");
        return 2;
    }
    const QImage x11 = loadRgb(argv[1]);
    const QImage screen = loadRgb(argv[2]);
    if (x11.isNull() || screen.isNull()) {
        std::fprintf(stderr, "client_area_compare: cannot read %s\n",
                     x11.isNull() ? argv[1] : argv[2]);
        return 2;
    }
    const QRect area(std::atoi(argv[3]), std::atoi(argv[4]), x11.width(), x11.height());
    const int edge = std::atoi(argv[5]);
    const QRect compared = x11.rect().adjusted(edge, 0, -edge, -edge);
    if (!screen.rect().contains(area)) {
        std::printf("the %dx%d area at (%d, %d) is not inside the %dx%d screenshot\n", area.width(),
                    area.height(), area.x(), area.y(), screen.width(), screen.height());
        return 2;
    }
    QImage differs(x11.size(), QImage::Format_Mono);
    differs.fill(0);
    long count = 0;
    QRect where;
    for (int y = compared.top(); y <= compared.bottom(); ++y) {
        for (int x = compared.left(); x <= compared.right(); ++x) {
            if (x11.pixel(x, y) != screen.pixel(area.x() + x, area.y() + y)) {
                differs.setPixel(x, y, 1);
                ++count;
                where |= QRect(x, y, 1, 1);
            }
        }
    }
    if (count == 0) {
        std::printf("same %dx%d\n", compared.width(), compared.height());
        return 0;
    }
    std::printf("%ld of %d pixels differ, within %dx%d at (%d, %d) of the client area\n", count,
                compared.width() * compared.height(), where.width(), where.height(), where.x(),
                where.y());
    if (argc > 6) {
        differenceImage(x11, differs).save(QString::fromLocal8Bit(argv[6]), "PNG");
    }
    return 1;
}
