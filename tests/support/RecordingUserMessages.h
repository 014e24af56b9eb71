#pragma once

#include "platform/UserMessages.h"

#include <QList>
#include <QString>

// Keeps every message the code under test shows, in order.
class RecordingUserMessages final : public UserMessages {
public:
    struct Shown {
        QString caption;
        QString text;
    };

    void message(const QString& caption, const QString& text) override {
        shown.append({caption, text});
    }

    QList<Shown> shown;
};
