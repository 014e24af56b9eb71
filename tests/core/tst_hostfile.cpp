#include "core/HostFile.h"
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// name|address|flag per record, records joined by ";"
QString summary(const QList<HostRecord>& hosts) {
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
    void hostRows_data();
    void hostRows();
    void failedWritesKeepOldFile_data();
    void failedWritesKeepOldFile();
    void fieldsReadBackAsWritten_data();
    void fieldsReadBackAsWritten();
    void fileTextKeepsHostsAcrossEncodings();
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
    bool cut = !truncated;
    QCOMPARE(summary(ParseHostRecords(data, &cut)), hosts);
    QCOMPARE(cut, truncated);
}

void TestHostFile::fixturesLoadAlike() {
    const HostFileLoad crlf = LoadHostFile(QStringLiteral(KORVANE_FIXTURES "/two-hosts-crlf.dat"));
    const HostFileLoad lf = LoadHostFile(QStringLiteral(KORVANE_FIXTURES "/two-hosts-lf.dat"));
    QCOMPARE(crlf.outcome, HostFileLoad::Outcome::Read);
    QCOMPARE(summary(crlf.hosts), QStringLiteral("a|10.0.0.1|1;b|10.0.0.2|0"));
    QCOMPARE(summary(lf.hosts), summary(crlf.hosts));
    QVERIFY(!lf.truncated);
}

void TestHostFile::missingFileIsCreatedEmpty() {
    QTemporaryDir dir;
    const QString path = dir.filePath("machines.dat");
    const HostFileLoad load = LoadHostFile(path);
    QCOMPARE(load.outcome, HostFileLoad::Outcome::Empty);
    QVERIFY(load.error.isEmpty());
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFile(path).size(), 0);
    QCOMPARE(LoadHostFile(path).outcome, HostFileLoad::Outcome::Empty);
}

void TestHostFile::unreadableFileIsLeftAlone() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("machines.dat");
    QVERIFY(QDir().mkdir(folder));
    HostFileLoad load = LoadHostFile(folder);
    QCOMPARE(load.outcome, HostFileLoad::Outcome::Unreadable);
    QVERIFY(load.error.contains(folder));
    QVERIFY(QFileInfo(folder).isDir());
    const HostRowsLoad rows = ReadHostRows(folder);
    QVERIFY(!rows.ok);
    QVERIFY(rows.error.contains(folder));
    QVERIFY(ReadHostRows(dir.filePath("missing.dat")).ok);

    if (geteuid() == 0) QSKIP("root reads files whatever their mode");
    const QString path = dir.filePath("locked.dat");
    writeAll(path, "a,1.1.1.1,1\r\n");
    QFile::setPermissions(path, QFileDevice::WriteOwner);
    load = LoadHostFile(path);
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
    QTest::newRow("no line end") << QByteArray("a,1.1.1.1,0")
                                 << QByteArray("a,1.1.1.1,0\r\nn,1.2.3.4,1\r\n");
}

void TestHostFile::appendEndsAnUnterminatedLastLine() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath("machines.dat");
    writeAll(path, before);
    const WriteOutcome w = AppendHostLine(path, *HostLine("n", "1.2.3.4", true));
    QVERIFY2(w.ok, qPrintable(w.error));
    QCOMPARE(readAll(path), after);
}

void TestHostFile::rewriteReplacesWholeFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("machines.dat");
    writeAll(path, "# note\nold,9.9.9.9,1\nother,8.8.8.8,0\n");
    const WriteOutcome w =
        RewriteHostFile(path, {*HostLine("a", "1.1.1.1", false), *HostLine("b", "2.2.2.2", true)});
    QVERIFY2(w.ok, qPrintable(w.error));
    QCOMPARE(readAll(path), QByteArray("a,1.1.1.1,0\r\nb,2.2.2.2,1\r\n"));
    QVERIFY(RewriteHostFile(path, {}).ok);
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
    const QByteArray longLine = *HostLine(QString(200, u'x'), "3.3.3.3", true);
    WriteOutcome w;
    {
        FileSizeLimit limit(old.size() + 10);
        w = rewrite ? RewriteHostFile(path, {*HostLine("c", "3.3.3.3", true), longLine})
                    : AppendHostLine(path, longLine);
    }
    QVERIFY(!w.ok);
    QVERIFY(w.error.contains(path));
    QCOMPARE(readAll(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"machines.dat"});
}

