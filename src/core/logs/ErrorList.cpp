#include "core/logs/ErrorList.h"

#include <algorithm>

namespace {
constexpr qsizetype kChunkSplit = 512; // a chunk that grows past this is split in two
// A drop whose lines lie in more runs than this changes the layout once instead.
constexpr size_t kMaxRemovals = 16;
} // namespace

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

ErrorList::ErrorList(int limit, QObject* parent)
    : QAbstractListModel(parent), m_limit(std::max(limit, 1)), m_batch(std::max(m_limit / 100, 1)) {
}

QString ErrorList::noteText(qint64 dropped) {
    return dropped == 1
               ? QStringLiteral("(1 older line is not shown; pinglog.txt keeps every line)")
               : QStringLiteral("(%1 older lines are not shown; pinglog.txt keeps every line)")
                     .arg(dropped);
}

int ErrorList::add(const QString& text) {
    if (m_count >= m_limit) dropOldest();
    // Made at its exact size: a UTF-8 conversion reserves three bytes a character, and the
    // block it leaves behind when squeezed fragments the heap.
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    Entry entry{ascii ? text.toLatin1() : text.toUtf8(), m_nextSerial};
    entry.text.squeeze();
    if (m_chunks.empty()) {
        m_chunks.push_back({{}, m_nextSerial});
        m_starts.push_back(0);
    }
    // The first chunk whose last line sorts after the new one takes it; else the last chunk.
    auto chunkIt = std::partition_point(m_chunks.begin(), m_chunks.end() - 1, [&](const Chunk& c) {
        return !lessThanUtf8(entry.text, c.lines.back().text);
    });
    const size_t k = size_t(chunkIt - m_chunks.begin());
    QList<Entry>& chunk = m_chunks[k].lines;
    const qsizetype at = std::upper_bound(chunk.begin(), chunk.end(), entry,
                                          [](const Entry& a, const Entry& b) {
                                              return lessThanUtf8(a.text, b.text);
                                          }) -
                         chunk.begin();
    const int row = noteRows() + m_starts[k] + int(at);

    beginInsertRows({}, row, row);
    chunk.insert(at, std::move(entry));
    ++m_count;
    ++m_nextSerial;
    for (size_t i = k + 1; i < m_starts.size(); ++i)
        ++m_starts[i];
    if (chunk.size() > kChunkSplit) {
        Chunk tail{chunk.mid(chunk.size() / 2), m_chunks[k].oldest};
        chunk.resize(chunk.size() / 2);
        chunk.squeeze();
        m_chunks.insert(m_chunks.begin() + qsizetype(k) + 1, std::move(tail));
        m_starts.insert(m_starts.begin() + qsizetype(k) + 1,
                        m_starts[k] + int(m_chunks[k].lines.size()));
    }
    endInsertRows();
    return row;
}

