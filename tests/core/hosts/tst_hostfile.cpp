/*
 * Checks the reading, appending, rewriting and in-place editing of a comma-separated host list,
 * down to single bytes. Reading takes fields one after another across line ends, three to a
 * record, so a missing or extra comma shifts the hosts after it; much of the test data causes such
 * slips and shows which lines they touch. Hosts are compared through summary, which flattens a
 * list to one string. Tests that touch the disk work in a QTemporaryDir of their own, except
 * fixturesLoadAlike, which reads ready-made files, so no test depends on what another has left
 * behind.
 */
#include "core/hosts/HostFile.h"
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// name|address|flag per record, records joined by ";"
QString summary(const QList<HostRecord>& hosts) {
    // The separators are not escaped, so test data must not hold a | or ; inside a field, or two
    // different lists could give the same text.
    QStringList out;
    for (const HostRecord& h : hosts)
        out << h.name + u'|' + h.address + u'|' + h.flag;
    return out.join(u';');
}
} // namespace

class TestHostFile : public QObject {
    Q_OBJECT
private slots:
    void fields_data();
    void fields();
    void records_data();
    void records();
    void fixturesLoadAlike();
    void missingFileIsCreatedEmpty();
    void unreadableFileIsLeftAlone();
    void appendEndsAnUnterminatedLastLine_data();
    void appendEndsAnUnterminatedLastLine();
    void rewriteReplacesWholeFile();
    void unplacedLines_data();
    void unplacedLines();
    void edits_data();
    void edits();
    void linesDecodeInTheirOwnEncoding();
    void failedWritesKeepOldFile_data();
    void failedWritesKeepOldFile();
    void fieldsReadBackAsWritten_data();
    void fieldsReadBackAsWritten();
};

void TestHostFile::fields_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("comma and CR LF") << QByteArray("a,b\r\nc") << QStringList{"a", "b", "c"};
    QTest::newRow("LF alone") << QByteArray("a,b\nc\n") << QStringList{"a", "b", "c"};
    QTest::newRow("CR alone") << QByteArray("a\rb\r") << QStringList{"a", "b"};
    QTest::newRow("blanks before a field skipped")
        << QByteArray("  a, \tb") << QStringList{"a", "b"};
    QTest::newRow("blanks after a field kept") << QByteArray("a ,b") << QStringList{"a ", "b"};
    QTest::newRow("quoted field keeps its comma")
        << QByteArray("\"x, y\",z") << QStringList{"x, y", "z"};
    QTest::newRow("text after closing quote dropped")
        << QByteArray("\"x\"junk,z") << QStringList{"x", "z"};
    QTest::newRow("unclosed quote runs to the end") << QByteArray("\"x,y") << QStringList{"x,y"};
    QTest::newRow("empty line is one empty field")
        << QByteArray("a\r\n\r\nb") << QStringList{"a", "", "b"};
    QTest::newRow("empty field between commas") << QByteArray("a,,b") << QStringList{"a", "", "b"};
    // No bytes give no field at all, unlike a blank line, which gives one empty field; atEnd is
    // true from the start.
    QTest::newRow("nothing") << QByteArray() << QStringList{};
}

void TestHostFile::fields() {
    QFETCH(QByteArray, data);
    QFETCH(QStringList, fields);
    DatFieldReader reader(data);
    QStringList got;
    while (!reader.atEnd())
        got << QString::fromLatin1(*reader.next());
    QCOMPARE(got, fields);
    QVERIFY(!reader.next().has_value()); // a read past the end is an error
}

