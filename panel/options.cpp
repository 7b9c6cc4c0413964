/*
 * Turns the command line into an Options value and holds the usage text that goes with it. Qt's
 * own options and their values are taken out first, so the parser sees the program's arguments and
 * refuses what it does not know. Parsing is one pass that checks each option by itself, followed
 * by checks on combinations, which wait until the end so that the order of the options does not
 * matter. The first problem found ends the parsing, and its text comes back in the error field. A
 * new option has to be entered in the name tests, in the chain of branches and in the usage text.
 */
#include "options.h"

#include "failure.h"
#include "numbers.h"
#include "trendwindow.h"

#include <algorithm>

namespace panel {

// Qt's own options as Qt 6.4 takes them from the command line (QCoreApplication, QGuiApplication,
// QApplication and the X11 plugin), each also with "--". X11's are passed over on every platform.
enum class QtValue {
    None,   // a switch
    Next,   // the next argument, taken even when there is none
    IfAny,  // the next argument; left to the program when there is none
    Joined, // after "=" in the same argument
};
// One row of the table below. The name is written with a single dash, and a Joined name includes
// its "=", since it is compared as a prefix while the others must match in full.
struct QtOption
{
    const char16_t *name;
    QtValue value;
};
// The order of the rows does not matter: "-style" must match exactly and "-style=" needs the "=",
// so no argument fits both forms.
static constexpr QtOption kQtOptions[] = {
    {u"-platform", QtValue::Next},        {u"-platformpluginpath", QtValue::Next},
    {u"-platformtheme", QtValue::Next},   {u"-plugin", QtValue::Next},
    {u"-qwindowgeometry", QtValue::Next}, {u"-qwindowtitle", QtValue::Next},
    {u"-qwindowicon", QtValue::Next},     {u"-geometry", QtValue::Next},
    {u"-title", QtValue::Next},           {u"-icon", QtValue::Next},
    {u"-style", QtValue::IfAny},          {u"-stylesheet", QtValue::IfAny},
    {u"-session", QtValue::IfAny},        {u"-qmljsdebugger", QtValue::IfAny},
    {u"-display", QtValue::IfAny},        {u"-name", QtValue::IfAny},
    {u"-visual", QtValue::IfAny},         {u"-style=", QtValue::Joined},
    {u"-stylesheet=", QtValue::Joined},   {u"-qmljsdebugger=", QtValue::Joined},
    {u"-reverse", QtValue::None},         {u"-testability", QtValue::None},
    {u"-widgetcount", QtValue::None},     {u"-qdevel", QtValue::None},
    {u"-qdebug", QtValue::None},          {u"-nograb", QtValue::None},
    {u"-dograb", QtValue::None},
};

// What Qt leaves of the command line: its own options and their values taken out.
static QStringList withoutQtOptions(const QStringList &args)
{
    // The program's name is kept unexamined, so the parser can start at index 1 here as well; an
    // empty list stays empty.
    QStringList left = args.mid(0, 1);
    for (qsizetype i = 1; i < args.size(); ++i) {
        // A view into args, which is constant and outlives it. Stripping a dash moves the view and
        // leaves the argument as it was, so "--port" is still passed on with both dashes.
        QStringView arg = args[i];
        if (arg.startsWith(u"--"))
            arg = arg.mid(1);
        const bool hasNext = i + 1 < args.size();
        const auto qts = [&](const QtOption &option) {
            const QStringView name(option.name);
            switch (option.value) {
            case QtValue::Joined:
                return arg.startsWith(name);
            // As the last argument such an option does not match and stays in the list: a closing
            // "-style" is then reported by parseOptions as an unknown option.
            case QtValue::IfAny:
                return arg == name && hasNext;
            default:
                return arg == name;
            }
        };
        const auto found = std::find_if(std::begin(kQtOptions), std::end(kQtOptions), qts);
        // For "-title --reopen" the second argument is skipped as the title and never reaches the
        // parser. When a Next option comes last, the extra step puts i past the end, which the
        // loop's condition allows for.
        if (found == std::end(kQtOptions))
            left << args[i];
        else if (found->value == QtValue::Next || found->value == QtValue::IfAny)
            ++i; // its value
    }
    return left;
}

// Returns either the parsed options or a result made by fail, so a caller has to look at error
// before it uses the rest.
Options parseOptions(const QStringList &commandLine)
{
    const QStringList args = withoutQtOptions(commandLine);
    Options options;
    QStringList seen;
    // Looked for ahead of the loop so that an error met earlier still reports it: "--bogus --help"
    // gives both error and help. This search also sees a "--help" that is another option's value,
    // but without an error the loop alone decides, and "--log --help" just names the log.
    const bool help = args.mid(1).contains(u"--help") || args.mid(1).contains(u"/?");
    // Starts from a fresh Options, so nothing parsed before the failure reaches the caller.
    const auto fail = [help](const QString &text) {
        Options failed;
        failed.error = text;
        failed.help = help;
        return failed;
    };
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool hasValue = false;
        // Splits at the first "=", so "--log=a=b" gives the name "--log" and the value "a=b".
        // Arguments without two leading dashes are left whole.
        if (const qsizetype equals = name.indexOf(u'='); name.startsWith(u"--") && equals > 0) {
            value = name.mid(equals + 1);
            name.truncate(equals);
            hasValue = true;
        }
        const bool takesValue = name == u"--log" || name == u"--port" || name == u"--channel" ||
                                name == u"--metrics" || name == u"--trend-range" ||
                                name == u"--limits" || name == u"--control";
        // A name accepted here needs its own branch further down, because the last else takes
        // whatever remains as a request for help.
        const bool flag = name == u"--trend" || name == u"--reopen" || name == u"--help" ||
                          name == u"/?" || name == u"--headless" || name == u"--read";
        if (!takesValue && !flag)
            return fail(QStringLiteral("unknown option: %1").arg(args[i]));
        // The name is compared without its value, so "--log a --log=b" counts as twice. "--help"
        // and "/?" are different names and may stand together.
        if (seen.contains(name))
            return fail(QStringLiteral("%1 given twice").arg(name));
        seen << name;
        if (flag && hasValue)
            return fail(QStringLiteral("%1 takes no value").arg(name));
        // The next argument is taken as it is, even with a leading dash: "--log -" and a range
        // with a negative lower end depend on that. Advancing i keeps the value from being read as
        // an option.
        if (takesValue && !hasValue) {
            if (i + 1 >= args.size())
                return fail(QStringLiteral("%1 needs a value").arg(name));
            value = args[++i];
            hasValue = true;
        }
        // Catches "--log=" as well as an empty argument. The checks after the loop take an empty
        // string to mean that the option was not given, so an empty value must not get through.
        if (takesValue && value.isEmpty())
            return fail(QStringLiteral("%1: the value is empty").arg(name));
        if (name == u"--log") {
            options.log = value;
        } else if (name == u"--port") {
            if (value == u"serial:")
                return fail(QStringLiteral("--port serial: needs a serial number after it"));
            options.port = value;
        } else if (name == u"--metrics") {
            options.metrics = value; // the address is checked as the page starts
        } else if (name == u"--trend") {
            options.trend = true;
        } else if (name == u"--reopen") {
            options.reopen = true;
        } else if (name == u"--headless") {
            options.headless = true;
        } else if (name == u"--control") {
            options.control = value;
        } else if (name == u"--read") {
            options.read = true;
        } else if (name == u"--channel") {
            // The conversion is run for its exception alone and its result is dropped; what is
            // stored is the text as typed. Catching the error here turns it into an ordinary
            // option error.
            try {
                // As the channel box reads its text.
                (void)common::toByte(common::leadingNumber(value));
            } catch (const common::ConversionError &e) {
                return fail(QStringLiteral("--channel: ") + e.cause());
            }
            options.channel = value;
        } else if (name == u"--trend-range") {
            // Exactly two halves are required: "5" and "1:2:3" never reach parseTrendRange and are
            // refused with the text preset in error.
            const QStringList halves = value.split(u':');
            QString error = QStringLiteral("LO:HI needs two whole numbers");
            const auto range =
                halves.size() == 2 ? parseTrendRange(halves[0], halves[1], &error) : std::nullopt;
            if (!range)
                return fail(QStringLiteral("--trend-range %1: ").arg(value) + error);
            options.trendRange = range;
        } else if (name == u"--limits") {
            QString error;
            options.limits = parseLimits(value, &error);
            if (!options.limits)
                return fail(QStringLiteral("--limits ") + error);
        } else {
            options.help = true;
        }
    }
    if (options.headless && options.port.isEmpty())
        return fail(QStringLiteral("--headless needs --port"));
    if (options.headless && options.trend)
        return fail(QStringLiteral("--trend needs a window: not with --headless"));
    if (options.headless && options.trendRange)
        return fail(QStringLiteral("--trend-range needs a window: not with --headless"));
    // Reading once has its own rules and leaves through its own return.
    if (options.read) {
        if (options.headless || options.trend || !options.log.isEmpty() || options.reopen)
            return fail(QStringLiteral("--read takes --control PATH or --port NAME [--channel N] "
                                       "alone"));
        // The two sides are equal when both options are missing and when both are given, so one
        // test refuses both cases.
        if (options.control.isEmpty() == options.port.isEmpty())
            return fail(QStringLiteral("--read needs --control PATH or --port NAME (one of them)"));
        if (!options.control.isEmpty() && !options.channel.isEmpty())
            return fail(QStringLiteral("--channel goes with --port: the panel at --control "
                                       "reads its own channel"));
        // Returning here is needed: the check below would otherwise refuse "--read --port NAME
        // --channel 2", as headless is not set.
        return options;
    }
    if (!options.headless && !options.channel.isEmpty())
        return fail(
            QStringLiteral("--channel goes with --headless or --read (the window has its box)"));
    return options;
}

