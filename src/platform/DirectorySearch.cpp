/*
 * Lists a folder once, filters and sorts the names, and hands them out through a cursor that owns
 * the finished list. Since start does all the reading, next never touches the file system.
 */
#include "platform/DirectorySearch.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

#include <algorithm>

namespace {
class SnapshotCursor final : public DirectorySearch::Cursor {
public:
    explicit SnapshotCursor(QList<DirectoryEntry> entries) : m_entries(std::move(entries)) {}

    bool next(DirectoryEntry& entry) override {
        if (m_next >= m_entries.size()) return false;
        // entry is written only when there is one; at the end it keeps its former value.
        entry = m_entries[m_next++];
        return true;
    }

private:
    QList<DirectoryEntry> m_entries;
    qsizetype m_next = 0;
};

// The order of the Windows file system's directory index: names compared by their upper-case
// forms, code unit by code unit. Names that differ only in case (possible here, not there) keep
// a fixed order by their exact text.
bool nameOrder(const DirectoryEntry& a, const DirectoryEntry& b) {
    // Upper case matters for characters between the two cases: "aB" comes before "a_b", as B is
    // below the underscore and b above it.
    const int folded = QString::compare(a.name.toUpper(), b.name.toUpper(), Qt::CaseSensitive);
    if (folded != 0) return folded < 0;
    return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
}
} // namespace

std::unique_ptr<DirectorySearch::Cursor> QtDirectorySearch::start(const QString& folder,
                                                                  const QString& pattern) {
    const QFileInfo info(folder);
    // The empty path is refused explicitly because QDir would take it for the current directory.
    if (folder.isEmpty() || !info.isDir() || !info.isReadable()) return nullptr;
    QDir dir(folder);
    const QStringList filters{pattern.isEmpty() ? QStringLiteral("*") : pattern};

    QList<DirectoryEntry> entries;
    const QFileInfoList found = dir.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    entries.reserve(found.size() + 2);
    for (const QFileInfo& f : found) {
        if (QDir::match(filters, f.fileName())) entries.append({f.fileName(), f.isDir()});
    }
    std::sort(entries.begin(), entries.end(), nameOrder);

    // Added after sorting, since a name such as "!a" would otherwise come before ".". With the
    // pattern "*", an empty folder other than the root therefore still gives two entries.
    if (!dir.isRoot()) {
        QList<DirectoryEntry> dots;
        for (const QString& name : {QStringLiteral("."), QStringLiteral("..")}) {
            if (QDir::match(filters, name)) dots.append({name, true});
        }
        entries = dots + entries;
    }
    if (entries.isEmpty()) return nullptr;
    return std::make_unique<SnapshotCursor>(std::move(entries));
}