void TestHostFile::records_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("hosts");
    QTest::addColumn<bool>("truncated");
    QTest::newRow("two hosts") << QByteArray("a,10.0.0.1,1\r\nb,10.0.0.2,0\r\n")
                               << "a|10.0.0.1|1;b|10.0.0.2|0" << false;
    QTest::newRow("last line without line end")
        << QByteArray("a,10.0.0.1,1\r\nb,10.0.0.2,0") << "a|10.0.0.1|1;b|10.0.0.2|0" << false;
    QTest::newRow("comment line skipped")
        << QByteArray("a,1.1.1.1,0\r\n# office printers\r\nb,2.2.2.2,1\r\n")
        << "a|1.1.1.1|0;b|2.2.2.2|1" << false;
    QTest::newRow("comment with commas skips one field")
        << QByteArray("#old,10.0.0.9,1\r\nc,10.0.0.3,0\r\n") << "10.0.0.9|1|c" << true;
    QTest::newRow("only comments") << QByteArray("# one\n# two\n") << "" << false;
    // The blank line gives one empty field that starts a second record with nothing to complete
    // it, so truncated is set although no host is lost.
    QTest::newRow("trailing empty line drops nothing before it")
        << QByteArray("a,1.1.1.1,1\r\n\r\n") << "a|1.1.1.1|1" << true;
    QTest::newRow("truncated last record dropped")
        << QByteArray("a,1.1.1.1,1\r\nb,2.2") << "a|1.1.1.1|1" << true;
    QTest::newRow("leading blank and quoted name")
        << QByteArray(" x,1.1.1.1,0\r\n\"Smith, J\",2.2.2.2,1\r\n")
        << "x|1.1.1.1|0;Smith, J|2.2.2.2|1" << false;
    QTest::newRow("flags other than 1 kept as read")
        << QByteArray("a,1.1.1.1,2\nb,1.1.1.2,yes\nc,1.1.1.3,\n")
        << "a|1.1.1.1|2;b|1.1.1.2|yes;c|1.1.1.3|" << false;
}

void TestHostFile::records() {
    QFETCH(QByteArray, data);
    QFETCH(QString, hosts);
    QFETCH(bool, truncated);
    // Starts as the opposite of the expected value, so the test fails if the parser never writes
    // it.
    bool cut = !truncated;
    QCOMPARE(summary(parseHostRecords(data, &cut)), hosts);
    QCOMPARE(cut, truncated);
}

// The same two hosts must load alike with either line end. KORVANE_FIXTURES has to be a string
// literal, as it is joined to the file name at compile time.
void TestHostFile::fixturesLoadAlike() {
    const HostFileLoad crlf = loadHostFile(QStringLiteral(KORVANE_FIXTURES "/two-hosts-crlf.dat"));
    const HostFileLoad lf = loadHostFile(QStringLiteral(KORVANE_FIXTURES "/two-hosts-lf.dat"));
    QCOMPARE(crlf.outcome, HostFileLoad::Outcome::Read);
    QCOMPARE(summary(crlf.hosts), QStringLiteral("a|10.0.0.1|1;b|10.0.0.2|0"));
    QCOMPARE(summary(lf.hosts), summary(crlf.hosts));
    QVERIFY(!lf.truncated);
    QVERIFY(lf.readsWhole() && crlf.readsWhole());
}

void TestHostFile::missingFileIsCreatedEmpty() {
    QTemporaryDir dir;
    const QString path = dir.filePath("machines.dat");
    const HostFileLoad load = loadHostFile(path);
    QCOMPARE(load.outcome, HostFileLoad::Outcome::Empty);
    QVERIFY(load.error.isEmpty());
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFile(path).size(), 0);
    QCOMPARE(loadHostFile(path).outcome, HostFileLoad::Outcome::Empty);
}

