/*
 * Hands the request to Qt's dialog; the default kind and suffix give the filter "CSV files
 * (*.csv);;All files (*)".
 */
#include "savefile.h"

#include <QFileDialog>

QString askSaveFileName(QWidget *parent, const QString &title, const QString &suggested,
                        const QString &kind, const QString &suffix)
{
    return QFileDialog::getSaveFileName(
        parent, title, suggested, QStringLiteral("%1 (*.%2);;All files (*)").arg(kind, suffix),
        nullptr, QFileDialog::DontConfirmOverwrite);
}
