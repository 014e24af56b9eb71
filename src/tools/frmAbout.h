#pragma once

#include <QWidget>

class App;

// Placeholder: this window is being written.
class frmAbout : public QWidget {
    Q_OBJECT
public:
    explicit frmAbout(App& app, QWidget* parent = nullptr);
};
