#pragma once

#include <QString>

// Where a copy of the program keeps its files.
//
// A copy run from a folder its user may write to (a build, a portable folder) keeps its files in
// the folder of its binary. An installed copy keeps them in the user's data folder,
// $XDG_DATA_HOME/korvane (~/.local/share/korvane when XDG_DATA_HOME is unset or not an absolute
// path), and finds its licence in the installed share folder. A copy is an installed one when
// the share folder of an installation (share/korvane) lies beside its binary's folder, as
// `cmake --install` and the Debian package lay it out (so root running /usr/bin/korvane uses
// /root/.local/share/korvane too), or when its user may not write to its binary's folder.
struct ProgramFolders {
    QString folder;  // machines.dat, pinglog.txt, Ping Results, putty
    QString licence; // License.txt
    bool installed = false;
};

// The share folder of an installation, seen from the folder of its binary.
QString installedShareFolder(const QString& binaryDir);

// The README that Help opens, for a binary in binaryDir; empty when there is none. In this order:
// the installation's own (share/doc/korvane/README.md beside the binary's folder, which for
// /usr/bin is the package's /usr/share/doc/korvane/README.md); a README.md beside the binary;
// one in the folder above it or the one above that whose first line is "# Korvane" (a copy run
// from a build or a portable folder in the project folder).
QString findDocumentation(const QString& binaryDir);

// The choice on the given facts: dataHome is $XDG_DATA_HOME as set (empty when unset), home the
// user's home folder. Creates nothing.
ProgramFolders chooseProgramFolder(const QString& binaryDir, bool binaryDirWritable,
                                   const QString& dataHome, const QString& home);

// The choice for this process (its user, its environment) for a binary in binaryDir. Creates
// nothing: korvane-probe --version shows it.
ProgramFolders programFolderFor(const QString& binaryDir);

// programFolderFor, and the folder of an installed copy is created when missing (with its
// missing parents, each for its owner only). On failure a warning goes to the standard error and
// the folder is still given: the files in it then fail as in any folder that cannot be written.
ProgramFolders prepareProgramFolder(const QString& binaryDir);