void TestHostFile::unreadableFileIsLeftAlone() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("machines.dat");
    // A folder at the file's path cannot be read as a file, even by root, so this case needs no
    // permission bits.
    QVERIFY(QDir().mkdir(folder));
    HostFileLoad load = loadHostFile(folder);
    QCOMPARE(load.outcome, HostFileLoad::Outcome::Unreadable);
    QVERIFY(load.error.contains(folder));
    QVERIFY(QFileInfo(folder).isDir());
    const HostFileLoad read = readHostFile(folder);
    QCOMPARE(read.outcome, HostFileLoad::Outcome::Unreadable);
    QVERIFY(read.error.contains(folder));
    // Reading alone creates nothing.
    QCOMPARE(readHostFile(dir.filePath("missing.dat")).outcome, HostFileLoad::Outcome::Empty);
    QVERIFY(!QFile::exists(dir.filePath("missing.dat")));
    // A link to nowhere is not loaded as an empty list, nor created through.
    const QString dangling = dir.filePath("dangling.dat");
    // To a plain existence check the link looks like a missing file, because QFile::exists follows
    // links and gives false when the target is absent. A missing file gives Empty, but this must
    // give Unreadable.
    QVERIFY(QFile::link(dir.filePath("gone.dat"), dangling));
    load = loadHostFile(dangling);
    QCOMPARE(load.outcome, HostFileLoad::Outcome::Unreadable);
    QVERIFY(load.error.contains(dangling));
    QVERIFY(!QFile::exists(dir.filePath("gone.dat")));

    // QSKIP leaves the function at once, so the permission case comes last and the checks above
    // still run as root.
    if (geteuid() == 0) QSKIP("root reads files whatever their mode");
    const QString path = dir.filePath("locked.dat");
    writeAll(path, "a,1.1.1.1,1\r\n");
    QFile::setPermissions(path, QFileDevice::WriteOwner);
    load = loadHostFile(path);
    QCOMPARE(load.outcome, HostFileLoad::Outcome::Unreadable);
    QVERIFY(load.error.contains(path));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(readAll(path), QByteArray("a,1.1.1.1,1\r\n"));
}

void TestHostFile::appendEndsAnUnterminatedLastLine_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("empty") << QByteArray() << QByteArray("n,1.2.3.4,1\r\n");
    QTest::newRow("ended by CR LF")
        << QByteArray("a,1.1.1.1,0\r\n") << QByteArray("a,1.1.1.1,0\r\nn,1.2.3.4,1\r\n");
    QTest::newRow("ended by LF") << QByteArray("a,1.1.1.1,0\n")
                                 << QByteArray("a,1.1.1.1,0\nn,1.2.3.4,1\r\n");
    // The last host has no line end, so CR LF goes in first; otherwise the file would hold 0n as
    // one field and the new host would be lost in the old line.
    QTest::newRow("no line end") << QByteArray("a,1.1.1.1,0")
                                 << QByteArray("a,1.1.1.1,0\r\nn,1.2.3.4,1\r\n");
}

void TestHostFile::appendEndsAnUnterminatedLastLine() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath("machines.dat");
    writeAll(path, before);
    const WriteOutcome w = appendHostLine(path, *hostLine("n", "1.2.3.4", true));
    QVERIFY2(w.ok, qPrintable(w.error));
    QCOMPARE(readAll(path), after);
}

void TestHostFile::rewriteReplacesWholeFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("machines.dat");
    writeAll(path, "# note\nold,9.9.9.9,1\nother,8.8.8.8,0\n");
    const WriteOutcome w =
        rewriteHostFile(path, {*hostLine("a", "1.1.1.1", false), *hostLine("b", "2.2.2.2", true)});
    QVERIFY2(w.ok, qPrintable(w.error));
    QCOMPARE(readAll(path), QByteArray("a,1.1.1.1,0\r\nb,2.2.2.2,1\r\n"));
    QVERIFY(rewriteHostFile(path, {}).ok);
    QCOMPARE(readAll(path), QByteArray());
}

void TestHostFile::failedWritesKeepOldFile_data() {
    QTest::addColumn<bool>("rewrite");
    QTest::newRow("rewrite") << true;
    QTest::newRow("append") << false;
}

