#pragma once

// The dialog that asks for a pair of numbers, LO and HI: the limits' and the trend's fixed
// range.
//
// makeLoHiDialog  a dialog of `parent`'s, titled `title`, deleted once closed, with the boxes
//                 LO and HI (objects "lo" and "hi") holding lo and hi, a line for why a pair
//                 was refused ("why"), OK and Cancel. OK calls take(lo, hi, &error): true
//                 closes the dialog, false shows the error and keeps it open for another try.
//                 Not yet open: its buttons (`buttons`) take more before the caller opens it.

#include <QString>
#include <functional>

class QDialog;
class QDialogButtonBox;
class QWidget;

namespace panel {

struct LoHiDialog
{
    QDialog *dialog;
    QDialogButtonBox *buttons;
};

LoHiDialog makeLoHiDialog(QWidget *parent, const QString &title, const QString &lo,
                          const QString &hi,
                          std::function<bool(const QString &, const QString &, QString *)> take);

} // namespace panel
