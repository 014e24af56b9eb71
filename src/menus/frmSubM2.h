#pragma once

#include <QWidget>

class App;

// Placeholder: this window is being written.
class frmSubM2 : public QWidget {
    Q_OBJECT
public:
    explicit frmSubM2(App& app, QWidget* parent = nullptr);
};
