#pragma once

// Where to record the readings: the platform's save dialog (Qt's on Linux; Windows' own, which
// its Qt build leaves out). An existing file is offered without a warning, since the log only
// appends to it. Empty when the user cancels. The files offered are those of `kind` ending
// in `suffix`, which a name typed without one is given, or all files.

#include <QString>

class QWidget;

QString askSaveFileName(QWidget *parent, const QString &title, const QString &suggested,
                        const QString &kind = QStringLiteral("CSV files"),
                        const QString &suffix = QStringLiteral("csv"));
