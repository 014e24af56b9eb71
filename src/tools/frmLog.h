#pragma once

#include <QWidget>

class App;

// Placeholder: this window is being written.
class frmLog : public QWidget {
    Q_OBJECT
public:
    explicit frmLog(App& app, QWidget* parent = nullptr);
};