void TestHostFile::failedWritesKeepOldFile() {
    QFETCH(bool, rewrite);
    QTemporaryDir dir;
    const QString path = dir.filePath("machines.dat");
    const QByteArray old = "a,1.1.1.1,0\r\nb,2.2.2.2,1";
    writeAll(path, old);
    const QByteArray longLine = *hostLine(QString(200, u'x'), "3.3.3.3", true);
    WriteOutcome w;
    {
        // old has 24 bytes, so the limit is 34, too little for either write with its 210-byte long
        // line. The block ends the limit object's life before the checks below.
        FileSizeLimit limit(old.size() + 10);
        w = rewrite ? rewriteHostFile(path, {*hostLine("c", "3.3.3.3", true), longLine})
                    : appendHostLine(path, longLine);
    }
    QVERIFY(!w.ok);
    QVERIFY(w.error.contains(path));
    QCOMPARE(readAll(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"machines.dat"});
}

namespace {
const QByteArray kMissingFlag = "a,127.0.0.1,1\nnewhost,127.0.0.5\nprinter,127.0.0.6,0\n"
                                "b,127.0.0.7,1\n";
const QByteArray kCommaComment = "a,127.0.0.1,1\n# printers, 2nd floor\np,127.0.0.6,0\n"
                                 "q,127.0.0.7,1\n";

QString ranges(const QList<HostLineRange>& unplaced) {
    QStringList out;
    for (const HostLineRange& r : unplaced)
        out << (r.first == r.last ? QString::number(r.first)
                                  : QStringLiteral("%1-%2").arg(r.first).arg(r.last));
    return out.join(u';');
}
} // namespace

void TestHostFile::unplacedLines_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("hosts");
    QTest::addColumn<QString>("whole");    // 1 or 0 per host
    QTest::addColumn<QString>("unplaced"); // line ranges
    // The mark is a literal of its own because a hex escape takes in all hex digits that follow
    // it: \xbfa would be one escape.
    QTest::newRow("well-formed, quoted, comments, mark")
        << QByteArray("\xef\xbb\xbf"
                      "a,10.0.0.1,1\r\n# note\r\n  \"Smith, J\",10.0.0.2,\"0\"\r\n"
                      "\"two\r\nlines\",10.0.0.3,1")
        << "a|10.0.0.1|1;Smith, J|10.0.0.2|0;two\r\nlines|10.0.0.3|1"
        << "1,1,1"
        << "";
    QTest::newRow("a line without its flag")
        << kMissingFlag << "a|127.0.0.1|1;newhost|127.0.0.5|printer;127.0.0.6|0|b"
        << "1,0,0"
        << "2-4";
    QTest::newRow("a comment that holds commas")
        << kCommaComment << "a|127.0.0.1|1;2nd floor|p|127.0.0.6;0|q|127.0.0.7"
        << "1,0,0"
        << "2-4";
    QTest::newRow("the lines line up again after a slip")
        << QByteArray("a,1\nb,2\nc,3\nd,4.4.4.4,1\n") << "a|1|b;2|c|3;d|4.4.4.4|1"
        << "0,0,1"
        << "1-3";
    // parseHostRecords sets truncated for a trailing blank line, yet here nothing is unplaced: a
    // line without content is no loss at the end of the file.
    QTest::newRow("trailing blank lines hold nothing")
        << QByteArray("a,1.1.1.1,1\r\n\r\n \r\n") << "a|1.1.1.1|1"
        << "1"
        << "";
    QTest::newRow("a blank line between hosts")
        << QByteArray("a,1.1.1.1,1\n\nb,2.2.2.2,0\n") << "a|1.1.1.1|1;|b|2.2.2.2"
        << "1,0"
        << "2-3";
    // The first host gets the right three fields but is not whole, because extra on its line
    // starts the next record.
    QTest::newRow("a fourth field") << QByteArray("a,1.1.1.1,1,extra\nb,2.2.2.2,0\nc,3.3.3.3,0\n")
                                    << "a|1.1.1.1|1;extra|b|2.2.2.2;0|c|3.3.3.3"
                                    << "0,0,0"
                                    << "1-3";
    QTest::newRow("a last line cut short") << QByteArray("a,1.1.1.1,1\r\nb,2.2") << "a|1.1.1.1|1"
                                           << "1"
                                           << "2";
    QTest::newRow("two slips apart")
        << QByteArray("#x,y,z,w\na,1.1.1.1,0\n# ok\nc,3\n") << "y|z|w;a|1.1.1.1|0"
        << "0,1"
        << "1;4";
}

