/*
 * Turns rich text format data into formatted text in a QTextDocument, and decodes code page 1252
 * for this reader and for other callers. readRtf checks the signature and lets a Reader walk the
 * bytes once, from the first brace to the one that closes it. Text gathers first as raw bytes,
 * then as decoded characters, and enters the document only when the format is about to change or a
 * group or paragraph ends. A brace saves or restores the format state, so a change made inside a
 * group ends with it. Malformed input stops the walk, and the document is then left empty.
 */
#include "gui/tools/RtfReader.h"

#include <QColor>
#include <QList>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {
// With 256 groups open, one more opening brace makes the read fail.
constexpr int kMaxDepth = 256;
constexpr int kMaxWordLength = 32;
// Ten digits fit a qint64 with room to spare, so the sum in controlWord cannot overflow before its
// range check.
constexpr int kMaxParameterDigits = 10;
// Sizes are counted in half points: 24 is 12 points.
constexpr int kDefaultHalfPoints = 24;
constexpr int kMaxUnicodeSkip = 16;

// Groups whose content is not part of the text, as one space-separated list.
constexpr const char* kSkippedDestinations =
    " annotation atnauthor atnid author bkmkend bkmkstart buptim colorschememapping comment "
    "creatim datastore doccomm docvar falt filetbl fldinst fonttbl footer footerf footerl "
    "footerr footnote ftncn ftnsep ftnsepc generator header headerf headerl headerr info "
    "keywords latentstyles listoverridetable listtable nonshppict objdata object operator "
    "pgdsctbl pict printim private revtbl revtim rsidtbl stylesheet subject tc themedata "
    "title txe userprops xe xmlnstbl ";

struct NamedCharacter {
    const char* word;
    char16_t character;
};
// A table cell ends in a tab and, in word, a row ends the paragraph, so a table comes out as lines
// of tabbed text.
constexpr std::array kNamedCharacters = {
    NamedCharacter{"line", u'\u2028'},      NamedCharacter{"tab", u'\t'},
    NamedCharacter{"cell", u'\t'},          NamedCharacter{"emdash", u'\u2014'},
    NamedCharacter{"endash", u'\u2013'},    NamedCharacter{"bullet", u'\u2022'},
    NamedCharacter{"lquote", u'\u2018'},    NamedCharacter{"rquote", u'\u2019'},
    NamedCharacter{"ldblquote", u'\u201C'}, NamedCharacter{"rdblquote", u'\u201D'},
    NamedCharacter{"emspace", u'\u2003'},   NamedCharacter{"enspace", u'\u2002'},
    NamedCharacter{"qmspace", u'\u2005'}};

// The spaces at both ends matter: contains looks for the name with a space on each side.
constexpr const char* kUnderlineOn = " uld uldash uldashd uldashdd uldb ulhwave ulth ulw ulwave ";

// Indexed by the byte less 0x80. The five bytes without a character in the code page keep their
// own value.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Whether name is one of the words of a space-separated list.
bool contains(const char* list, const QByteArray& name) {
    // The added spaces make only whole words match: "foot" is not found in " footer ".
    return QByteArrayView(list).contains(QByteArray(' ' + name + ' '));
}

enum class Destination { Text, Skip, ColourTable };

// The state an opening brace saves and its closing brace brings back. The colour table and the
// code page are not in here; they hold for the whole document.
struct GroupState {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int halfPoints = kDefaultHalfPoints;
    int colour = 0;
    Qt::Alignment alignment = Qt::AlignLeft;
    int unicodeSkip = 1;
    Destination destination = Destination::Text;

    // Leaves the alignment, the fallback count and the destination as they are, since \plain
    // concerns characters only.
    void resetCharacter() {
        bold = italic = underline = false;
        halfPoints = kDefaultHalfPoints;
        colour = 0;
    }
};

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Unpaired UTF-16 surrogates become U+FFFD.
QString withPairedSurrogates(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            text[i] = QChar::ReplacementCharacter;
        }
    }
    return text;
}

// Keeps pointers into the data, which must outlive the reader. Its methods return false for
// malformed input, and run then gives up at once.
class Reader {
public:
    Reader(const QByteArray& data, QTextDocument& document)
        : m_p(data.constData()), m_end(data.constData() + data.size()), m_cursor(&document) {}

