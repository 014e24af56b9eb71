#pragma once

#include "platform/RegistryStore.h"

#include <QString>

// The Linux store behind RegistryStore: one UTF-8 text file laid out like a .reg export, so a
// person can read and edit it:
//
//   ; Korvane settings store: each key in [brackets], then its values, binary values as
//   ; hex bytes and string values in quotes.
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE]
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\ICMP Korvane]
//   "Installed"=hex:54,72,75,65
//   "Pings"=hex:31,30
//   "Beep"="1"
//   "Note"="Grüße \"x\"\x09"
//
// - A key line is "[" root name "\" key "\" key ... "]"; every key above a listed key exists
//   too. Inside a key line "%" escapes: "%%" is "%", "%xHH" a control character, "%uHHHH" an
//   unpaired surrogate ("\" cannot be part of a key name: it separates them).
// - A value line is a quoted name, "=", and the data: "hex:" and the bytes as two hex digits
//   separated by commas (binary; "hex:" alone is an empty value) or a quoted text (string).
//   Inside a quoted name "\" escapes: "\\", "\"", "\xHH" a control character, "\uHHHH" an
//   unpaired surrogate. Inside quoted string data "\\", "\"" and "\xHH" (any byte); bytes that
//   form printable UTF-8 characters are written as they are, every other byte as "\xHH", so the
//   exact bytes come back.
// - Blank lines and lines starting with ";" are ignored; spaces around a line and around "=" and
//   the hex bytes are allowed; CR LF line ends read like LF. Root names read in any case.
//
// Key names and value names compare case-insensitively and keep the case they were made with.
// Reads take the file as it is on disk at that moment (every write replaces it whole, so a
// reader never sees half of one). Each change takes the lock file beside the store (<path>.lock,
// waiting up to 5 s for another copy; a lock whose owner is gone, or older than 10 s, is taken
// over), reads the file again, applies the change and replaces the file through QSaveFile: two
// running copies never lose each other's changes, and a crash leaves the old file or the new
// one. A change that cannot be written returns false and leaves the file as it was. The folder
// is made when missing.
//
// A line that cannot be read is left out on its own (a key line with the value lines under it):
// every other value reads as written, and the file is left as it is until a change. That change
// copies the file as it was to the first free name of <path>.bad, <path>.bad.1, ... (an older
// copy is never replaced) before writing the new file without those lines. A file that exists but
// cannot be opened (a folder, a named pipe, a device, above 64 MiB, a link loop, no read
// permission) reads as an empty store and is never written over. takeNotice() gives the user's text
// for each: what the latest read found, and the copy a change kept.
class FileRegistryStore final : public RegistryStore {
public:
    explicit FileRegistryStore(const QString& filePath);

    // $XDG_CONFIG_HOME/korvane/registry.reg, or ~/.config/korvane/registry.reg when that variable
    // is unset, empty or not an absolute path.
    static QString defaultPath();
    QString filePath() const override { return m_path; }

    bool createKey(Root root, const QString& subKey) override;
    bool keyExists(Root root, const QString& subKey) const override;
    bool setValue(Root root, const QString& subKey, const QString& name, Kind kind,
                  const QByteArray& data) override;
    std::optional<Value> value(Root root, const QString& subKey,
                               const QString& name) const override;
    QString takeNotice() override;
    QString takeChangeNotice() override;

private:
    enum class Change { None, Made, Refused };
    template <typename Edit> bool change(Edit&& edit);
    void noteFault(const QString& fault) const;

    QString m_path;
    // What the latest read found wrong with the file (empty: nothing), until it is told. Reads
    // are const to callers, hence mutable.
    mutable QString m_fault;
    QString m_kept; // the copy the latest change kept, until it is told
};

// The store file's text form, for checks of the format: the text the store would write for the
// keys and values raw holds. The number of lines it could not read goes to *unreadLines.
QByteArray reformatRegistryFile(const QByteArray& raw, qsizetype* unreadLines = nullptr);