void TestHostFile::unplacedLines() {
    QFETCH(QByteArray, data);
    QFETCH(QString, hosts);
    QFETCH(QString, whole);
    QFETCH(QString, unplaced);
    const HostList list = readHostList(data);
    QCOMPARE(summary(list.hosts), hosts);
    QStringList wholes;
    for (const HostRecord& h : list.hosts)
        wholes << QString::number(h.whole);
    QCOMPARE(wholes.join(u','), whole);
    QCOMPARE(ranges(list.unplaced), unplaced);
    QCOMPARE(list.readsWhole(), unplaced.isEmpty());
    // The loader reads the same hosts whether it is asked for spans or not.
    QCOMPARE(summary(parseHostRecords(data)), hosts);

    const QString told = hostListUnplacedText("/p/machines.dat", list);
    QVERIFY(told.startsWith("/p/machines.dat\n\n"));
    if (list.unplaced.isEmpty()) return;
    // The message names the first line that did not read whole and shows it as written.
    const int first = list.unplaced[0].first;
    // Lines count from 1, hence first - 1, and the 3 bytes of a mark are cut off beforehand. Only
    // LF splits, so a CR before it would stay in the text searched for.
    const QByteArray firstLine =
        data.mid(data.startsWith("\xef\xbb\xbf") ? 3 : 0).split('\n').at(first - 1);
    QVERIFY2(told.contains(QString::number(first) + ": " + QString::fromUtf8(firstLine)),
             qPrintable(told));
    QCOMPARE(told.contains("comment only when it holds no comma"), data.contains("#"));
}

