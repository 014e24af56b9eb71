#pragma once

#include <QWidget>

class App;

// Placeholder: this window is being written.
class frmMenu1 : public QWidget {
    Q_OBJECT
public:
    explicit frmMenu1(App& app, QWidget* parent = nullptr);
};
