#include "app/aboutdialog.h"

#include "platform/focusframe.h"
#include "platform/palette.h"
#include "platform/twips.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName("frmAbout");
    setWindowTitle("About");
    setModal(true);
    setFixedSize(Twips::px(5565), Twips::px(3705));
    Palette::fill(this, Palette::Form);

    auto *image = new QLabel(this);
    image->setObjectName("Image1");
    image->setGeometry(Twips::rect(825, 45, 3915, 1215));
    image->setPixmap(QIcon(":/images/about.png").pixmap(QSize(261, 81), devicePixelRatioF()));
    image->setScaledContents(true);
    image->setAccessibleName(tr("Tessalink"));

    auto *credits = new QTextEdit(this);
    credits->setObjectName("Text1");
    credits->setGeometry(Twips::rect(322, 1290, 4920, 1680));
    credits->setReadOnly(true);
    credits->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Palette::fillText(credits, Palette::Form);
    credits->setPlainText(
        tr("Tessalink %1\n"
           "A workbench for raw TCP conversations, driven by hand.\n"
           "\n"
           "Open a connection or a listener, type bytes at a server or a device, "
           "and watch exactly what goes over the wire.\n"
           "\n"
           "Built with Qt %2.\n"
           "By the Tessalink developers.\n"
           "Published under the MIT licence.")
            .arg(QStringLiteral(TESSALINK_VERSION), QString::fromLatin1(qVersion())));
    credits->selectAll();
    credits->setAlignment(Qt::AlignHCenter);
    QTextCursor cursor = credits->textCursor();
    cursor.clearSelection();
    cursor.movePosition(QTextCursor::Start);
    credits->setTextCursor(cursor);

    auto *close = new QPushButton("Close", this);
    close->setObjectName("cmdClose");
    close->setGeometry(Twips::rect(1740, 3150, 2085, 390));
    close->setDefault(true);
    FocusFrameStyle::apply(close);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}
