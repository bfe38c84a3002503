#pragma once

#include <QDialog>

// frmAbout: the program's picture and credits; built afresh each time it is shown.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent);
};
