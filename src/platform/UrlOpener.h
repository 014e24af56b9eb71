#pragma once

#include <QString>
#include <functional>

// Opens a web address in the user's default browser.
class UrlOpener {
public:
    using FailureHandler = std::function<void(const QString& reason)>;

    virtual ~UrlOpener() = default;
    virtual bool openUrl(const QString& url) = 0;
    // Opens the address and hears how that ends: onFailure runs, from the event loop, when it
    // cannot be opened, also when the desktop's opener starts but then finds nothing to open it
    // with.
    virtual void openUrl(const QString& url, FailureHandler onFailure) {
        if (!openUrl(url) && onFailure) onFailure(QStringLiteral("the desktop cannot open it"));
    }
};
