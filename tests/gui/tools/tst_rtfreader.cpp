/*
 * Feeds small RTF documents to readRtf() and checks the outcome. Accepted input is judged by the
 * QTextDocument it fills: its text, the character format of one marked letter, and the alignment
 * of its paragraphs. Refused input must give false and leave the document empty. The nesting limit
 * is tested from both sides, and fromWindows1252() is also checked on its own.
 */
#include "gui/tools/RtfReader.h"

#include <QFile>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {
// The paragraphs' texts joined by U+2029, nothing replaced.
QString raw(const QTextDocument& doc) {
    // Read block by block because toPlainText() would turn U+00A0 into a space and U+2028 into a
    // newline, characters the text rows must tell apart.
    QStringList paragraphs;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        paragraphs << b.text();
    return paragraphs.join(QChar::ParagraphSeparator);
}

// The outer group counts as one level, so nested(3) is {\rtf1{{x}}}. groups must be at least 1.
QByteArray nested(int groups) {
    return "{\\rtf1" + QByteArray(groups - 1, '{') + "x" + QByteArray(groups - 1, '}') + "}";
}

// A file that cannot be opened gives an empty array, so callers have to check for it.
QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(KORVANE_FIXTURES "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// Qt Test runs a slot once for each row its _data twin adds; the slots without one run once.
class TestRtfReader : public QObject {
    Q_OBJECT
private slots:
    void text_data();
    void text();
    void formats_data();
    void formats();
    void paragraphAlignment();
    void rejects_data();
    void rejects();
    void everyTruncationIsRejected();
    void windows1252();
};

void TestRtfReader::text_data() {
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("expected");
    const QString ps(QChar::ParagraphSeparator);

    // The space that ends a control word belongs to it and is no text. The closing \par opens an
    // empty last paragraph, hence the separator at the end of the expected text.
    QTest::newRow("paragraphs") << QByteArray(R"({\rtf1\ansi one\par two\par})")
                                << "one" + ps + "two" + ps;
    QTest::newRow("line ends in the file are no text")
        << QByteArray("{\\rtf1 a\r\nb\nc\r}") << QStringLiteral("abc");
    QTest::newRow("backslash before a line end is a paragraph")
        << QByteArray("{\\rtf1 a\\\nb}") << "a" + ps + "b";
    QTest::newRow("line, tab, cell and row") << QByteArray(R"({\rtf1 a\line b\tab c\cell d\row})")
                                             << QStringLiteral("a\u2028b\tc\td") + ps;
    QTest::newRow("8-bit escapes in code page 1252")
        << QByteArray(R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'80\'9c})") << QStringLiteral("café €œ");
    QTest::newRow("unicode and its fallback")
        << QByteArray("{\\rtf1 x\\u8364?y}") << QStringLiteral("x€y");
    // Negative values are 16-bit units less 65536: -10179 is 0xD83D and -8704 is 0xDE00, which
    // together make U+1F600. Each ? is a fallback to skip.
    QTest::newRow("negative unicode, a surrogate pair")
        << QByteArray(R"({\rtf1 \u-10179?\u-8704?})") << QStringLiteral("\U0001F600");
    QTest::newRow("uc0 skips nothing")
        << QByteArray(R"({\rtf1\uc0 \u8364 y})") << QStringLiteral("€y");
    // A hex escape counts as one fallback character, not as the four bytes it is written with.
    QTest::newRow("uc2 skips two escapes")
        << QByteArray(R"({\rtf1\uc2 \u8364\'80\'80z})") << QStringLiteral("€z");
    QTest::newRow("a control word counts as one fallback")
        << QByteArray(R"({\rtf1\uc2 \u233\'65\lquote z})") << QStringLiteral("éz");
    // Two of the three fallbacks are still due when the brace opens; the count must be dropped
    // there or the x would be lost.
    QTest::newRow("fallback skipping ends at a group")
        << QByteArray(R"({\rtf1\uc3 \u8364{x}})") << QStringLiteral("€x");
    QTest::newRow("uc is scoped to its group")
        << QByteArray(R"({\rtf1{\uc0 \u65 }\u66 ?c})") << QStringLiteral("ABc");
    QTest::newRow("control symbols") << QByteArray(R"({\rtf1 \\ \{ \} a\~b c\-d e\_f})")
                                     << QStringLiteral("\\ { } a\u00A0b cd e\u2011f");
    // Of the two spaces after \rquote the first ends the control word and the second is text.
    QTest::newRow("named characters")
        << QByteArray("{\\rtf1 \\lquote x\\rquote  \\ldblquote y\\rdblquote "
                      "\\emdash\\endash\\bullet}")
        << QStringLiteral("‘x’ “y”—–•");
    QTest::newRow("destinations skipped")
        << QByteArray("{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}{\\stylesheet{\\s0 Normal;}}"
                      "{\\info{\\title T}{\\author A}}{\\*\\generator W;}"
                      "{\\pict\\pngblip 89504e47}{\\*\\unknowndest zz{\\b nested}}text}")
        << QStringLiteral("text");
    // The end of the inner colour table must not end the skipping of the group around it, or
    // "hidden" would show.
    QTest::newRow("a colour table inside a skipped group stays skipped")
        << QByteArray(R"({\rtf1{\*\x{\colortbl;\red1;} hidden}shown})") << QStringLiteral("shown");
    QTest::newRow("unknown control words ignored")
        << QByteArray(R"({\rtf1\foo12 \barbaz a\qux-5 b})") << QStringLiteral("ab");
    // The three bytes are x}y. Taken as syntax, their brace would close the group early and y
    // would become text.
    QTest::newRow("binary data skipped, braces and all")
        << QByteArray(R"({\rtf1 a{\*\blob\bin3 x}y}b})") << QStringLiteral("ab");
    QTest::newRow("the colour table is no text")
        << QByteArray(R"({\rtf1{\colortbl;\red255\green0\blue0;}x})") << QStringLiteral("x");
    // Reading stops at the brace that closes the document, so the unclosed group after it is no
    // error.
    QTest::newRow("whatever follows the document is not read")
        << QByteArray("{\\rtf1 a}garbage{\\b") << QStringLiteral("a");
    QTest::newRow("nesting at the limit") << nested(256) << QStringLiteral("x");
}

void TestRtfReader::text() {
    QFETCH(QByteArray, rtf);
    QFETCH(QString, expected);
    QTextDocument doc;
    QVERIFY(readRtf(rtf, doc));
    QCOMPARE(raw(doc), expected);
}

void TestRtfReader::formats_data() {
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("underline");
    QTest::addColumn<qreal>("points");
    QTest::addColumn<QColor>("colour"); // invalid: the default text colour

    // The empty entry before the first semicolon is index 0, the default colour; \cf1 is then
    // (192, 0, 0) and \cf2 (0, 0, 255).
    const QByteArray table = R"({\colortbl;\red192\green0\blue0;\red0\green0\blue255;})";
    // Each document holds one "x", the character whose format is checked.
    QTest::newRow("defaults") << QByteArray("{\\rtf1 a x}") << false << false << false << 12.0
                              << QColor();
    QTest::newRow("bold in a group")
        << QByteArray("{\\rtf1 a {\\b x} b}") << true << false << false << 12.0 << QColor();
    QTest::newRow("group end restores")
        << QByteArray(R"({\rtf1 {\b\i\ul a}x})") << false << false << false << 12.0 << QColor();
    QTest::newRow("b0 ends bold") << QByteArray(R"({\rtf1\b a\b0 x})") << false << false << false
                                  << 12.0 << QColor();
    QTest::newRow("italic") << QByteArray("{\\rtf1\\i x}") << false << true << false << 12.0
                            << QColor();
    QTest::newRow("underline") << QByteArray("{\\rtf1\\ul x}") << false << false << true << 12.0
                               << QColor();
    QTest::newRow("ulnone ends underline")
        << QByteArray(R"({\rtf1\ul a\ulnone x})") << false << false << false << 12.0 << QColor();
    QTest::newRow("word underline")
        << QByteArray("{\\rtf1\\ulw x}") << false << false << true << 12.0 << QColor();
    // 17 half points are 8.5 points.
    QTest::newRow("size in half points")
        << QByteArray("{\\rtf1\\fs17 x}") << false << false << false << 8.5 << QColor();
    QTest::newRow("colour from the table")
        << "{\\rtf1" + table + "\\cf2 x}" << false << false << false << 12.0 << QColor(0, 0, 255);
    QTest::newRow("cf0 is the default colour")
        << "{\\rtf1" + table + "\\cf1 a\\cf0 x}" << false << false << false << 12.0 << QColor();
    // An index past the three entries does not make the document invalid.
    QTest::newRow("colour beyond the table")
        << "{\\rtf1" + table + "\\cf9 x}" << false << false << false << 12.0 << QColor();
    QTest::newRow("plain resets") << "{\\rtf1" + table + R"(\b\i\ul\fs40\cf1 a\plain x})" << false
                                  << false << false << 12.0 << QColor();
}

void TestRtfReader::formats() {
    QFETCH(QByteArray, rtf);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(bool, underline);
    QFETCH(qreal, points);
    QFETCH(QColor, colour);
    QTextDocument doc;
    QVERIFY(readRtf(rtf, doc));
    // The cursor stands at the end of the match, and charFormat() gives the format of the
    // character before it: the x.
    const QTextCursor found = doc.find(QStringLiteral("x"));
    QVERIFY(!found.isNull());
    const QTextCharFormat f = found.charFormat();
    QCOMPARE(f.fontWeight() >= QFont::Bold, bold);
    QCOMPARE(f.fontItalic(), italic);
    QCOMPARE(f.fontUnderline(), underline);
    QCOMPARE(f.fontPointSize(), points);
    // Without the property, foreground() is a default brush whose colour is a valid black, so its
    // absence has to be asked for.
    QCOMPARE(f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color() : QColor(),
             colour);
}

void TestRtfReader::paragraphAlignment() {
    QTextDocument doc;
    // \pard drops the centring that the second paragraph would otherwise keep from the first.
    QVERIFY(readRtf("{\\rtf1\\qc a\\par\\pard b\\par\\qr c}", doc));
    QCOMPARE(doc.blockCount(), 3);
    QCOMPARE(doc.findBlockByNumber(0).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
             Qt::AlignHCenter);
    QCOMPARE(doc.findBlockByNumber(1).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
             Qt::AlignLeft);
    QCOMPARE(doc.findBlockByNumber(2).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
             Qt::AlignRight);
}

void TestRtfReader::rejects_data() {
    QTest::addColumn<QByteArray>("rtf");
    QTest::newRow("plain text") << QByteArray("hello");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("other header") << QByteArray("{\\rtx1 a}");
    QTest::newRow("document never closed") << QByteArray("{\\rtf1 a");
    QTest::newRow("inner group never closed") << QByteArray("{\\rtf1 {\\b a}");
    QTest::newRow("hex escape not hex") << QByteArray("{\\rtf1 \\'zz}");
    QTest::newRow("hex escape cut short") << QByteArray("{\\rtf1 \\'4");
    QTest::newRow("backslash at the end") << QByteArray("{\\rtf1 a\\");
    QTest::newRow("nesting beyond the limit") << nested(257);
    QTest::newRow("control word too long") << "{\\rtf1\\" + QByteArray(33, 'a') + " x}";
    QTest::newRow("parameter too long") << QByteArray("{\\rtf1\\fs12345678901 x}");
    // Ten digits, one fewer than in the row above, but more than 2147483647.
    QTest::newRow("parameter beyond 32 bits") << QByteArray("{\\rtf1\\fs9999999999 x}");
    QTest::newRow("minus without digits") << QByteArray("{\\rtf1\\fs- x}");
    // Only two bytes are left where 99 are announced.
    QTest::newRow("binary data past the end") << QByteArray("{\\rtf1\\bin99 x}");
    QTest::newRow("unicode out of range") << QByteArray("{\\rtf1\\u70000 x}");
}

void TestRtfReader::rejects() {
    QFETCH(QByteArray, rtf);
    QTextDocument doc;
    // Old content shows that a refusal clears the document, not merely that it adds nothing.
    doc.setPlainText(QStringLiteral("before"));
    QVERIFY(!readRtf(rtf, doc));
    QVERIFY(doc.isEmpty());
}

void TestRtfReader::everyTruncationIsRejected() {
    const QByteArray whole = fixture("licence-bold.rtf");
    const qsizetype end = whole.lastIndexOf('}');
    // Also fails when the fixture could not be read, as lastIndexOf() then gives -1; the loop
    // would otherwise pass without a single prefix.
    QVERIFY(end > 0);
    QTextDocument doc;
    // The whole file must be accepted, or the refusals below would prove nothing about the cut.
    QVERIFY(readRtf(whole, doc));
    // These prefixes all lack the last brace, the one that closes the document.
    for (qsizetype n = 0; n < end; ++n) {
        if (readRtf(whole.left(n), doc)) QFAIL(qPrintable(QStringLiteral("prefix %1").arg(n)));
    }
}

void TestRtfReader::windows1252() {
    // Code page 1252 departs from Latin-1 in 0x80 to 0x9F: 0x80 is U+20AC and 0x9F is U+0178. 0x81
    // has no character there and comes out as U+0081; from 0xA0 on, byte and code point agree.
    QCOMPARE(fromWindows1252("a\x80\x81\x8a\x9f\xa0\xe9\xff"),
             QStringLiteral("a€\u0081Š\u0178\u00A0éÿ"));
}

QTEST_MAIN(TestRtfReader)
#include "tst_rtfreader.moc"
