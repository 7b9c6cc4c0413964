/*
 * Asks with Qt's static save dialog, which returns only once the user has answered; events still
 * run meanwhile.
 */
#include "savefile.h"

#include <QFileDialog>

QString askSaveFileName(QWidget *parent, const QString &title, const QString &suggested)
{
    return QFileDialog::getSaveFileName(parent, title, suggested,
                                        QStringLiteral("CSV files (*.csv);;All files (*)"), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}