void TestHostFile::hostRows_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("cells");      // name|address|log per row, rows joined by ";"
    QTest::addColumn<QByteArray>("written"); // the rows written back, CR LF after each
    QTest::newRow("plain CR LF") << QByteArray("a,10.0.0.1,1\r\nb,10.0.0.2,0\r\n")
                                 << "a|10.0.0.1|1;b|10.0.0.2|0"
                                 << QByteArray("a,10.0.0.1,1\r\nb,10.0.0.2,0\r\n");
    QTest::newRow("LF, CR and no last line end")
        << QByteArray("a,1.1.1.1,1\nb,2.2.2.2,0\rc,3.3.3.3,1")
        << "a|1.1.1.1|1;b|2.2.2.2|0;c|3.3.3.3|1"
        << QByteArray("a,1.1.1.1,1\r\nb,2.2.2.2,0\r\nc,3.3.3.3,1\r\n");
    QTest::newRow("comment with two commas is a row")
        << QByteArray("#old,10.0.0.9,1\r\n") << "#old|10.0.0.9|1"
        << QByteArray("#old,10.0.0.9,1\r\n");
    QTest::newRow("more fields: last character is the flag")
        << QByteArray("a,1.1.1.1,1,extra\r\n") << "a|1.1.1.1|a" << QByteArray("a,1.1.1.1,a\r\n");
    QTest::newRow("blank lines dropped, short lines kept as they are")
        << QByteArray("a,1.1.1.1,1\r\n\r\n   \r\n# office printers\r\nb,2.2.2.2\r\n")
        << "a|1.1.1.1|1;# office printers||;b|2.2.2.2|"
        << QByteArray("a,1.1.1.1,1\r\n# office printers\r\nb,2.2.2.2\r\n");
    QTest::newRow("quoted name with a comma")
        << QByteArray("\"Smith, J\",10.0.0.1,1\r\nb,10.0.0.2,0\r\n")
        << "\"Smith, J\"|10.0.0.1|1;b|10.0.0.2|0"
        << QByteArray("\"Smith, J\",10.0.0.1,1\r\nb,10.0.0.2,0\r\n");
    QTest::newRow("a last character of two bytes")
        << QByteArray("p,10.0.0.9,0,Caf\xc3\xa9\r\n") << QString::fromUtf8("p|10.0.0.9|\xc3\xa9")
        << QByteArray("p,10.0.0.9,\xc3\xa9\r\n");
    QTest::newRow("bytes of another encoding survive")
        << QByteArray("caf\xe9,1.1.1.1,0\r\n") << QString::fromLocal8Bit("caf\xe9|1.1.1.1|0")
        << QByteArray("caf\xe9,1.1.1.1,0\r\n");
    // Not UTF-8, though no byte before the end says so: the last character is the last byte.
    QTest::newRow("a character cut short at the end")
        << QByteArray("a,1.1.1.1,0\r\nb,2.2.2.2,\xe2\x82")
        << QString::fromLocal8Bit("a|1.1.1.1|0;b|2.2.2.2|\x82")
        << QByteArray("a,1.1.1.1,0\r\nb,2.2.2.2,\x82\r\n");
    // A quoted field holds its line breaks as the loader reads it: the row spans the lines.
    QTest::newRow("quoted name with a line break")
        << QByteArray("\"two\r\nlines\",10.0.0.1,1\r\nb,10.0.0.2,0\r\n")
        << "\"two\r\nlines\"|10.0.0.1|1;b|10.0.0.2|0"
        << QByteArray("\"two\r\nlines\",10.0.0.1,1\r\nb,10.0.0.2,0\r\n");
    QTest::newRow("quoted address with a comma and an LF")
        << QByteArray("a,\"10.0.0.1,\nx\",1\nb,10.0.0.2,0\n") << "a|\"10.0.0.1,\nx\"|1;b|10.0.0.2|0"
        << QByteArray("a,\"10.0.0.1,\nx\",1\r\nb,10.0.0.2,0\r\n");
    QTest::newRow("quoted flag: its closing quote is no third field")
        << QByteArray("a,10.0.0.1,\"1\"\r\nb,10.0.0.2,0\r\n") << "a|10.0.0.1|\";b|10.0.0.2|0"
        << QByteArray("a,10.0.0.1,\"1\"\r\nb,10.0.0.2,0\r\n");
    QTest::newRow("a quote that never closes runs to the end")
        << QByteArray("a,1.1.1.1,1\r\n\"b,2.2.2.2,0\r\nc,3.3.3.3,1\r\n")
        << "a|1.1.1.1|1;\"b,2.2.2.2,0\r\nc,3.3.3.3,1||"
        << QByteArray("a,1.1.1.1,1\r\n\"b,2.2.2.2,0\r\nc,3.3.3.3,1\r\n");
    // The file's byte-order mark is no row's text, and it stays.
    QTest::newRow("byte-order mark before a quoted name")
        << QByteArray("\xef\xbb\xbf\"Smith, J\",10.0.0.1,1\r\n") << "\"Smith, J\"|10.0.0.1|1"
        << QByteArray("\xef\xbb\xbf\"Smith, J\",10.0.0.1,1\r\n");
    QTest::newRow("a row that begins with the mark's bytes comes first")
        << QByteArray("\r\n\xef\xbb\xbf\"x,1.1.1.1,0\r\n")
        << QString::fromLocal8Bit("\xef\xbb\xbf\"x|1.1.1.1|0")
        << QByteArray("\xef\xbb\xbf\xef\xbb\xbf\"x,1.1.1.1,0\r\n");
}