    bool run();

private:
    bool controlWord();
    bool controlSymbol();
    bool word(const QByteArray& name, bool hasParameter, qint64 parameter);
    void text(char c);
    void character(char16_t c);
    void flushBytes();
    void flushText();
    void endParagraph();
    void alignParagraph();
    bool skipping() const { return m_state.destination != Destination::Text; }
    QString decode(const QByteArray& bytes) const;

    const char* m_p;
    const char* m_end;
    QTextCursor m_cursor;
    GroupState m_state;
    QList<GroupState> m_stack;
    QList<QColor> m_colours;
    int m_red = -1, m_green = -1, m_blue = -1;
    int m_codePage = 1252;
    int m_pendingSkip = 0; // fallback characters of a \uN still to drop
    QByteArray m_bytes;    // 8-bit text not yet decoded
    QString m_text;        // decoded text not yet in the document, all in m_state's format
};

bool Reader::run() {
    while (m_p < m_end) {
        const char c = *m_p;
        if (c == '{' || c == '}') {
            ++m_p;
            m_pendingSkip = 0;
            // The pending text must go out before m_state changes in either direction, or it would
            // take the format of the other group.
            flushText();
            if (c == '{') {
                if (m_stack.size() >= kMaxDepth) return false;
                m_stack.append(m_state);
            } else {
                if (m_stack.isEmpty()) return false;
                // The outermost group is the document; whatever follows it is not read.
                if (m_stack.size() == 1) {
                    // The last paragraph may have no \par of its own, so it is aligned here.
                    alignParagraph();
                    return true;
                }
                m_state = m_stack.takeLast();
            }
        } else if (c == '\\') {
            ++m_p;
            if (m_p >= m_end) return false;
            if (!(isLetter(*m_p) ? controlWord() : controlSymbol())) return false;
        } else {
            ++m_p;
            // Bare line breaks only wrap the source; they are neither text nor counted as fallback
            // characters.
            if (c == '\r' || c == '\n') continue;
            if (m_pendingSkip > 0) {
                --m_pendingSkip;
                continue;
            }
            text(c);
        }
    }
    return false; // the document's group never closed
}

// Starts at the first letter after the backslash. "\fs18 Text" gives the name "fs" and the
// parameter 18, and the reading goes on at "T".
bool Reader::controlWord() {
    const char* start = m_p;
    while (m_p < m_end && isLetter(*m_p))
        ++m_p;
    if (m_p - start > kMaxWordLength) return false;
    const QByteArray name(start, m_p - start);

    bool hasParameter = false;
    qint64 parameter = 0;
    bool negative = false;
    if (m_p < m_end && *m_p == '-') {
        negative = true;
        ++m_p;
        if (m_p >= m_end || !isDigit(*m_p)) return false;
    }
    const char* digits = m_p;
    while (m_p < m_end && isDigit(*m_p)) {
        if (m_p - digits >= kMaxParameterDigits) return false;
        parameter = parameter * 10 + (*m_p - '0');
        ++m_p;
    }
    if (m_p > digits) {
        hasParameter = true;
        if (negative) parameter = -parameter;
        // Keeps the conversion to int in word free of loss.
        if (parameter < INT32_MIN || parameter > INT32_MAX) return false;
    }
    // One space belongs to the word as its end mark; a second one is text.
    if (m_p < m_end && *m_p == ' ') ++m_p;

    // A whole control word counts as one fallback character and has no effect. \bin goes on to
    // word, because its data must be jumped over in any case.
    if (m_pendingSkip > 0 && name != "bin") {
        --m_pendingSkip;
        return true;
    }
    return word(name, hasParameter, parameter);
}

