#include "core/logs/ResultLogs.h"

#include "platform/WholeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace {
// The longest file name most Linux file systems take, in bytes.
constexpr qsizetype kMaxFileNameBytes = 255;
const QString kLogSuffix = QStringLiteral(".txt");
const QString kHostLogFolderName = QStringLiteral("Ping Results");

// UTF-8 bytes of one code point (a lone surrogate goes out as U+FFFD, three bytes).
qsizetype utf8Bytes(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}
} // namespace

ResultLogs::ResultLogs(QString programFolder) : m_folder(std::move(programFolder)) {}

ResultLogs::~ResultLogs() {
    endPass();
    closeGlobalLog();
}

QString ResultLogs::globalLogPath() const {
    return m_folder + QStringLiteral("/pinglog.txt");
}

QString ResultLogs::hostLogFolder() const {
    return m_folder + u'/' + kHostLogFolderName;
}

bool ResultLogs::openGlobalLog(const QString& dateTimeText, QString* error) {
    closeGlobalLog();
    m_global.setFileName(globalLogPath());
    const QString notAFile = notAPlainFile(globalLogPath());
    if (!notAFile.isEmpty() ||
        !m_global.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (error)
            *error = QStringLiteral("%1\n\nThe log cannot be opened: %2\nFailure reports of this "
                                    "run will be shown but not logged.")
                         .arg(QDir::toNativeSeparators(globalLogPath()),
                              notAFile.isEmpty() ? m_global.errorString() : notAFile);
        return false;
    }
    writeGlobal(QStringLiteral("Korvane Started: %1\r\n%2\r\n\r\n")
                    .arg(dateTimeText, QString(35, u'='))
                    .toLocal8Bit());
    return true;
}

bool ResultLogs::writeGlobal(const QByteArray& data) {
    if (!m_global.isOpen()) return false;
    // One write for the whole text; of a short write (full disk) the whole lines stay and the
    // torn one is taken back, so the log keeps only whole lines.
    const qint64 before = m_global.size();
    const qint64 written = m_global.write(data);
    if (written == data.size()) return true;
    // Take back only our own torn tail: when the file has changed otherwise meanwhile (another
    // copy of the program appended to it, or it was emptied), its size tells nothing sure.
    if (written > 0 && m_global.size() == before + written)
        m_global.resize(before + wholeLinesLength(data, written));
    return false;
}

void ResultLogs::appendReport(const QString& errorLine) {
    if (m_gathering) {
        m_reports += errorLine.toLocal8Bit();
        m_reports += "\r\n";
        return;
    }
    writeGlobal(errorLine.toLocal8Bit() + "\r\n");
}

bool ResultLogs::isSafeHostFileName(const QString& machineName) {
    // The log is NAME.txt inside "Ping Results": "." and ".." make the ordinary files "..txt" and
    // "...txt" there; only a "/" or a NUL could lead out of the folder.
    return !machineName.contains(u'/') && !machineName.contains(QChar(0));
}

QString ResultLogs::hostLogFileName(const QString& machineName) {
    QString whole = machineName + kLogSuffix;
    // A UTF-16 unit makes at most three bytes: short names need no measuring.
    if ((machineName.size() + kLogSuffix.size()) * 3 <= kMaxFileNameBytes ||
        QFile::encodeName(whole).size() <= kMaxFileNameBytes)
        return whole;
    const QByteArray hash =
        QCryptographicHash::hash(machineName.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
    const QString tail = u'~' + QString::fromLatin1(hash) + kLogSuffix;
    const qsizetype room = kMaxFileNameBytes - QFile::encodeName(tail).size();
    qsizetype bytes = 0, end = 0;
    for (qsizetype i = 0; i < machineName.size();) {
        const bool pair = machineName[i].isHighSurrogate() && i + 1 < machineName.size() &&
                          machineName[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(machineName[i], machineName[i + 1])
                                : char32_t(machineName[i].unicode());
        const qsizetype next = i + (pair ? 2 : 1);
        const qsizetype size = machineName[i].isSurrogate() && !pair ? 3 : utf8Bytes(c);
        if (bytes + size > room) break;
        bytes += size;
        end = i = next;
    }
    return machineName.left(end) + tail;
}

QString ResultLogs::shortenedLogText(const QString& machineName, const QString& path) {
    return QStringLiteral("The log of %1 goes to \"%2\": its name is too long for a file name.")
        .arg(machineName, path);
}

void ResultLogs::tellShortened(const QString& machineName, const QString& dateTimeText) {
    const QString fileName = hostLogFileName(machineName);
    if (m_toldShortened.contains(machineName) || fileName == machineName + kLogSuffix) return;
    m_toldShortened.insert(machineName);
    appendReport(dateTimeText + u' ' +
                 shortenedLogText(machineName, kHostLogFolderName + u'/' + fileName));
    if (m_onShortened)
        m_onShortened(shortenedLogText(machineName, hostLogFolder() + u'/' + fileName));
}

QString ResultLogs::hostLogLine(const QString& dateTimeText, const QString& statusName) {
    const qsizetype zone = 14;
    const qsizetype width = (dateTimeText.size() / zone + 1) * zone;
    return dateTimeText.leftJustified(width, u' ') + statusName;
}

void ResultLogs::appendHostLog(const QString& machineName, const QString& dateTimeText,
                               const QString& statusName) {
    if (!isSafeHostFileName(machineName)) return;
    tellShortened(machineName, dateTimeText);
    const QByteArray line = hostLogLine(dateTimeText, statusName).toLocal8Bit() + "\r\n";
    if (!m_gathering) {
        if (const QString folder = madeHostLogFolder(); !folder.isEmpty())
            appendToHostLog(folder, machineName, line);
        return;
    }
    const auto it = m_hostIndex.constFind(machineName);
    if (it != m_hostIndex.constEnd()) {
        m_hostLines[*it].second += line;
    } else {
        m_hostIndex.insert(machineName, m_hostLines.size());
        m_hostLines.append({machineName, line});
    }
}

QString ResultLogs::madeHostLogFolder() const {
    const QString folder = hostLogFolder();
    return QFileInfo(folder).isDir() || QDir().mkdir(folder) ? folder : QString();
}

void ResultLogs::appendToHostLog(const QString& folder, const QString& machineName,
                                 const QByteArray& lines) {
    appendLinesToFile(folder + u'/' + hostLogFileName(machineName), lines);
}

void ResultLogs::beginPass() {
    m_gathering = true;
}

void ResultLogs::endPass() {
    if (!m_gathering) return;
    m_gathering = false;
    if (!m_reports.isEmpty()) writeGlobal(m_reports);
    m_reports.clear();
    if (!m_hostLines.isEmpty()) {
        // The folder is made once for the pass; when it cannot be, no host log is written.
        if (const QString folder = madeHostLogFolder(); !folder.isEmpty())
            for (const auto& [machineName, lines] : std::as_const(m_hostLines))
                appendToHostLog(folder, machineName, lines);
    }
    m_hostLines.clear();
    m_hostIndex.clear();
}

void ResultLogs::closeGlobalLog() {
    if (m_global.isOpen()) m_global.close();
}
