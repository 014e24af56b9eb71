/*
 * Decides where a copy of the program keeps its files and where its licence and README lie.
 * prepareProgramFolder asks programFolderFor, which gathers the facts of this process and hands
 * them to chooseProgramFolder for the decision. Only prepareProgramFolder creates folders, and
 * only for an installed copy. The choice and the README search both start from
 * installedShareFolder, so they agree on where an installation lies.
 */
#include "platform/ProgramFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QStringList>
#include <QtGlobal>

#include <unistd.h>

namespace {
const QString kLicence = QStringLiteral("License.txt");
} // namespace

QString installedShareFolder(const QString& binaryDir) {
    // cleanPath resolves ".." in the text without looking at the disk: "/usr/bin/../share/korvane"
    // becomes "/usr/share/korvane".
    return QDir::cleanPath(QDir(binaryDir).filePath(QStringLiteral(KORVANE_SHARE_FROM_BIN)));
}

QString findDocumentation(const QString& binaryDir) {
    const QString name = QStringLiteral("README.md");
    const auto plainFile = [](const QString& path) {
        const QFileInfo info(path);
        return info.isFile() && info.isReadable();
    };
    // Above the binary's folder only the project's own README counts, not any a user keeps.
    const auto ours = [&](const QString& path) {
        if (!plainFile(path)) return false;
        QFile file(path);
        // Reads 64 bytes at most, so a file with one huge line costs nothing; trimmed drops the
        // line end, "\r\n" too.
        return file.open(QIODevice::ReadOnly) && file.readLine(64).trimmed() == "# Korvane";
    };
    const QDir bin(binaryDir);
    QString installed = QDir::cleanPath(
        QDir(installedShareFolder(binaryDir)).filePath(QStringLiteral("../doc/korvane/") + name));
    if (plainFile(installed)) return installed;
    if (plainFile(bin.filePath(name))) return QDir::cleanPath(bin.filePath(name));
    // The nearer folder wins: for /p/build/bin, /p/build/README.md is tried before /p/README.md.
    for (const char* up : {"..", "../.."}) {
        QString above = QDir::cleanPath(bin.filePath(QLatin1String(up) + u'/' + name));
        if (ours(above)) return above;
    }
    return {};
}

ProgramFolders chooseProgramFolder(const QString& binaryDir, bool binaryDirWritable,
                                   const QString& dataHome, const QString& home) {
    const QString share = installedShareFolder(binaryDir);
    const bool installedLayout = QFileInfo(share).isDir();
    ProgramFolders result;
    result.installed = installedLayout || !binaryDirWritable;
    if (!result.installed) {
        result.folder = binaryDir;
        result.licence = QDir(binaryDir).filePath(kLicence);
        return result;
    }
    // A relative XDG_DATA_HOME is invalid and ignored, as an unset one.
    const QString base = !dataHome.isEmpty() && QDir::isAbsolutePath(dataHome)
                             ? dataHome
                             : QDir(home).filePath(QStringLiteral(".local/share"));
    result.folder = QDir::cleanPath(QDir(base).filePath(QStringLiteral("korvane")));
    // A copy that counts as installed only because its folder is not writable has no share folder,
    // so its licence is looked for beside the binary.
    result.licence = QDir(installedLayout ? share : binaryDir).filePath(kLicence);
    return result;
}

ProgramFolders programFolderFor(const QString& binaryDir) {
    // access also fails for a folder that does not exist, which therefore counts as not writable.
    const bool writable = ::access(QFile::encodeName(binaryDir).constData(), W_OK) == 0;
    return chooseProgramFolder(binaryDir, writable, qEnvironmentVariable("XDG_DATA_HOME"),
                               QDir::homePath());
}

namespace {
// Makes the folder and its missing parents, each for its owner only (as the XDG base directory
// rules ask of the folders they name).
bool makeOwnFolder(const QString& path) {
    QStringList missing;
    // Climbs to the nearest folder that exists, putting each missing one in front: with only
    // /home/u there, the list is /home/u/.local, /home/u/.local/share,
    // /home/u/.local/share/korvane. mkdir makes one level at a time, so parents must come first.
    for (QString at = QDir::cleanPath(path); !QFileInfo::exists(at); at = QFileInfo(at).path()) {
        missing.prepend(at);
        // The root is its own parent; without this stop the climb could go on forever.
        if (QFileInfo(at).path() == at) break;
    }
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString& folder : missing)
        if (!QDir().mkdir(folder, ownerOnly)) return false;
    // Nothing is missing when the path already exists, but it may be a plain file, which is a
    // failure here.
    return QFileInfo(path).isDir();
}
} // namespace

ProgramFolders prepareProgramFolder(const QString& binaryDir) {
    ProgramFolders result = programFolderFor(binaryDir);
    if (result.installed && !makeOwnFolder(result.folder))
        qWarning("korvane: cannot create the program folder %s", qPrintable(result.folder));
    return result;
}
