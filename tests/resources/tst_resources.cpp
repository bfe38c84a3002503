// Checks the embedded pictures under the resource paths the program loads
// them from: present, of the sizes the frame lays out, with a high-DPI twin,
// and transparent by alpha rather than by the old grey mask colour.
#include "resources/appicon.h"

#include <QIcon>
#include <QImage>
#include <QtTest>
#include <algorithm>
#include <cstdlib>

namespace {

const QStringList windowKeys = {"INCOMING", "BLANK", "CONNECTED", "DISCONNECTED", "UDP"};
const QStringList toolbarKeys = {"HANDSHAK", "LIGHTON", "LIGHTOFF", "IMG11",
                                 "Copy",     "Cut",     "Paste"};
const QList<int> appIconSizes = {16, 22, 24, 32, 48, 64, 128, 256};

struct AlphaCount
{
    int clear = 0;
    int visible = 0;
    int maskGrey = 0;
};

AlphaCount countAlpha(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    AlphaCount count;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 0)
                ++count.clear;
            if (qAlpha(p) >= 128)
                ++count.visible;
            if (qAlpha(p) == 255 && qRed(p) == 192 && qGreen(p) == 192 && qBlue(p) == 192)
                ++count.maskGrey;
        }
    }
    return count;
}

// How far a 2x picture, averaged down by 2 x 2 blocks, strays from the 1x
// picture: the mean difference per channel, premultiplied, 0..255.
double twinDistance(const QImage &oneSource, const QImage &twoSource)
{
    const QImage one = oneSource.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage two = twoSource.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double total = 0;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x) {
            const QRgb block[4] = {two.pixel(2 * x, 2 * y), two.pixel(2 * x + 1, 2 * y),
                                   two.pixel(2 * x, 2 * y + 1), two.pixel(2 * x + 1, 2 * y + 1)};
            const QRgb p = one.pixel(x, y);
            int (*const channels[4])(QRgb) = {qRed, qGreen, qBlue, qAlpha};
            for (auto channel : channels) {
                const double mean = (channel(block[0]) + channel(block[1]) + channel(block[2]) +
                                     channel(block[3])) /
                                    4.0;
                total += std::abs(mean - channel(p));
            }
        }
    }
    return total / (one.width() * one.height() * 4);
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void smallIcons_data();
    void smallIcons();
    void blankIsEmpty();
    void iconPicksHighDpiTwin();
    void pictures_data();
    void pictures();
    void appIconFiles();
};

void TestResources::smallIcons_data()
{
    QTest::addColumn<QString>("path");
    for (const QString &key : windowKeys) {
        if (key != "BLANK")
            QTest::newRow(qPrintable(key)) << QString(":/icons/windows/%1").arg(key);
    }
    for (const QString &key : toolbarKeys)
        QTest::newRow(qPrintable(key)) << QString(":/icons/toolbar/%1").arg(key);
}

void TestResources::smallIcons()
{
    QFETCH(QString, path);
    const QImage one(path + ".png");
    const QImage two(path + "@2x.png");
    QVERIFY2(!one.isNull(), qPrintable(path + ".png"));
    QVERIFY2(!two.isNull(), qPrintable(path + "@2x.png"));
    QCOMPARE(one.size(), QSize(16, 16));
    QCOMPARE(two.size(), QSize(32, 32));

    for (const QImage &image : {one, two}) {
        QVERIFY(image.hasAlphaChannel());
        const AlphaCount count = countAlpha(image);
        const int pixels = image.width() * image.height();
        // A picture must show something and leave its background see-through.
        QVERIFY2(count.visible >= pixels / 10,
                 qPrintable(QString("%1 visible of %2").arg(count.visible).arg(pixels)));
        QVERIFY2(count.clear >= pixels / 10,
                 qPrintable(QString("%1 clear of %2").arg(count.clear).arg(pixels)));
        QCOMPARE(count.maskGrey, 0);
    }
    // The twin must be the same drawing, only sharper.
    const double distance = twinDistance(one, two);
    QVERIFY2(distance < 8, qPrintable(QString("@2x strays from 1x by %1").arg(distance)));
}

void TestResources::blankIsEmpty()
{
    for (const char *name : {":/icons/windows/BLANK.png", ":/icons/windows/BLANK@2x.png"}) {
        const QImage image(QString::fromLatin1(name));
        QVERIFY2(!image.isNull(), name);
        const AlphaCount count = countAlpha(image);
        QCOMPARE(count.clear, image.width() * image.height());
    }
}

void TestResources::iconPicksHighDpiTwin()
{
    // On a screen scaled by 2 (main() below sets one up), QIcon finds
    // name@2x.png beside name.png by itself; the toolbar and the list rely on
    // that for sharp pictures. It must be the drawn twin, not the 1x scaled up.
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
    for (const QString &path :
         {QString(":/icons/windows/CONNECTED"), QString(":/icons/toolbar/HANDSHAK")}) {
        const QIcon icon(path + ".png");
        const QImage sharp =
            icon.pixmap(QSize(16, 16), 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(sharp.size(), QSize(32, 32));
        const QImage twin = QImage(path + "@2x.png").convertToFormat(QImage::Format_ARGB32);
        // The pixmap is stored premultiplied, so half-clear pixels may come
        // back a step or two off; anything more is a different picture.
        int worst = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QRgb a = sharp.pixel(x, y);
                const QRgb b = twin.pixel(x, y);
                worst =
                    std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        }
        QVERIFY2(worst <= 4,
                 qPrintable(QString("%1: channels differ by up to %2").arg(path).arg(worst)));
    }
}

void TestResources::pictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("background");
    QTest::newRow("banner") << QString(":/images/banner") << QSize(134, 43) << QColor(52, 98, 148);
    QTest::newRow("about") << QString(":/images/about") << QSize(261, 81) << QColor(147, 180, 217);
}

void TestResources::pictures()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(QColor, background);
    const QImage one(path + ".png");
    const QImage two(path + "@2x.png");
    QCOMPARE(one.size(), size);
    QCOMPARE(two.size(), size * 2);
    // The pictures sit on a background of the same colour, so their corners must match it exactly.
    for (const QImage &image : {one, two}) {
        for (const QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, image.height() - 1)})
            QCOMPARE(QColor(image.pixel(corner)), background);
    }
}

void TestResources::appIconFiles()
{
    for (int size : appIconSizes) {
        const QString name = QString(":/icons/app/tessalink-%1.png").arg(size);
        const QImage image(name);
        QVERIFY2(!image.isNull(), qPrintable(name));
        QCOMPARE(image.size(), QSize(size, size));
        QVERIFY(image.hasAlphaChannel());
    }
    // The window icon must draw at the sizes a window manager asks for,
    // from the PNGs, without any SVG support.
    const QIcon icon = appIcon();
    for (int size : {16, 32, 48}) {
        const QImage drawn = icon.pixmap(QSize(size, size), 1.0).toImage();
        QCOMPARE(drawn.size(), QSize(size, size));
        QVERIFY2(countAlpha(drawn).visible > size * size / 2,
                 qPrintable(QString("%1 px icon is blank").arg(size)));
    }

    QFile svg(":/icons/app/tessalink.svg");
    QVERIFY(svg.open(QIODevice::ReadOnly));
    const QByteArray text = svg.readAll();
    QVERIFY(text.startsWith("<svg"));
    QVERIFY(text.contains("viewBox"));
}

int main(int argc, char **argv)
{
    qputenv("QT_SCALE_FACTOR", "2");
    QGuiApplication app(argc, argv);
    TestResources test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_resources.moc"
