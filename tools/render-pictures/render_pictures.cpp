// render-pictures: draws the console's pictures from their SVG sources at build time.
//   render-pictures SOURCE.svg OUT.png SIZE     one square PNG of SIZE pixels
//   render-pictures SOURCE.svg OUT.ico          an icon holding 16, 24, 32, 48, 64 and 256 pixels
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <vector>

namespace {

QImage render(QSvgRenderer& svg, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    svg.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image;
}

void put16(QByteArray& out, int v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}
void put32(QByteArray& out, quint32 v) {
    put16(out, int(v & 0xffff));
    put16(out, int(v >> 16));
}

// An ICO file whose images are PNG streams (read by every current icon reader).
QByteArray icon(QSvgRenderer& svg) {
    const std::vector<int> sizes = {16, 24, 32, 48, 64, 256};
    std::vector<QByteArray> pngs;
    for (int s : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        render(svg, s).save(&buffer, "PNG");
        pngs.push_back(png);
    }
    QByteArray out;
    put16(out, 0);
    put16(out, 1);  // icon
    put16(out, int(sizes.size()));
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        out.append(char(sizes[i] >= 256 ? 0 : sizes[i]));
        out.append(char(sizes[i] >= 256 ? 0 : sizes[i]));
        out.append(char(0));  // no palette
        out.append(char(0));
        put16(out, 1);   // planes
        put16(out, 32);  // bits per pixel
        put32(out, quint32(pngs[i].size()));
        put32(out, offset);
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray& png : pngs) out.append(png);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: render-pictures SOURCE.svg OUT.png SIZE | SOURCE.svg OUT.ico\n");
        return 2;
    }
    QSvgRenderer svg(args[1]);
    if (!svg.isValid()) {
        std::fprintf(stderr, "render-pictures: %s is not a readable SVG picture\n", qPrintable(args[1]));
        return 1;
    }
    const QString out = args[2];
    if (out.endsWith(".ico")) {
        QFile file(out);
        if (!file.open(QIODevice::WriteOnly) || file.write(icon(svg)) < 0) {
            std::fprintf(stderr, "render-pictures: cannot write %s\n", qPrintable(out));
            return 1;
        }
        return 0;
    }
    bool ok = false;
    const int size = args.size() > 3 ? args[3].toInt(&ok) : 0;
    if (!ok || size <= 0 || size > 4096) {
        std::fprintf(stderr, "render-pictures: SIZE must be a number of pixels\n");
        return 2;
    }
    if (!render(svg, size).save(out, "PNG")) {
        std::fprintf(stderr, "render-pictures: cannot write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
