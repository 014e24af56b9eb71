// make-icons: writes the program icon, as the program draws it, as PNG files for the hicolor
// icon theme: OUTDIR/NxN/apps/korvane.png for each size given.
//
//   make-icons OUTDIR SIZE...

#include "gui/desktop/ProgramIcon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    // No window is shown: the drawing needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fputs("usage: make-icons OUTDIR SIZE...\n", stderr);
        return 2;
    }
    for (const QString& text : args.mid(1)) {
        bool ok = false;
        const int size = text.toInt(&ok);
        if (!ok || size <= 0) {
            std::fprintf(stderr, "make-icons: bad size %s\n", qPrintable(text));
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args[0]).arg(size);
        const QString file = folder + QStringLiteral("/korvane.png");
        if (!QDir().mkpath(folder) || !programIconPixmap(size).save(file, "PNG")) {
            std::fprintf(stderr, "make-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
