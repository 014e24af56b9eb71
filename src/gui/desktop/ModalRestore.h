#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

// A modal dialog that gets minimised takes the program off the screen: the window managers that
// iconify a dialog's whole family (openbox does) take the main window with it, and no pass runs
// while the dialog is open. No hint keeps such a window manager from offering it, so the
// program brings both back as soon as it happens: the main window and the dialog shown normally,
// the dialog raised and active. A main window minimised on its own, with no modal dialog open, is
// left as it is (the taskbar brings it back, and its caption counts down meanwhile).
class ModalRestore : public QObject {
    Q_OBJECT
public:
    // mainWindow gives the main window (none: only the dialog comes back).
    explicit ModalRestore(std::function<QWidget*()> mainWindow, QObject* parent = nullptr);
    ~ModalRestore() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restore();

    std::function<QWidget*()> m_mainWindow;
    QPointer<QWidget> m_dialog;
    bool m_queued = false;
};
