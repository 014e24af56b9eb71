#pragma once

#include <QDialog>

class App;
class QLabel;
class QPushButton;
class QTabWidget;
class QTextEdit;

// The about box: the maker's name and web address on the tab "Thanks", the licence and
// disclaimer from "License.txt" in the program folder on the tab "Disclaimer". Modeless; it is
// centred on the screen and stays above the ordinary windows until it is closed. A licence file
// in rich text format is shown formatted, any other as plain text (UTF-8, or code page 1252 when
// it is not valid UTF-8); without a readable file the tab shows "RichTextBox1".
//
// A click on the web address opens the program's documentation (as Help does) and closes the
// box; "&Exit" and the close box close it.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(App& app, QWidget* parent = nullptr);
    ~AboutBox() override;

    QTabWidget* tabs() const { return m_tabs; }
    QLabel* makerLabel() const { return m_makerLabel; }
    QLabel* webAddressLabel() const { return m_webAddressLabel; }
    QLabel* linkIntroLabel() const { return m_linkIntroLabel; }
    QTextEdit* licenceText() const { return m_licenceText; }
    QPushButton* exitButton() const { return m_exitButton; }

    void openWebAddress();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadLicence();

    App& m_app;
    QTabWidget* m_tabs;
    QLabel* m_makerLabel;
    QLabel* m_webAddressLabel;
    QLabel* m_linkIntroLabel;
    QTextEdit* m_licenceText;
    QPushButton* m_exitButton;
};
