#pragma once

#include "platform/UrlOpener.h"

class ProgramRunner;

// The desktop's opener for addresses. A local file, given a runner, goes to xdg-open, whose
// exit status tells whether anything could open it (the desktop services' own start of it is
// not watched).
class DesktopUrlOpener final : public UrlOpener {
public:
    explicit DesktopUrlOpener(ProgramRunner* runner = nullptr) : m_runner(runner) {}

    bool openUrl(const QString& url) override;
    void openUrl(const QString& url, FailureHandler onFailure) override;

private:
    ProgramRunner* m_runner;
};
