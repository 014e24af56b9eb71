// The desktop program's command line: what it reads from its arguments, and the real binary's
// --help, --version and bad usage without any display (which starting the window would need).

#include "app/CommandLine.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// QTest runs each test once per row of the function with the same name and "_data". One test calls
// parseCommandLine in this process, the other starts the built program and checks its exit status
// and output.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void binary_data();
    void binary();
};

// The arguments come without the program's name. The problem is empty except with BadUsage.
void TestCommandLine::parse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<QString>("problem");
    using A = CommandLine::Action;
    QTest::newRow("none") << QStringList{} << A::Run << QString();
    QTest::newRow("--help") << QStringList{"--help"} << A::Help << QString();
    QTest::newRow("-h") << QStringList{"-h"} << A::Help << QString();
    QTest::newRow("--version") << QStringList{"--version"} << A::Version << QString();
    QTest::newRow("-v") << QStringList{"-v"} << A::Version << QString();
    // The first argument that decides ends the parsing: here the unknown option after --help is
    // not reported, and in the next row --version no longer counts.
    QTest::newRow("first decides: help")
        << QStringList{"--help", "--bogus"} << A::Help << QString();
    QTest::newRow("first decides: bad")
        << QStringList{"--bogus", "--version"} << A::BadUsage << "unknown option: --bogus";
    QTest::newRow("unknown long") << QStringList{"--folder"} << A::BadUsage
                                  << "unknown option: --folder";
    QTest::newRow("unknown short") << QStringList{"-x"} << A::BadUsage << "unknown option: -x";
    // -reverse takes no value, so the whole argument is unknown and is quoted in full.
    QTest::newRow("flag with a value")
        << QStringList{"-reverse=1"} << A::BadUsage << "unknown option: -reverse=1";
    QTest::newRow("positional") << QStringList{"machines.dat"} << A::BadUsage
                                << "unexpected argument: machines.dat";
    // A dash alone counts as a positional argument, not as an option.
    QTest::newRow("lone dash") << QStringList{"-"} << A::BadUsage << "unexpected argument: -";
    // Qt's own options stay Qt's, with their values.
    QTest::newRow("-platform offscreen")
        << QStringList{"-platform", "offscreen"} << A::Run << QString();
    QTest::newRow("--platform offscreen")
        << QStringList{"--platform", "offscreen"} << A::Run << QString();
    QTest::newRow("session restart") << QStringList{"-session", "10d3a2b"} << A::Run << QString();
    QTest::newRow("-style=fusion -reverse")
        << QStringList{"-style=fusion", "-reverse"} << A::Run << QString();
    // The option takes whatever follows as its value, so this --help is a window title and the
    // program runs.
    QTest::newRow("a value that looks like ours")
        << QStringList{"-qwindowtitle", "--help"} << A::Run << QString();
    // After the skipped pair "-display", ":1" parsing goes on and still finds --version.
    QTest::newRow("then ours") << QStringList{"-display", ":1", "--version"} << A::Version
                               << QString();
    QTest::newRow("value missing")
        << QStringList{"-platform"} << A::BadUsage << "-platform needs a value";
}

void TestCommandLine::parse() {
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, problem);
    const CommandLine line = parseCommandLine(arguments);
    QCOMPARE(line.action, action);
    QCOMPARE(line.problem, problem);
}

// The patterns must match a stream from start to end, so an empty one demands that nothing was
// written to it.
void TestCommandLine::binary_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // a pattern for the whole standard output
    QTest::addColumn<QString>("err"); // and for the standard error
    // The path becomes part of a pattern; unescaped, a "." or "+" in it would not stand for
    // itself.
    const QString dir = QRegularExpression::escape(QFileInfo(KORVANE_BINARY).absolutePath());
    // Only the first line is fixed. One or more non-empty lines must follow, each ended by a
    // newline, so their wording can change without breaking the test.
    const QString usage = "usage: korvane \\[--help \\| --version\\]\n(.+\n)+";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QString();
    QTest::newRow("--version")
        << QStringList{"--version"} << 0
        << QStringLiteral("korvane %1\nprogram folder: %2 \\(the folder of the binary\\)\n"
                          "licence: %2/License.txt\n")
               .arg(QRegularExpression::escape(KORVANE_VERSION), dir)
        << QString();
    // Bad usage exits with 2, leaves the standard output empty and puts the problem, then the
    // usage, on the standard error.
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << 2 << QString() << "korvane: unknown option: --bogus\n" + usage;
}

// Without a display, QApplication would end the program: these must end before it.
void TestCommandLine::binary() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // Changes a copy, so this process keeps its own variables. QT_QPA_PLATFORM goes as well, since
    // a value such as "offscreen" would let a QApplication start without a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(KORVANE_BINARY, arguments);
    // Also fails when the program could not be started at all.
    QVERIFY(process.waitForFinished(60000));
    const QString stdOut = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(process.readAllStandardError());
    // Checked before the exit code, which means something only after a normal exit.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // On a wrong status the failure message shows what the program wrote to its standard error.
    QVERIFY2(process.exitCode() == status, qPrintable(stdErr));
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(out)).match(stdOut).hasMatch(),
             qPrintable(stdOut));
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(err)).match(stdErr).hasMatch(),
             qPrintable(stdErr));
}

// Runs the tests under a QCoreApplication, so the test program needs no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
