/*
 * Builds the dialog and wires its buttons, but leaves opening it to the caller. The boxes' texts
 * go unparsed to take, which alone decides whether OK closes the dialog; Cancel closes it without
 * calling take.
 */
#include "lohidialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace panel {

LoHiDialog makeLoHiDialog(QWidget *parent, const QString &title, const QString &lo,
                          const QString &hi,
                          std::function<bool(const QString &, const QString &, QString *)> take)
{
    auto *dialog = new QDialog(parent);
    // Closing deletes the dialog with its children, so the returned pointers must not be used
    // after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto *loBox = new QLineEdit(lo, dialog);
    auto *hiBox = new QLineEdit(hi, dialog);
    auto *why = new QLabel(dialog);
    loBox->setObjectName(QStringLiteral("lo"));
    hiBox->setObjectName(QStringLiteral("hi"));
    why->setObjectName(QStringLiteral("why"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    auto *form = new QFormLayout(dialog);
    form->addRow(QStringLiteral("LO"), loBox);
    form->addRow(QStringLiteral("HI"), hiBox);
    form->addRow(why);
    form->addRow(buttons);
    // The dialog is both the connection's context and the parent of the boxes and label, so the
    // captured pointers stay valid for as long as this can run.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog,
                     [dialog, loBox, hiBox, why, take = std::move(take)] {
                         QString error;
                         if (take(loBox->text(), hiBox->text(), &error))
                             dialog->accept();
                         else
                             why->setText(error); // and the dialog stays for another try
                     });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return {dialog, buttons};
}

} // namespace panel