bool Reader::controlSymbol() {
    const char c = *m_p++;
    if (c == '\'') {
        if (m_end - m_p < 2) return false;
        const int high = hexValue(m_p[0]);
        const int low = hexValue(m_p[1]);
        if (high < 0 || low < 0) return false;
        m_p += 2;
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return true;
        }
        // \'e9 adds the byte 14 * 16 + 9 = 233. It is not decoded yet, so that a character of
        // several bytes can be decoded whole.
        if (!skipping()) m_bytes.append(char(high * 16 + low));
        return true;
    }
    if (c == '*') {
        flushText();
        // Skips the rest of the group, whichever word follows; the closing brace brings the old
        // destination back.
        m_state.destination = Destination::Skip;
        return true;
    }
    if (m_pendingSkip > 0) {
        --m_pendingSkip;
        return true;
    }
    switch (c) {
    case '\\':
    case '{':
    case '}':
        text(c);
        break;
    case '~':
        character(u'\u00A0');
        break;
    case '_':
        character(u'\u2011');
        break;
    // A backslash before a line break acts as \par. With CR LF the CR ends the paragraph and run
    // drops the LF, so only one paragraph ends.
    case '\r':
    case '\n':
        endParagraph();
        break;
    default: // \- (optional hyphen), \| and \: (index entries), and the unknown ones
        break;
    }
    return true;
}

bool Reader::word(const QByteArray& name, bool hasParameter, qint64 parameter) {
    // \b and \b1 switch on, \b0 switches off.
    const bool on = !hasParameter || parameter != 0;
    const int value = int(parameter);

    // Comes before the test for skipped groups, since the data may hold braces and backslashes
    // that would upset the group count.
    if (name == "bin") {
        // Binary data of the given length follows; it is never text.
        if (!hasParameter || parameter < 0 || parameter > m_end - m_p) return false;
        m_p += parameter;
        if (m_pendingSkip > 0) --m_pendingSkip;
        return true;
    }
    if (m_state.destination == Destination::Skip) return true;
    if (name == "u") {
        if (!hasParameter || parameter < -32768 || parameter > 65535) return false;
        // The parameter may be written as a signed 16-bit number: -3913 stands for 65536 - 3913 =
        // 61623, which is U+F0B7.
        character(char16_t(parameter < 0 ? parameter + 65536 : parameter));
        m_pendingSkip = m_state.unicodeSkip;
        return true;
    }
    if (name == "uc") {
        m_state.unicodeSkip = std::clamp(hasParameter ? value : 1, 0, kMaxUnicodeSkip);
        return true;
    }
    if (name == "ansicpg") {
        if (hasParameter) m_codePage = value;
        return true;
    }
    if (name == "colortbl") {
        flushText();
        m_state.destination = Destination::ColourTable;
        m_colours.clear();
        // -1 marks a component not given, which text needs to tell an automatic colour from black.
        m_red = m_green = m_blue = -1;
        return true;
    }
    if (m_state.destination == Destination::ColourTable) {
        const int component = std::clamp(value, 0, 255);
        if (name == "red")
            m_red = component;
        else if (name == "green")
            m_green = component;
        else if (name == "blue")
            m_blue = component;
        return true;
    }
    // Font names, document details and the like would otherwise show up as text.
    if (contains(kSkippedDestinations, name)) {
        flushText();
        m_state.destination = Destination::Skip;
        return true;
    }
    for (const NamedCharacter& named : kNamedCharacters) {
        if (name == named.word) {
            character(named.character);
            return true;
        }
    }
    if (name == "par" || name == "page" || name == "sect" || name == "row") {
        endParagraph();
        return true;
    }

    // The remaining words change the format of the text that follows.
    GroupState next = m_state;
    // A size that is missing, zero or negative falls back to 12 points; others are held between 1
    // and 1638 points.
    if (name == "b")
        next.bold = on;
    else if (name == "i")
        next.italic = on;
    else if (name == "ul")
        next.underline = on;
    else if (name == "ulnone")
        next.underline = false;
    else if (contains(kUnderlineOn, name))
        next.underline = on;
    else if (name == "fs")
        next.halfPoints =
            hasParameter && value > 0 ? std::clamp(value, 2, 3276) : kDefaultHalfPoints;
    else if (name == "cf")
        next.colour = value;
    else if (name == "plain")
        next.resetCharacter();
    else if (name == "pard")
        next.alignment = Qt::AlignLeft;
    else if (name == "ql")
        next.alignment = Qt::AlignLeft;
    else if (name == "qr")
        next.alignment = Qt::AlignRight;
    else if (name == "qc")
        next.alignment = Qt::AlignHCenter;
    else if (name == "qj")
        next.alignment = Qt::AlignJustify;
    else
        return true; // a word this reader does not know
    // Written while m_state still holds the old format; the new one applies only to what follows.
    flushText();
    m_state = next;
    return true;
}

