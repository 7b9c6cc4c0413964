/*
 * Fills an OPENFILENAMEW for the Windows save dialog, which writes the chosen path over the
 * suggested one in the same buffer. The structure only points at the strings, so they stay in
 * locals that outlive the call.
 */
#include "savefile.h"

#include <QDir>
#include <QWidget>
#include <array>
#include <windows.h>

#include <commdlg.h>

QString askSaveFileName(QWidget *parent, const QString &title, const QString &suggested,
                        const QString &kind, const QString &suffix)
{
    std::array<wchar_t, 32768> path{}; // the longest path Windows takes
    const std::wstring start = QDir::toNativeSeparators(suggested).toStdWString();
    // At most 32767 characters are copied, so the zeroed array still ends in a null.
    start.copy(path.data(), std::min(start.size(), path.size() - 1));
    const std::wstring caption = title.toStdWString();
    // Pairs of a name and a pattern, each ended by a null, and a null after the last.
    const QString pattern = QStringLiteral("*.") + suffix;
    QString pairs = kind + QStringLiteral(" (") + pattern + u')' + QChar(0) + pattern + QChar(0) +
                    QStringLiteral("All files (*.*)") + QChar(0) + QStringLiteral("*.*") + QChar(0);
    // The conversion keeps the embedded nulls, and c_str() supplies the last one, which ends the
    // list.
    const std::wstring filter = pairs.toStdWString();
    const std::wstring extension = suffix.toStdWString();
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = parent ? HWND(parent->window()->winId()) : nullptr;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = path.data();
    ofn.nMaxFile = DWORD(path.size());
    ofn.lpstrTitle = caption.c_str();
    ofn.lpstrDefExt = extension.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    // Zero means a cancel or a failed dialog; the caller gets an empty string for both.
    if (!GetSaveFileNameW(&ofn))
        return QString();
    return QDir::fromNativeSeparators(QString::fromWCharArray(path.data()));
}
