// Line breaks as they were: what arrives in the log, copied and pasted into the send box, comes
// out of the code page as the very bytes that arrived, while other programs get LF line breaks.
#include "encoding/codepage.h"
#include "text/clipboardtext.h"
#include "text/logview.h"
#include "text/sendbox.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A shown window with a log above a send box. The window is their parent and deletes them. Wait
// for ready() before sending keys, as the key sequences are meant for the focused box of an active
// window.
class Fixture
{
public:
    Fixture()
    {
        window.resize(400, 300);
        auto *layout = new QVBoxLayout(&window);
        log = new LogView(&window);
        box = new SendBox(&window);
        layout->addWidget(log);
        layout->addWidget(box);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    bool ready() { return QTest::qWaitForWindowActive(&window); }

    QWidget window;
    LogView *log;
    SendBox *box;
};

// Counts in an int, since a char could not reach 256 to end the loop.
QByteArray everyByte()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes += char(b);
    return bytes;
}

// The lines a text shows as, each break CR LF, LF or a lone CR.
qsizetype lineCountOf(const QByteArray &bytes)
{
    qsizetype lines = 1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Steps onto the LF of a CR LF, so that the pair counts once below: CR CR LF LF has three
        // breaks and gives 4 lines.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        if (bytes[i] == '\r' || bytes[i] == '\n')
            ++lines;
    }
    return lines;
}

} // namespace

class TestExactCopy : public QObject
{
    Q_OBJECT

private slots:
    void logToSendBox_data();
    void logToSendBox();
    void sendBoxCopiesExactly();
    void plainTextFromOtherPrograms_data();
    void plainTextFromOtherPrograms();
};

void TestExactCopy::logToSendBox_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("plain"); // what other programs get
    QTest::newRow("bare CR") << QByteArray("a\rb") << "a\nb";
    QTest::newRow("bare LF") << QByteArray("a\nb") << "a\nb";
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << "a\nb";
    QTest::newRow("LF CR") << QByteArray("a\n\rb") << "a\n\nb";
    QTest::newRow("CR CR LF LF") << QByteArray("\r\r\n\n") << "\n\n\n";
    QTest::newRow("breaks at both ends") << QByteArray("\nmid\r") << "\nmid\n";
    QTest::newRow("an HTTP request")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << "GET / HTTP/1.1\nHost: x\n\n";
    QTest::newRow("all 256 byte values") << everyByte() << QString();
    QByteArray mix;
    // Slices of 1 to 3 bytes starting at 0 to 6. As 7 and 3 share no factor, all 21 pairs of start
    // and length come up within the first 21 rounds; i = 1 takes LF CR, and i = 20 takes the CR
    // and x at the end.
    for (int i = 0; i < 64; ++i)
        mix += QByteArray("\r\n\r\r\n\n\rx").mid(i % 7, 1 + i % 3);
    QTest::newRow("every CR and LF mix") << mix << QString();
}

// Follows the bytes all the way round: into the log, onto the clipboard, into the box by the paste
// key, and back to bytes through the code page.
void TestExactCopy::logToSendBox()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, plain);
    Fixture f;
    QVERIFY(f.ready());
    f.log->appendLogBytes("Data Arrival: ", bytes);
    const qsizetype end = f.log->length();
    // A byte makes one character, so counting back from the end selects the payload without its
    // "Data Arrival: " label.
    f.log->setSelection(end - bytes.size(), end);
    f.log->copy();

    const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
    QVERIFY(clip);
    const QString chars = CodePage::toUnicode(bytes);
    QCOMPARE(ClipboardText::textOf(clip), chars);
    QVERIFY(!clip->text().contains(u'\r'));
    // Rows with no plain text written out skip this comparison, but still go through the one with
    // withLineFeeds() below.
    if (!plain.isEmpty())
        QCOMPARE(clip->text(), plain);
    QCOMPARE(clip->text(), ClipboardText::withLineFeeds(chars));

    f.box->setFocus();
    QTest::keySequence(f.box, QKeySequence::Paste);
    QCOMPARE(f.box->toPlainText(), chars);
    QCOMPARE(CodePage::fromUnicode(f.box->toPlainText()), bytes);
    // Each break shows as one, in the log as in the box.
    QCOMPARE(f.box->buffer().lineCount(), lineCountOf(bytes));
    // Counting from the line the payload begins on leaves out what the log holds before it; the
    // label shares that line and adds none.
    const qsizetype arrivalLine = f.log->buffer().lineAt(end - bytes.size());
    QCOMPARE(f.log->buffer().lineCount() - arrivalLine, lineCountOf(bytes));
}

void TestExactCopy::sendBoxCopiesExactly()
{
    Fixture f;
    QVERIFY(f.ready());
    f.box->setFocus();
    // Enter types CR LF; a pasted LF and CR stay what they were.
    QTest::keyClicks(f.box, "EHLO x");
    QTest::keyClick(f.box, Qt::Key_Return);
    QGuiApplication::clipboard()->setText(QStringLiteral("a\nb\rc"));
    QTest::keySequence(f.box, QKeySequence::Paste);
    const QString typed = QStringLiteral("EHLO x\r\na\nb\rc");
    QCOMPARE(f.box->toPlainText(), typed);
    QTest::keySequence(f.box, QKeySequence::SelectAll);
    QTest::keySequence(f.box, QKeySequence::Cut);
    QVERIFY(f.box->isEmpty());
    const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
    // CR LF, LF and CR each become one LF here, while textOf() below still tells them apart.
    QCOMPARE(clip->text(), "EHLO x\na\nb\nc");
    QCOMPARE(ClipboardText::textOf(clip), typed);
    QTest::keySequence(f.box, QKeySequence::Paste);
    QCOMPARE(f.box->toPlainText(), typed);
    // One undo takes back the whole paste and no more: the box is empty as the cut left it, and
    // the cut itself stands.
    QTest::keySequence(f.box, QKeySequence::Undo);
    QVERIFY(f.box->isEmpty());
}

void TestExactCopy::plainTextFromOtherPrograms_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("LF") << "one\ntwo\n";
    QTest::newRow("CR LF") << "one\r\ntwo\r\n";
    QTest::newRow("CR") << "one\rtwo";
    QTest::newRow("Unicode separators")
        << QString::fromUtf16(u"one\u2028two\u2029"); // characters, not breaks
}

void TestExactCopy::plainTextFromOtherPrograms()
{
    QFETCH(QString, text);
    Fixture f;
    QVERIFY(f.ready());
    // Puts plain text alone on the clipboard, as another program would, so the box has to keep the
    // breaks of that text as they come.
    QGuiApplication::clipboard()->setText(text);
    f.box->setFocus();
    QTest::keySequence(f.box, QKeySequence::Paste);
    QCOMPARE(f.box->toPlainText(), text);
}

// Widgets and the clipboard need an application object, which this main creates.
QTEST_MAIN(TestExactCopy)
#include "tst_exactcopy.moc"
