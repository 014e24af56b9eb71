/*
 * Declares the UrlOpener that goes through the desktop; final, so nothing derives from it.
 */
#pragma once

#include "platform/UrlOpener.h"

class DesktopUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QString& url) override;
};
