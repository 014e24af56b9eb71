#include "core/logs/ErrorList.h"

#include <algorithm>

namespace {
constexpr qsizetype kChunkSplit = 512; // a chunk that grows past this is split in two
}

bool ErrorList::lessThan(const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

namespace {
char folded(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}
} // namespace

// The same order as lessThan on the texts. A start the two share byte for byte decides nothing
// (the lines of one pass share their date-time text); from the first different byte on, ASCII is
// compared without decoding, and a byte outside ASCII before the first difference of letters
// (its character may fold to an ASCII one) sends both to lessThan.
bool ErrorList::lessThanUtf8(const QByteArray& a, const QByteArray& b) {
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype same = 0;
    while (same < n && a[same] == b[same])
        ++same;
    for (qsizetype i = same; i < n; ++i) {
        if (uchar(a[i]) >= 0x80 || uchar(b[i]) >= 0x80)
            return lessThan(QString::fromUtf8(a), QString::fromUtf8(b));
        const char x = folded(a[i]), y = folded(b[i]);
        if (x != y) return uchar(x) < uchar(y);
    }
    // One is the other's start but for letter case: the shorter goes first, and the rest of the
    // longer, whatever it holds, is at least one more character.
    if (a.size() != b.size()) return a.size() < b.size();
    // Equal but for letter case, and all ASCII: the byte order is lessThan's code unit order.
    return a < b;
}

int ErrorList::add(const QString& text) {
    // Made at its exact size: a UTF-8 conversion reserves three bytes a character, and the
    // block it leaves behind when squeezed fragments the heap of a list that never shrinks.
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    QByteArray line = ascii ? text.toLatin1() : text.toUtf8();
    line.squeeze();
    if (m_chunks.empty()) {
        m_chunks.emplace_back();
        m_starts.push_back(0);
    }
    // The first chunk whose last line sorts after the new one takes it; else the last chunk.
    auto chunkIt =
        std::partition_point(m_chunks.begin(), m_chunks.end() - 1, [&](const QList<QByteArray>& c) {
            return !lessThanUtf8(line, c.back());
        });
    const size_t k = size_t(chunkIt - m_chunks.begin());
    QList<QByteArray>& chunk = m_chunks[k];
    const qsizetype at =
        std::upper_bound(chunk.begin(), chunk.end(), line, lessThanUtf8) - chunk.begin();
    const int row = m_starts[k] + int(at);

    beginInsertRows({}, row, row);
    chunk.insert(at, line);
    ++m_count;
    for (size_t i = k + 1; i < m_starts.size(); ++i)
        ++m_starts[i];
    if (chunk.size() > kChunkSplit) {
        QList<QByteArray> tail = chunk.mid(chunk.size() / 2);
        chunk.resize(chunk.size() / 2);
        chunk.squeeze();
        m_chunks.insert(m_chunks.begin() + qsizetype(k) + 1, std::move(tail));
        m_starts.insert(m_starts.begin() + qsizetype(k) + 1, m_starts[k] + int(m_chunks[k].size()));
    }
    endInsertRows();
    return row;
}

void ErrorList::clear() {
    beginResetModel();
    m_chunks.clear();
    m_starts.clear();
    m_count = 0;
    endResetModel();
}

QString ErrorList::line(int row) const {
    const size_t k =
        size_t(std::upper_bound(m_starts.begin(), m_starts.end(), row) - m_starts.begin()) - 1;
    return QString::fromUtf8(m_chunks[k][row - m_starts[k]]);
}

QStringList ErrorList::lines() const {
    QStringList out;
    out.reserve(m_count);
    for (const QList<QByteArray>& c : m_chunks)
        for (const QByteArray& l : c)
            out.append(QString::fromUtf8(l));
    return out;
}

int ErrorList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_count;
}

QVariant ErrorList::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 || index.row() >= m_count)
        return {};
    return line(index.row());
}
