// The encoder and the code page on texts a person types or sends: EncodeBase64 on the longest
// text it takes (32767 characters: ASCII, Latin-1, and a mix with characters the code page lacks
// and surrogate pairs), CodePage::fromUnicode and toUnicode on 64 MiB, and the LF-only text a
// copy puts on the clipboard for 64 Mi characters of CR LF lines. Prints the best and the
// median of the runs, in microseconds per call and MiB/s of characters.
//
//   bench_encoding [runs]   (default 200)

#include "encoding/base64.h"
#include "encoding/codepage.h"
#include "text/clipboardtext.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

QString mixed(qsizetype size)
{
    QRandomGenerator rng(5);
    QString text(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        const quint32 pick = rng.bounded(100);
        char16_t ch = char16_t(0x20 + rng.bounded(95));
        if (pick < 10)
            ch = char16_t(0xA0 + rng.bounded(96));
        else if (pick < 13)
            ch = u'\u20AC';
        else if (pick < 15)
            ch = u'\u4E2D';
        else if (pick < 17 && i + 1 < size) {
            text[i++] = QChar(0xD83D);
            ch = 0xDE00;
        }
        text[i] = QChar(ch);
    }
    return text;
}

// Runs fn `runs` times; prints the best and the median.
void measure(const char *name, qsizetype characters, int runs, const std::function<void()> &fn)
{
    std::vector<double> us;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        fn();
        us.push_back(double(t.nsecsElapsed()) / 1e3);
    }
    std::sort(us.begin(), us.end());
    const double median = us[us.size() / 2];
    std::printf("%-44s best %10.1f us, median %10.1f us = %7.0f MiB/s of characters\n", name,
                us.front(), median, double(characters) / (median / 1e6) / (1 << 20));
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::printf("bench_encoding: %d runs each\n", runs);
    const QString ascii(MaxBase64Input, u'q');
    QString latin1(MaxBase64Input, Qt::Uninitialized);
    for (qsizetype i = 0; i < latin1.size(); ++i)
        latin1[i] = QChar(char16_t(0xA0 + i % 96));
    const QString mix = mixed(MaxBase64Input);
    qsizetype sink = 0;
    const struct
    {
        const char *name;
        const QString *text;
    } cases[] = {{"EncodeBase64, 32767 ASCII", &ascii},
                 {"EncodeBase64, 32767 Latin-1", &latin1},
                 {"EncodeBase64, 32767 mixed", &mix}};
    for (const auto &c : cases)
        measure(c.name, c.text->size(), runs, [&] { sink += EncodeBase64(*c.text)->size(); });

    const qsizetype big = qsizetype(64) << 20;
    const QString bigMix = mixed(big);
    const int bigRuns = std::max(3, runs / 20);
    measure("CodePage::fromUnicode, 64 Mi mixed", big, bigRuns,
            [&] { sink += CodePage::fromUnicode(bigMix).size(); });
    const QByteArray bytes = CodePage::fromUnicode(bigMix);
    measure("CodePage::toUnicode, 64 MiB", bytes.size(), bigRuns,
            [&] { sink += CodePage::toUnicode(bytes).size(); });
    // A copy of text lines: what the clipboard's plain text gets.
    QString lines = bigMix;
    for (qsizetype i = 80; i + 1 < lines.size(); i += 81) {
        lines[i - 1] = u'\r';
        lines[i] = u'\n';
    }
    measure("ClipboardText::withLineFeeds, 64 Mi CR LF lines", big, bigRuns,
            [&] { sink += ClipboardText::withLineFeeds(lines).size(); });
    std::printf("(%lld)\n", static_cast<long long>(sink));
    return 0;
}
