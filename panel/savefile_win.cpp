/*
 * Runs the Win32 common save dialog, with separators turned to backslashes on the way in and back
 * to slashes on the way out.
 */
#include "savefile.h"

#include <QDir>
#include <QWidget>
#include <array>
#include <windows.h>

#include <commdlg.h>

QString askSaveFileName(QWidget *parent, const QString &title, const QString &suggested)
{
    std::array<wchar_t, 32768> path{}; // the longest path Windows takes
    const std::wstring start = QDir::toNativeSeparators(suggested).toStdWString();
    // One element is held back so the zeroed buffer stays terminated: a longer suggestion is cut
    // at 32767 characters.
    start.copy(path.data(), std::min(start.size(), path.size() - 1));
    const std::wstring caption = title.toStdWString();
    // Label and pattern pairs; the literal's implicit NUL makes the double one that ends the list.
    static const wchar_t filter[] = L"CSV files (*.csv)\0*.csv\0All files (*.*)\0*.*\0";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = parent ? HWND(parent->window()->winId()) : nullptr;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = path.data();
    ofn.nMaxFile = DWORD(path.size());
    ofn.lpstrTitle = caption.c_str();
    ofn.lpstrDefExt = L"csv";
    // OFN_NOCHANGEDIR keeps browsing from moving the working directory, which relative paths
    // depend on.
    ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (!GetSaveFileNameW(&ofn))
        return QString();
    return QDir::fromNativeSeparators(QString::fromWCharArray(path.data()));
}