void TestHostFile::edits_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("flagOf"); // the host whose flag is set, or -1
    QTest::addColumn<bool>("on");
    QTest::addColumn<QList<int>>("deleted");
    // An empty value stands for a refusal, so an edit that leaves an empty file cannot be
    // expressed as a row.
    QTest::addColumn<QByteArray>("written"); // empty when refused
    const QByteArray kThree = "a,1.1.1.1,1\r\nb,2.2.2.2,0\r\nc,3.3.3.3,1\r\n";
    QTest::newRow("flag on") << kThree << 1 << true << QList<int>{}
                             << QByteArray("a,1.1.1.1,1\r\nb,2.2.2.2,1\r\nc,3.3.3.3,1\r\n");
    // The new flag replaces everything from the last comma to the line end, the blanks around the
    // old 0 included. Bytes outside that span stay as they are, even with mixed line ends.
    QTest::newRow("flag keeps comments, blanks, line ends and the mark")
        << QByteArray("\xef\xbb\xbf# office\na,1.1.1.1,1\n  b , 2.2.2.2 , 0 \r\n# end") << 1 << true
        << QList<int>{}
        << QByteArray("\xef\xbb\xbf# office\na,1.1.1.1,1\n  b , 2.2.2.2 ,1\r\n# end");
    QTest::newRow("quoted flag") << QByteArray("a,1.1.1.1,\"1\"x\nb,2.2.2.2,0\n") << 0 << false
                                 << QList<int>{} << QByteArray("a,1.1.1.1,0\nb,2.2.2.2,0\n");
    QTest::newRow("flag of a quoted name over two lines")
        << QByteArray("\"two\r\nlines\",1.1.1.1,1\r\nb,2.2.2.2,0\r\n") << 0 << false << QList<int>{}
        << QByteArray("\"two\r\nlines\",1.1.1.1,0\r\nb,2.2.2.2,0\r\n");
    QTest::newRow("flag of a host before a missing flag")
        << kMissingFlag << 0 << false << QList<int>{}
        << QByteArray("a,127.0.0.1,0\nnewhost,127.0.0.5\nprinter,127.0.0.6,0\nb,127.0.0.7,1\n");
    QTest::newRow("flag of the host without one: refused")
        << kMissingFlag << 1 << true << QList<int>{} << QByteArray();
    QTest::newRow("flag of a host after a comma comment: refused")
        << kCommaComment << 1 << true << QList<int>{} << QByteArray();
    // Its flag's byte made the line Latin-1; without it the name would read as UTF-8.
    QTest::newRow("flag whose byte made its line Latin-1: refused")
        << QByteArray("caf\xc3\xa9,1.1.1.1,\xe9\r\n") << 0 << true << QList<int>{} << QByteArray();
    QTest::newRow("delete keeps every other byte")
        << QByteArray("# note\r\na,1.1.1.1,1\nb,2.2.2.2,0\r\n\r\n") << -1 << false << QList<int>{0}
        << QByteArray("# note\r\nb,2.2.2.2,0\r\n\r\n");
    // The indexes need not be sorted: 2 before 0 still removes c and a, as numbered in the old
    // list.
    QTest::newRow("delete several")
        << kThree << -1 << false << QList<int>{2, 0} << QByteArray("b,2.2.2.2,0\r\n");
    QTest::newRow("delete the last line without its line end")
        << QByteArray("a,1.1.1.1,1\nb,2.2.2.2,0") << -1 << false << QList<int>{1}
        << QByteArray("a,1.1.1.1,1\n");
    QTest::newRow("delete nothing") << kMissingFlag << -1 << false << QList<int>{} << kMissingFlag;
    QTest::newRow("delete before a missing flag")
        << kMissingFlag << -1 << false << QList<int>{0} << kMissingFlag.mid(14);
    QTest::newRow("delete after a comma comment")
        << kCommaComment << -1 << false << QList<int>{0} << kCommaComment.mid(14);
    // Host 0 alone could go, but one host that is not whole refuses the entire request. The
    // refused host must stand last in the list, since edits takes its line from deleted.last().
    QTest::newRow("delete the host without a flag: refused")
        << kMissingFlag << -1 << false << QList<int>{0, 1} << QByteArray();
    QTest::newRow("delete keeps the file's mark") << QByteArray("\xef\xbb\xbf"
                                                                "a,1.1.1.1,0\r\nb,2.2.2.2,1\r\n")
                                                  << -1 << false << QList<int>{0}
                                                  << QByteArray("\xef\xbb\xbf"
                                                                "b,2.2.2.2,1\r\n");
    // Left alone, x's line would now open the file, and its first three bytes would be taken as
    // the file's mark and drop out of the name. A second mark in front keeps them in the name.
    QTest::newRow("delete brings a name's mark bytes first")
        << QByteArray("a,1.1.1.1,0\r\n\xef\xbb\xbfx,2.2.2.2,1\r\n") << -1 << false << QList<int>{0}
        << QByteArray("\xef\xbb\xbf\xef\xbb\xbfx,2.2.2.2,1\r\n");
}

void TestHostFile::edits() {
    QFETCH(QByteArray, data);
    QFETCH(int, flagOf);
    QFETCH(bool, on);
    QFETCH(QList<int>, deleted);
    QFETCH(QByteArray, written);
    const HostList list = readHostList(data);
    QString why;
    // list is const and stays the base for the comparison below; the edit comes back as a new
    // list, or as no value with the reason in why.
    const std::optional<HostList> out =
        flagOf >= 0 ? withLogFlag(list, flagOf, on, &why) : withoutHosts(list, deleted, &why);
    const bool refused = written.isEmpty();
    QCOMPARE(out.has_value(), !refused);
    if (refused) {
        // It names the line of the host that could not be changed.
        const int host = flagOf >= 0 ? flagOf : deleted.last();
        // The search text omits the first letter so that Line and line both match, and the blank
        // after the number keeps 2 from matching 24.
        QVERIFY2(why.contains(QStringLiteral("ine %1 ").arg(list.hosts[host].line)),
                 qPrintable(why));
        return;
    }
    QCOMPARE(out->data, written);
    // Read back, the hosts are the old ones with the one change.
    QList<HostRecord> expected = list.hosts;
    if (flagOf >= 0) expected[flagOf].flag = on ? "1" : "0";
    // Removing from the highest index down keeps the lower ones valid: with {2, 0}, taking 0 first
    // would turn the old host 2 into host 1.
    std::sort(deleted.begin(), deleted.end());
    for (auto i = deleted.rbegin(); i != deleted.rend(); ++i)
        expected.removeAt(*i);
    QCOMPARE(summary(readHostList(out->data).hosts), summary(expected));
    QCOMPARE(summary(out->hosts), summary(expected));
}

