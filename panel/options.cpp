/*
 * Reads the argument list in one pass from left to right, and holds the --help text. An argument
 * is split at its '=', its name is checked against the known ones and those already seen, then its
 * value is checked and stored; the first fault ends the pass. File and port names are handed back
 * as typed, without a look at the disk or the ports.
 */
#include "options.h"

namespace panel {

Options parseOptions(const QStringList &args)
{
    Options options;
    QStringList seen;
    // Starts from a fresh Options, so what earlier arguments had already set is dropped along with
    // the local one.
    const auto fail = [](const QString &text) {
        Options failed;
        failed.error = text;
        return failed;
    };
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool hasValue = false;
        // Cut at the first '=' alone: --log=a=b.csv gives --log and a=b.csv. --log= counts as
        // having a value, an empty one, which is refused below instead of taking the next
        // argument.
        if (const qsizetype equals = name.indexOf(u'='); name.startsWith(u"--") && equals > 0) {
            value = name.mid(equals + 1);
            name.truncate(equals);
            hasValue = true;
        }
        const bool takesValue = name == u"--log" || name == u"--port";
        const bool flag = name == u"--trend" || name == u"--reopen" || name == u"--help";
        if (!takesValue && !flag)
            return fail(QStringLiteral("unknown option: %1").arg(args[i]));
        // Compared after the cut, so --log=a followed by --log b is a repeat too.
        if (seen.contains(name))
            return fail(QStringLiteral("%1 given twice").arg(name));
        seen << name;
        if (flag && hasValue)
            return fail(QStringLiteral("%1 takes no value").arg(name));
        if (takesValue && !hasValue) {
            if (i + 1 >= args.size())
                return fail(QStringLiteral("%1 needs a value").arg(name));
            // Stepping i here keeps the loop from reading the value as an option of its own.
            value = args[++i];
            hasValue = true;
        }
        if (takesValue && value.isEmpty())
            return fail(QStringLiteral("%1: the value is empty").arg(name));
        if (name == u"--log") {
            options.log = value;
        } else if (name == u"--port") {
            // Only the bare prefix is caught; whether serial:SN leads to a board is not asked
            // here.
            if (value == u"serial:")
                return fail(QStringLiteral("--port serial: needs a serial number after it"));
            options.port = value;
        } else if (name == u"--trend") {
            options.trend = true;
        } else if (name == u"--reopen") {
            options.reopen = true;
        } else {
            options.help = true;
        }
    }
    return options;
}

QString usage(const QString &program)
{
    return QStringLiteral(
               "usage: %1 [--log FILE] [--trend] [--port NAME] [--reopen] [Qt options]\n"
               "\n"
               "  --log FILE    record every reading, output command and port event to FILE\n"
               "                (CSV; an existing file is appended to)\n"
               "  --trend       show the trend window: the last 10 minutes as a strip chart and\n"
               "                the figures since OPEN\n"
               "  --port NAME   OPEN opens the board NAME leads to now: a device path or a link\n"
               "                to one (/dev/serial/by-id/...), COMn, or serial:SN (the USB\n"
               "                port with serial number SN); typing a number takes that instead\n"
               "  --reopen      when the port is gone, wait for the same board and open it\n"
               "                again when it returns\n"
               "  --help        this text\n"
               "\n"
               "Without options the panel is the plain window. Right-click it (or press the Menu\n"
               "key or Shift+F10 on OPEN) for the same features. Qt's own options, such as\n"
               "-platform and -style, work as in every Qt program.\n")
        .arg(program);
}

} // namespace panel
