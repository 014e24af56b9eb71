#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

// Whether this process's network namespace holds nothing but lo (/proc/self/net is the
// namespace of the process; /sys/class/net would show the one sysfs was mounted in).
inline bool OnlyLoopbackInNamespace() {
    QFile dev(QStringLiteral("/proc/self/net/dev"));
    if (!dev.open(QIODevice::ReadOnly)) return false;
    QStringList names;
    const QList<QByteArray> lines = dev.readAll().split('\n');
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) names << QString::fromLatin1(lines[i].left(colon).trimmed());
    }
    return names == QStringList{QStringLiteral("lo")};
}