void ErrorList::dropOldest() {
    const quint64 cutoff = m_oldestSerial + quint64(m_batch);
    if (!m_noteShown) {
        beginInsertRows({}, 0, 0);
        m_noteShown = true;
        endInsertRows();
    }
    // The lines to go, ascending; they lie anywhere in the text order, mostly in a few runs.
    std::vector<int> gone;
    gone.reserve(size_t(m_batch));
    for (size_t k = 0; k < m_chunks.size(); ++k) {
        Chunk& c = m_chunks[k];
        if (c.oldest >= cutoff) continue;
        quint64 oldest = m_nextSerial;
        for (qsizetype i = 0; i < c.lines.size(); ++i) {
            const quint64 serial = c.lines[i].serial;
            if (serial < cutoff)
                gone.push_back(m_starts[k] + int(i));
            else
                oldest = std::min(oldest, serial);
        }
        c.oldest = oldest; // for the lines that stay
    }
    std::vector<std::pair<int, int>> runs;
    for (int line : gone) {
        if (!runs.empty() && runs.back().second + 1 == line)
            runs.back().second = line;
        else
            runs.emplace_back(line, line);
    }
    const int note = noteRows();
    if (runs.size() <= kMaxRemovals) {
        // Last run first: the rows of the runs before it keep their numbers.
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            beginRemoveRows({}, note + run->first, note + run->second);
            eraseLines(run->first, run->second);
            endRemoveRows();
        }
    } else {
        // Lines scattered among the others: one change of the layout, not a removal for each.
        emit layoutAboutToBeChanged();
        const QModelIndexList from = persistentIndexList();
        for (size_t k = 0; k < m_chunks.size(); ++k)
            m_chunks[k].lines.removeIf([&](const Entry& e) { return e.serial < cutoff; });
        std::erase_if(m_chunks, [](const Chunk& c) { return c.lines.isEmpty(); });
        m_count -= int(gone.size());
        renumber(0);
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& index : from) {
            const int line = index.row() - note;
            const auto below = std::lower_bound(gone.begin(), gone.end(), line);
            if (line < 0)
                to.append(index);
            else if (below != gone.end() && *below == line)
                to.append(QModelIndex());
            else
                to.append(this->index(note + line - int(below - gone.begin())));
        }
        changePersistentIndexList(from, to);
        emit layoutChanged();
    }
    m_oldestSerial = cutoff;
    m_dropped += qint64(gone.size());
    compact();
    emit dataChanged(index(0), index(0), {Qt::DisplayRole});
}

void ErrorList::eraseLines(int first, int last) {
    size_t k =
        size_t(std::upper_bound(m_starts.begin(), m_starts.end(), first) - m_starts.begin()) - 1;
    const size_t from = k;
    int left = last - first + 1;
    int at = first - m_starts[k];
    while (left > 0) {
        QList<Entry>& lines = m_chunks[k].lines;
        const int n = std::min(left, int(lines.size()) - at);
        lines.remove(at, n);
        left -= n;
        at = 0;
        ++k;
    }
    m_count -= last - first + 1;
    m_chunks.erase(std::remove_if(m_chunks.begin() + qsizetype(from),
                                  m_chunks.begin() + qsizetype(k),
                                  [](const Chunk& c) { return c.lines.isEmpty(); }),
                   m_chunks.begin() + qsizetype(k));
    renumber(from);
}

void ErrorList::compact() {
    std::vector<Chunk> joined;
    joined.reserve(m_chunks.size());
    for (Chunk& c : m_chunks) {
        if (!joined.empty() && joined.back().lines.size() + c.lines.size() <= kChunkSplit / 2) {
            joined.back().lines.append(c.lines);
            joined.back().oldest = std::min(joined.back().oldest, c.oldest);
        } else {
            joined.push_back(std::move(c));
        }
    }
    m_chunks = std::move(joined);
    renumber(0);
}

void ErrorList::renumber(size_t fromChunk) {
    m_starts.resize(m_chunks.size());
    int start =
        fromChunk == 0 ? 0 : m_starts[fromChunk - 1] + int(m_chunks[fromChunk - 1].lines.size());
    for (size_t k = fromChunk; k < m_chunks.size(); ++k) {
        m_starts[k] = start;
        start += int(m_chunks[k].lines.size());
    }
}

void ErrorList::clear() {
    beginResetModel();
    m_chunks.clear();
    m_starts.clear();
    m_count = 0;
    m_dropped = 0;
    m_noteShown = false;
    m_oldestSerial = m_nextSerial;
    endResetModel();
}

QString ErrorList::line(int row) const {
    if (m_noteShown && row == 0) return noteText(m_dropped);
    row -= noteRows();
    const size_t k =
        size_t(std::upper_bound(m_starts.begin(), m_starts.end(), row) - m_starts.begin()) - 1;
    return QString::fromUtf8(m_chunks[k].lines[row - m_starts[k]].text);
}

QStringList ErrorList::lines() const {
    QStringList out;
    out.reserve(m_count);
    for (const Chunk& c : m_chunks)
        for (const Entry& l : c.lines)
            out.append(QString::fromUtf8(l.text));
    return out;
}

int ErrorList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : noteRows() + m_count;
}

QVariant ErrorList::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    return line(index.row());
}
