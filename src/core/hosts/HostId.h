#pragma once

#include <QHash>
#include <QString>

// A host as the failure counts, the history and the metrics tell it from others: its name, its
// address and which entry of that name and address it is in the host list (0 for the first).
struct HostId {
    QString name;
    QString address;
    int occurrence = 0;
    bool isValid() const { return !address.isEmpty() || !name.isEmpty(); }
    QString text() const { return name + u'\n' + address + u'\n' + QString::number(occurrence); }
    friend bool operator==(const HostId&, const HostId&) = default;
    friend size_t qHash(const HostId& h, size_t seed) {
        return qHashMulti(seed, h.name, h.address, h.occurrence);
    }
};
