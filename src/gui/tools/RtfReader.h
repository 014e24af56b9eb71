#pragma once

#include <QByteArray>
#include <QString>

class QTextDocument;

// Reads a document in rich text format into document, replacing what it held. The common subset
// is understood: paragraphs (\par, with \ql \qr \qc \qj), line breaks and tabs, bold, italic,
// underline (\ul, \ulnone), font size (\fsN), the colour table with \cfN, \plain and \pard, 8-bit
// characters (\'hh, in the code page of \ansicpgN, 1252 by default), \uN with the \ucN fallback
// characters skipped, and the usual named characters (\emdash, \lquote, \~, ...). Fonts, styles,
// pictures, objects, document information and every \* group are skipped, as are control words
// it does not know.
//
// Returns false for input that is not well-formed rich text: no "{\rtf" at the start, braces that
// do not balance, nesting deeper than 256 groups, a broken escape or control word. The document
// is then left empty. The function keeps no state between calls and reads nothing but data.
bool readRtf(const QByteArray& data, QTextDocument& document);

// Text in the Windows code page 1252 (Latin-1 with the printable characters of 0x80 to 0x9F).
QString fromWindows1252(const QByteArray& bytes);
