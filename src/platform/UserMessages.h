#pragma once

#include <QString>

// Tells the user something that needs no answer (an OK-only message box in the program).
class UserMessages {
public:
    virtual ~UserMessages() = default;
    virtual void message(const QString& caption, const QString& text) = 0;
};