void Reader::text(char c) {
    if (m_state.destination == Destination::ColourTable) {
        if (c == ';') {
            // An entry without components is kept as an invalid colour to hold its index: in
            // "\colortbl;\red255;" entry 0 is automatic and \cf1 means red.
            const bool automatic = m_red < 0 && m_green < 0 && m_blue < 0;
            m_colours.append(
                automatic ? QColor()
                          : QColor(std::max(m_red, 0), std::max(m_green, 0), std::max(m_blue, 0)));
            m_red = m_green = m_blue = -1;
        }
        return;
    }
    if (skipping()) return;
    // The cast matters where char is signed: bytes from 0x80 up would count as negative and be
    // lost.
    if (c == '\t' || static_cast<unsigned char>(c) >= 0x20) m_bytes.append(c);
}

void Reader::character(char16_t c) {
    if (skipping()) return;
    // Earlier bytes are decoded first, so that the characters stay in order.
    flushBytes();
    m_text.append(QChar(c));
}

QString Reader::decode(const QByteArray& bytes) const {
    if (m_codePage == 65001) return QString::fromUtf8(bytes);
    // Code page 1251 asks for the decoder "windows-1251"; where there is none, the bytes are read
    // as code page 1252.
    if (m_codePage != 1252 && m_codePage > 0) {
        QStringDecoder decoder(("windows-" + QByteArray::number(m_codePage)).constData());
        if (decoder.isValid()) return decoder.decode(bytes);
    }
    return fromWindows1252(bytes);
}

void Reader::flushBytes() {
    if (m_bytes.isEmpty()) return;
    m_text.append(decode(m_bytes));
    m_bytes.clear();
}

void Reader::flushText() {
    flushBytes();
    if (m_text.isEmpty()) return;
    QTextCharFormat format;
    format.setFontWeight(m_state.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(m_state.italic);
    format.setFontUnderline(m_state.underline);
    format.setFontPointSize(m_state.halfPoints / 2.0);
    // Index 0, an index past the table and an automatic entry set no colour, so the document's
    // default applies.
    if (m_state.colour > 0 && m_state.colour < m_colours.size() &&
        m_colours[m_state.colour].isValid())
        format.setForeground(m_colours[m_state.colour]);
    m_cursor.insertText(withPairedSurrogates(m_text), format);
    m_text.clear();
}

void Reader::endParagraph() {
    if (skipping()) return;
    // The text goes in before the alignment is set and the new block starts, so both still concern
    // the paragraph that ends here.
    flushText();
    alignParagraph();
    m_cursor.insertBlock();
}

// A paragraph takes the properties in force where it ends.
void Reader::alignParagraph() {
    if (m_cursor.blockFormat().alignment() == m_state.alignment) return;
    QTextBlockFormat format;
    format.setAlignment(m_state.alignment);
    m_cursor.mergeBlockFormat(format);
}
} // namespace

// Each byte gives exactly one character, so this cannot fail: 0x93 takes entry 19 of the table,
// U+201C, and 0xE9 stays U+00E9.
QString fromWindows1252(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        out.append(u >= 0x80 && u < 0xA0 ? QChar(kWindows1252High[u - 0x80]) : QChar(u));
    }
    return out;
}

// The old content is gone even when the signature is missing.
bool readRtf(const QByteArray& data, QTextDocument& document) {
    document.clear();
    if (!data.startsWith("{\\rtf")) return false;
    bool ok = false;
    {
        QTextCursor editing(&document);
        // Groups all insertions into one edit, so the document is not laid out anew after each
        // run. The block is closed before a failed read is cleared away.
        editing.beginEditBlock();
        ok = Reader(data, document).run();
        editing.endEditBlock();
    }
    if (!ok) document.clear();
    return ok;
}