void TestHostFile::linesDecodeInTheirOwnEncoding() {
    // One Latin-1 line among UTF-8 ones, and a quoted name over a UTF-8 and a Latin-1 line.
    const QByteArray data = "M\xc3\xbcller,127.0.0.1,1\r\nCaf\xe9,127.0.0.2,0\r\n"
                            "\xe6\x9d\xb1\xe4\xba\xac,127.0.0.3,1\r\n"
                            "\"K\xc3\xb6ln\r\nK\xf6ln\",127.0.0.4,0\r\n";
    // Each line is decoded by itself: the bytes \xc3\xb6 and \xf6 in the two-line name come out as
    // the same letter. One encoding for the whole file would garble one of the two.
    const HostList list = readHostList(data);
    QCOMPARE(summary(list.hosts),
             QString::fromUtf8("M\xc3\xbcller|127.0.0.1|1;Caf\xc3\xa9|127.0.0.2|"
                               "0;\xe6\x9d\xb1\xe4\xba\xac|127.0.0.3|1;"
                               "K\xc3\xb6ln\r\nK\xc3\xb6ln|127.0.0.4|0"));
    // Lines that are not UTF-8 make the list Latin1 as a whole, though others in it are UTF-8;
    // hostLine takes such an encoding as its last argument.
    QCOMPARE(list.encoding, HostTextEncoding::Latin1);
    QVERIFY(list.readsWhole());
    // Each change writes only its own bytes: every other line keeps its encoding.
    for (int i = 0; i < list.hosts.size(); ++i) {
        // Flips each flag, one digit for another, so the size must not change; a line rewritten in
        // the other encoding would grow or shrink.
        const std::optional<HostList> flagged = withLogFlag(list, i, list.hosts[i].flag != "1");
        QVERIFY(flagged);
        QCOMPARE(flagged->data.size(), data.size());
        QCOMPARE(readHostList(flagged->data).hosts[i].name, list.hosts[i].name);
    }
    const std::optional<HostList> without = withoutHosts(list, {0});
    QCOMPARE(without->data, data.mid(data.indexOf('\n') + 1));

    // A new Latin-1 line whose bytes would read as UTF-8 is written in UTF-8.
    const QString lookalike = QString::fromLatin1("\xc3\xa9");
    const QByteArray line = *hostLine(lookalike, "1.1.1.1", true, HostTextEncoding::Latin1);
    QCOMPARE(readHostList(data + line + "\r\n").hosts.last().name, lookalike);
    QCOMPARE(*hostLine(QString::fromLatin1("caf\xe9"), "1.1.1.1", true, HostTextEncoding::Latin1),
             QByteArray("caf\xe9,1.1.1.1,1"));
}

