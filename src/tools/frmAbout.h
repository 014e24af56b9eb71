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
class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(App& app, QWidget* parent = nullptr);
    ~frmAbout() override;

    QTabWidget* SSTab1() const { return m_sstab; }
    QLabel* Label1() const { return m_label1; }
    QLabel* Label3() const { return m_label3; }
    QLabel* Label4() const { return m_label4; }
    QTextEdit* rtb() const { return m_rtb; }
    QPushButton* Command1() const { return m_command1; }

    void Label3_Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadLicence();

    App& m_app;
    QTabWidget* m_sstab;
    QLabel* m_label1;
    QLabel* m_label3;
    QLabel* m_label4;
    QTextEdit* m_rtb;
    QPushButton* m_command1;
};