void TestHostFile::hostRows() {
    QFETCH(QByteArray, data);
    QFETCH(QString, cells);
    QFETCH(QByteArray, written);
    QTemporaryDir dir;
    const QString path = dir.filePath("machines.dat");
    writeAll(path, data);
    const HostRowsLoad load = ReadHostRows(path);
    QVERIFY(load.ok);
    QStringList got;
    for (const HostRow& r : load.rows)
        got << QString::fromLocal8Bit(r.name + '|' + r.address + '|' + r.log);
    QCOMPARE(got.join(u';'), cells);
    QVERIFY(RewriteHostFileText(path, HostRowsText(load.rows, load.byteOrderMark)).ok);
    QCOMPARE(readAll(path), written);
    // Read again, the rows are the same.
    QCOMPARE(HostRowsText(ReadHostRows(path).rows, ReadHostRows(path).byteOrderMark), written);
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
    QTest::newRow("quote inside") << "we\"b" << false << QByteArray("we\"b") << false;
    QTest::newRow("hash first") << "#x" << false << QByteArray("#x") << false;
    QTest::newRow("Latin-1") << QString::fromUtf8("K\xc3\xbc"
                                                  "che")
                             << true
                             << QByteArray("K\xfc"
                                           "che")
                             << false;
    QTest::newRow("leading quote") << "\"x" << false << QByteArray() << true;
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
    const std::optional<QByteArray> written = HostField(value, encoding, &why);
    QCOMPARE(written.has_value(), !refused);
    if (refused) {
        QVERIFY(!why.isEmpty());
        QVERIFY(!HostLine("n", value, true, encoding));
        QVERIFY(!HostLine(value, "1.1.1.1", true, encoding));
        return;
    }
    QCOMPARE(*written, field);
    // The loader skips a first field that begins with "#": no line carries such a name.
    const bool asName = !value.startsWith(u'#');
    QCOMPARE(HostLine(value, "1.1.1.1", true, encoding).has_value(), asName);

    // Between two other hosts, as name and as address, the loader reads it back as it was.
    const QByteArray line = *HostLine(asName ? value : "n", value, true, encoding);
    const QByteArray text = "a,1.1.1.1,0\r\n" + line + "\r\nz,2.2.2.2,0\r\n";
    bool truncated = true;
    const QList<HostRecord> hosts = ParseHostRecords(text, &truncated);
    QVERIFY(!truncated);
    QCOMPARE(hosts.size(), 3);
    QCOMPARE(hosts[1].name, asName ? value : "n");
    QCOMPARE(hosts[1].address, value);
    QCOMPARE(hosts[1].flag, QStringLiteral("1"));
    QCOMPARE(summary({hosts[0], hosts[2]}), QStringLiteral("a|1.1.1.1|0;z|2.2.2.2|0"));
    // The Delete dialog's reader keeps the line one row, its cells the written fields.
    const QList<HostRow> rows = SplitHostRows(text);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1].line, line);
    QCOMPARE(HostCellValue(rows[1].address), EncodeHostText(value, encoding));
}

void TestHostFile::fileTextKeepsHostsAcrossEncodings() {
    // Read as Latin-1 because of a comment that the rewrite drops: the host's bytes alone would
    // read as UTF-8 next time, so the text is written in UTF-8.
    const QByteArray file = "# caf\xe9\r\nM\xc3\xbcller,1.1.1.1,1\r\n";
    HostTextEncoding encoding = HostTextEncoding::Utf8;
    const QList<HostRecord> hosts = ParseHostRecords(file, nullptr, &encoding);
    QCOMPARE(encoding, HostTextEncoding::Latin1);
    const std::optional<QByteArray> text = HostFileText(hosts, &encoding);
    QVERIFY(text);
    QCOMPARE(encoding, HostTextEncoding::Utf8);
    QCOMPARE(summary(ParseHostRecords(*text)), summary(hosts));

    // A first name that begins with a byte-order mark keeps it behind the file's own.
    const QList<HostRecord> marked = {{QString(QChar(0xfeff)) + u'm', "1.1.1.1", "0"}};
    encoding = HostTextEncoding::Utf8;
    QCOMPARE(HostFileText(marked, &encoding),
             QByteArray("\xef\xbb\xbf\xef\xbb\xbfm,1.1.1.1,0\r\n"));
    QCOMPARE(summary(ParseHostRecords(*HostFileText(marked, &encoding))), summary(marked));

    // A Latin-1 list that stays one keeps its bytes.
    const QByteArray legacy = "caf\xe9,1.1.1.1,1\r\n";
    const QList<HostRecord> kept = ParseHostRecords(legacy, nullptr, &encoding);
    QCOMPARE(HostFileText(kept, &encoding), legacy);
    QCOMPARE(encoding, HostTextEncoding::Latin1);
}

QTEST_GUILESS_MAIN(TestHostFile)
#include "tst_hostfile.moc"