// The second argument is a run of spaces as long as the program's name; with the seven spaces
// before it, matching "usage: ", the continuation lines align under the first option. Both are
// passed in one arg call, which replaces them in a single pass, so a "%2" inside the program's
// name is left alone.
QString usage(const QString &program)
{
    return QStringLiteral(
               "usage: %1 [--log FILE] [--trend] [--trend-range LO:HI] [--port NAME]\n"
               "       %2 [--reopen] [--limits LO:HI] [--metrics ADDRESS:PORT]\n"
               "       %2 [--control PATH] [Qt options]\n"
               "       %1 --headless --port NAME [--channel N] [--log FILE|-] [--reopen]\n"
               "       %2 [--limits LO:HI] [--metrics ADDRESS:PORT] [--control PATH]\n"
               "       %1 --read --control PATH [--limits LO:HI]\n"
               "       %1 --read --port NAME [--channel N] [--limits LO:HI]\n"
               "\n"
               "  --log FILE    record every reading, output command and port event to FILE\n"
               "                (CSV; an existing file is appended to)\n"
               "  --trend       show the trend window: the last 10 minutes as a strip chart and\n"
               "                the figures since OPEN\n"
               "  --trend-range LO:HI\n"
               "                the trend's value axis fixed from LO to HI (LO below HI)\n"
               "                instead of scaled to the readings\n"
               "  --limits LO:HI\n"
               "                a reading from LO to HI passes, one outside them and every X\n"
               "                fails: a fail shows in the reading's colour, the trend draws\n"
               "                the band and counts both, the log gains a last column limit;\n"
               "                with --headless the exit status is 3 when any reading failed\n"
               "  --port NAME   OPEN opens the board NAME leads to now: a device path or a link\n"
               "                to one (/dev/serial/by-id/...), COMn, or serial:SN (the USB\n"
               "                port with serial number SN); typing a number takes that instead\n"
               "  --reopen      when the port is gone, wait for the same board and open it\n"
               "                again when it returns\n"
               "  --headless    no window and no display: open the board --port names at once\n"
               "                and poll it as OPEN does, until SIGTERM or SIGINT (a last close\n"
               "                row, exit status 0); the log's rows go to standard output\n"
               "                unless --log names a file; SIGHUP opens the log file afresh\n"
               "  --channel N   with --headless or --read --port: the channel to read, as the\n"
               "                channel box takes it (0 when not given)\n"
               "  --log -       the log on standard output\n"
               "  --metrics ADDRESS:PORT\n"
               "                serve the readings for Prometheus at http://ADDRESS:PORT/metrics\n"
               "                (127.0.0.1:9464; a bare PORT is loopback). An address other\n"
               "                than loopback (0.0.0.0:9464) lets anyone who reaches it read\n"
               "                the readings; nothing can be changed through it\n"
               "  --control PATH  listen on the control socket PATH (a socket file in a folder\n"
               "                only the user may change; on Windows a pipe's name): scripts\n"
               "                follow the log's rows and ask for the channel, OPEN, the\n"
               "                board's identity and the figures (JSON lines, see man\n"
               "                tarn-usbio)\n"
               "  --read        print one reading and exit (status 1 on an \"X\", its cause on\n"
               "                standard error): the next tick's of the panel at --control\n"
               "                PATH, or with --port, the board opened as OPEN does, read once\n"
               "                on --channel N (0 when not given) and closed\n"
               "  --help, /?    this text\n"
               "\n"
               "Without options the panel is the plain window. Right-click it (or press the Menu\n"
               "key or Shift+F10 on OPEN) for the same features. Qt's own options, such as\n"
               "-platform and -style, work as in every Qt program.\n")
        .arg(program, QString(program.size(), u' '));
}

} // namespace panel