void TestHostFile::fieldsReadBackAsWritten_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("latin1");
    QTest::addColumn<QByteArray>("field"); // as written; nothing when refused
    QTest::addColumn<bool>("refused");
    QTest::newRow("plain") << "web01" << false << QByteArray("web01") << false;
    QTest::newRow("empty") << "" << false << QByteArray("") << false;
    QTest::newRow("comma") << "Smith, J" << false << QByteArray("\"Smith, J\"") << false;
    QTest::newRow("CR LF") << "two\r\nlines" << false << QByteArray("\"two\r\nlines\"") << false;
    QTest::newRow("LF") << "two\nlines" << false << QByteArray("\"two\nlines\"") << false;
    QTest::newRow("CR") << "two\rlines" << false << QByteArray("\"two\rlines\"") << false;
    QTest::newRow("leading blank") << " x" << false << QByteArray("\" x\"") << false;
    QTest::newRow("leading tab") << "\tx" << false << QByteArray("\"\tx\"") << false;
    QTest::newRow("trailing blank") << "x " << false << QByteArray("x ") << false;
    // A quote opens a quoted field only at the start, so one further in needs no quoting of its
    // own.
    QTest::newRow("quote inside") << "we\"b" << false << QByteArray("we\"b") << false;
    QTest::newRow("hash first") << "#x" << false << QByteArray("#x") << false;
    QTest::newRow("Latin-1") << QString::fromUtf8("K\xc3\xbc"
                                                  "che")
                             << true
                             << QByteArray("K\xfc"
                                           "che")
                             << false;
    // Bare, the quote would open a quoted field; put in quotes, it would close the field at once.
    QTest::newRow("leading quote") << "\"x" << false << QByteArray() << true;
    // The comma calls for quotes, but inside them the value's own quote would close the field
    // after a, so no written form reads back.
    QTest::newRow("quote and comma") << "a\"b,c" << false << QByteArray() << true;
    QTest::newRow("quote and leading blank") << " a\"b" << false << QByteArray() << true;
    QTest::newRow("byte-order mark first")
        << QString(QChar(0xfeff)) + u'x' << false << QByteArray("\xef\xbb\xbfx") << false;
    QTest::newRow("not in Latin-1")
        << QString::fromUtf8("\xe2\x82\xac") << true << QByteArray() << true;
}

void TestHostFile::fieldsReadBackAsWritten() {
    QFETCH(QString, value);
    QFETCH(bool, latin1);
    QFETCH(QByteArray, field);
    QFETCH(bool, refused);
    const HostTextEncoding encoding = latin1 ? HostTextEncoding::Latin1 : HostTextEncoding::Utf8;
    QString why;
    const std::optional<QByteArray> written = hostField(value, encoding, &why);
    QCOMPARE(written.has_value(), !refused);
    if (refused) {
        QVERIFY(!why.isEmpty());
        QVERIFY(!hostLine("n", value, true, encoding));
        QVERIFY(!hostLine(value, "1.1.1.1", true, encoding));
        return;
    }
    QCOMPARE(*written, field);
    // The loader skips a first field that begins with "#": no line carries such a name.
    const bool asName = !value.startsWith(u'#');
    QCOMPARE(hostLine(value, "1.1.1.1", true, encoding).has_value(), asName);

    // Between two other hosts, as name and as address, the loader reads it back as it was.
    const QByteArray line = *hostLine(asName ? value : "n", value, true, encoding);
    const QByteArray text = "a,1.1.1.1,0\r\n" + line + "\r\nz,2.2.2.2,0\r\n";
    bool truncated = true;
    const QList<HostRecord> hosts = parseHostRecords(text, &truncated);
    QVERIFY(!truncated);
    QCOMPARE(hosts.size(), 3);
    QCOMPARE(hosts[1].name, asName ? value : "n");
    QCOMPARE(hosts[1].address, value);
    QCOMPARE(hosts[1].flag, QStringLiteral("1"));
    // The neighbours show that the value neither swallowed nor added a field: either would shift
    // z.
    QCOMPARE(summary({hosts[0], hosts[2]}), QStringLiteral("a|1.1.1.1|0;z|2.2.2.2|0"));
    // Every line the writers make reads as a whole host, so a click can change it later.
    QVERIFY(readHostList(text).readsWhole());
}

QTEST_GUILESS_MAIN(TestHostFile)
#include "tst_hostfile.moc"
