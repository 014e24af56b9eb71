#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <vector>

// The error list's lines, kept in ascending text order (letter case decides only between lines
// that are otherwise equal), as a model for the list view under the grid.
//
// The list holds the newest Limit report lines. A line that comes to a full list first drops the
// oldest hundredth of it (by the order the lines came in, wherever they sort), all in one go, so
// a view hears of a few removals per thousand lines, not of one per line. Once lines were
// dropped, the model's first row is a note that says how many (pinglog.txt keeps them all); the
// note is no report line: lines() and count() leave it out.
//
// The lines are kept in chunks of a few hundred, so adding a line moves at most one chunk
// whatever the list's size, and they are held as UTF-8, half the memory of UTF-16 for these
// mostly ASCII texts.
class ErrorList : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int DefaultLimit = 100000;

    explicit ErrorList(QObject* parent = nullptr) : ErrorList(DefaultLimit, parent) {}
    // A list that holds at most `limit` lines (at least 1).
    explicit ErrorList(int limit, QObject* parent = nullptr);

    // Inserts the line at its sorted place (after equal lines) and gives its row in the model.
    int add(const QString& line);
    // Every line and the note go.
    void clear();
    // The report lines held, first to last; the note is not among them.
    QStringList lines() const;
    // The text of a row of the model: the note on row 0 while it is shown, else a report line.
    QString line(int row) const;
    // The report lines held.
    int count() const { return m_count; }
    // The lines added since the list was made or cleared: those held and those dropped.
    qint64 added() const { return m_count + m_dropped; }
    // The lines dropped to keep the list at its limit since it was made or cleared.
    qint64 dropped() const { return m_dropped; }
    int limit() const { return m_limit; }
    // How many of the oldest lines a line that comes to a full list drops.
    int dropBatch() const { return m_batch; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    static bool lessThan(const QString& a, const QString& b);
    // The note's text for so many lines dropped.
    static QString noteText(qint64 dropped);

private:
    struct Entry {
        QByteArray text;
        quint64 serial = 0; // the order the lines came in
    };
    struct Chunk {
        QList<Entry> lines;
        quint64 oldest = 0; // no line of the chunk came in before this serial
    };
    static bool lessThanUtf8(const QByteArray& a, const QByteArray& b);
    int noteRows() const { return m_noteShown ? 1 : 0; }
    // Drops the m_batch oldest lines and shows the note.
    void dropOldest();
    // Takes the lines first to last (indexes among the lines, not rows of the model) out.
    void eraseLines(int first, int last);
    // Joins neighbouring chunks that together are small, so that their number stays in
    // proportion to the lines however the drops thinned them.
    void compact();
    void renumber(size_t fromChunk);

    int m_limit;
    int m_batch;
    std::vector<Chunk> m_chunks;
    std::vector<int> m_starts; // the index of each chunk's first line
    int m_count = 0;
    qint64 m_dropped = 0;
    bool m_noteShown = false;
    quint64 m_nextSerial = 0;
    quint64 m_oldestSerial = 0; // the serial of the oldest line held
};
