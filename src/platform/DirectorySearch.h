#pragma once

#include <QString>
#include <memory>

// One entry that a directory search reports: its bare name and whether it is a folder.
struct DirectoryEntry {
    QString name;
    bool isFolder = false;
};

// A search through the entries of one folder whose names match a pattern ("*", "*.txt", ...),
// fetched one by one. For a folder that is not the root, "." and ".." come first, as folders,
// when they match the pattern; the other entries follow in name order (case-insensitive, as the
// Windows file system keeps them, ties broken by the exact name). Hidden entries are included.
class DirectorySearch {
public:
    class Cursor {
    public:
        virtual ~Cursor() = default;
        // The next entry, or false when the search has none left. Destroying the cursor ends the
        // search.
        virtual bool next(DirectoryEntry& entry) = 0;
    };

    virtual ~DirectorySearch() = default;
    // Starts a search in folder (a path, with or without a trailing separator). Null when the
    // search cannot be started: no such folder, an unreadable one, or no entry that matches.
    virtual std::unique_ptr<Cursor> start(const QString& folder, const QString& pattern) = 0;
};

// The search over the real file system. The entries are read when the search starts; later
// changes to the folder are not seen by a running search.
class QtDirectorySearch final : public DirectorySearch {
public:
    std::unique_ptr<Cursor> start(const QString& folder, const QString& pattern) override;
};
