#include "gui/hosts/AddHostDialog.h"

#include "gui/desktop/WindowLook.h"

#include "core/hosts/HostAddress.h"
#include "core/hosts/HostFile.h"
#include "core/pass/Monitor.h"
#include "gui/App.h"
#include "gui/desktop/WindowCentring.h"
#include "platform/Platform.h"
#include "platform/UserMessages.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QValidator>

namespace {
bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Whatever reaches an octet box by a way the key filter does not see (an input method, a menu's
// Paste worded otherwise) still leaves nothing but digits in it.
class DigitsOnly : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override {
        for (qsizetype i = input.size(); i-- > 0;) {
            if (isDigit(input[i])) continue;
            input.remove(i, 1);
            if (i < pos) --pos;
        }
        return Acceptable;
    }
};

// The width of a box that shows text whole.
int widthFor(const QLineEdit& box, const QString& text) {
    return box.fontMetrics().horizontalAdvance(text) +
           2 * box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 8;
}
} // namespace

AddHostDialog::AddHostDialog(App& app, QWidget* parent)
    : QDialog(parent, Qt::Dialog | kFixedFrame), m_app(app) {
    setObjectName(QStringLiteral("AddHostDialog"));
    setWindowTitle(QStringLiteral("Add Host"));
    setFont(windowFont());

    m_hostFrame = new QGroupBox(this);
    m_hostFrame->setObjectName(QStringLiteral("fraHost"));
    auto* nameLabel = new QLabel(QStringLiteral("Host Name :"), m_hostFrame);
    nameLabel->setObjectName(QStringLiteral("lblHost"));
    m_nameEdit = new QLineEdit(m_hostFrame);
    m_nameEdit->setObjectName(QStringLiteral("txtHost"));
    auto* addressLabel = new QLabel(QStringLiteral("Host IP :"), m_hostFrame);
    addressLabel->setObjectName(QStringLiteral("lblIP"));

    const char* const octetNames[4] = {"txtIP8", "txtIP16", "txtIP24", "txtIP32"};
    for (int i = 0; i < 4; ++i) {
        QLineEdit* box = new QLineEdit(m_hostFrame);
        box->setObjectName(QString::fromLatin1(octetNames[i]));
        box->setAlignment(Qt::AlignCenter);
        box->setMaxLength(3);
        box->setValidator(new DigitsOnly(box));
        box->setAcceptDrops(false); // a dropped text would be cut to 3 characters before the filter
        box->setFixedWidth(widthFor(*box, QStringLiteral("0000")));
        box->installEventFilter(this);
        m_octets[i] = box;
    }
    for (int i = 1; i < 4; ++i)
        connect(m_octets[i], &QLineEdit::textChanged, this, [this, i] { warnIfOutOfRange(i); });

    auto* otherLabel = new QLabel(QStringLiteral("Name or address :"), m_hostFrame);
    otherLabel->setObjectName(QStringLiteral("lblAddress"));
    m_addressEdit = new QLineEdit(m_hostFrame);
    m_addressEdit->setObjectName(QStringLiteral("txtAddress"));
    otherLabel->setBuddy(m_addressEdit);
    m_addressEdit->installEventFilter(this);
    // An IPv6 address as long as most are shows whole.
    m_addressEdit->setMinimumWidth(
        widthFor(*m_addressEdit, QStringLiteral("2001:db8:85a3::8a2e:370:7334")));

    m_logCheck = new QCheckBox(QStringLiteral("Log :"), m_hostFrame);
    m_logCheck->setObjectName(QStringLiteral("chkLog"));
    m_logCheck->setLayoutDirection(Qt::RightToLeft); // the caption stands left of the box
    m_logCheck->installEventFilter(this);

    m_applyButton = new QPushButton(QStringLiteral("&Apply"), this);
    m_applyButton->setObjectName(QStringLiteral("cmdApply"));
    m_doneButton = new QPushButton(QStringLiteral("&Done"), this);
    m_doneButton->setObjectName(QStringLiteral("cmdDone"));
    // Enter has its own meaning in each control; no button may take it as the default one.
    for (QPushButton* button : {m_applyButton, m_doneButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    m_applyButton->installEventFilter(this);
    connect(m_applyButton, &QPushButton::clicked, this, &AddHostDialog::apply);
    connect(m_doneButton, &QPushButton::clicked, this, &QDialog::close);

    auto* grid = new QGridLayout(m_hostFrame);
    grid->addWidget(nameLabel, 0, 0);
    // The octet boxes keep to their own widths; what the wider boxes need goes to a column
    // beyond them.
    grid->addWidget(m_nameEdit, 0, 1, 1, 5);
    grid->addWidget(addressLabel, 1, 0);
    for (int i = 0; i < 4; ++i)
        grid->addWidget(m_octets[i], 1, 1 + i);
    grid->addWidget(otherLabel, 2, 0);
    grid->addWidget(m_addressEdit, 2, 1, 1, 5);
    grid->setColumnStretch(5, 1);
    grid->addWidget(m_logCheck, 3, 0, 1, 2, Qt::AlignLeft);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_applyButton);
    buttons->addWidget(m_doneButton);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(m_hostFrame);
    outer->addLayout(buttons);
    outer->setSizeConstraint(QLayout::SetFixedSize);

    QWidget* order[] = {m_nameEdit,    m_octets[0], m_octets[1],   m_octets[2], m_octets[3],
                        m_addressEdit, m_logCheck,  m_applyButton, m_doneButton};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    // Sized now, so that it opens centred on the screen rather than over its parent.
    ensurePolished();
    outer->activate();
    centreOnScreen(*this);
}

AddHostDialog::~AddHostDialog() = default;

int AddHostDialog::octetIndex(const QObject* watched) const {
    for (int i = 0; i < 4; ++i)
        if (watched == m_octets[i]) return i;
    return -1;
}

bool AddHostDialog::inRange(int index) const {
    const QString text = m_octets[index]->text();
    return text.isEmpty() || text.toInt() < 255;
}

void AddHostDialog::warnInvalidValue() {
    m_app.platform().messages->message(windowTitle(), QStringLiteral("Invalid IP value...!"));
}

bool AddHostDialog::warnIfOutOfRange(int index) {
    if (inRange(index)) return false;
    warnInvalidValue();
    return true;
}

// Digits, Backspace, "." and Enter have their meanings here; every other character is dropped.
// Keys that type nothing (cursor keys, Delete, Tab) and the editing shortcuts act as usual.
bool AddHostDialog::octetKeyPress(int index, QKeyEvent* event) {
    QLineEdit* box = m_octets[index];
    if (event->matches(QKeySequence::Paste)) {
        pasteDigits(box, QGuiApplication::clipboard()->text());
        return true;
    }
    switch (event->key()) {
    case Qt::Key_Backspace:
        if (index == 0 || !box->text().isEmpty()) return false;
        m_octets[index - 1]->setFocus(Qt::OtherFocusReason);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Out of range the box would only pass Enter on, and there it must do nothing.
        if (warnIfOutOfRange(index)) return true;
        if (index < 3)
            m_octets[index + 1]->setFocus(Qt::OtherFocusReason);
        else
            apply();
        return true;
    case Qt::Key_Escape: // types nothing; the dialog closes as it does from its other controls
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return false;
    default:
        break;
    }
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    const QString text = event->text();
    if (text.isEmpty() || !text.at(0).isPrint()) return false;
    if (text == QLatin1String(".")) {
        // Out of range the dot is left to the box, which is full and takes no more.
        if (warnIfOutOfRange(index)) return false;
        if (index < 3) m_octets[index + 1]->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return !(text.size() == 1 && isDigit(text.at(0)));
}

// Pasted text keeps its digits only, and the box's 3-character limit applies to those.
void AddHostDialog::pasteDigits(QLineEdit* box, const QString& text) {
    QString digits;
    for (QChar c : text)
        if (isDigit(c)) digits += c;
    if (!digits.isEmpty()) box->insert(digits);
}

void AddHostDialog::showOctetMenu(QLineEdit* box, const QPoint& globalPos) {
    QMenu* menu = box->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The box's own Paste would cut the clipboard text to 3 characters before the digits are
    // picked out of it.
    const QString paste = QCoreApplication::translate("QLineEdit", "&Paste");
    for (QAction* action : menu->actions()) {
        if (action->text().section(u'\t', 0, 0) != paste) continue;
        action->disconnect(box);
        connect(action, &QAction::triggered, box,
                [this, box] { pasteDigits(box, QGuiApplication::clipboard()->text()); });
    }
    menu->popup(globalPos);
}

bool AddHostDialog::eventFilter(QObject* watched, QEvent* event) {
    const int index = octetIndex(watched);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (index >= 0) return octetKeyPress(index, key);
        if ((watched == m_addressEdit || watched == m_logCheck || watched == m_applyButton) &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            apply();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        if (index < 0) break;
        auto* mouse = static_cast<QMouseEvent*>(event);
        QLineEdit* box = m_octets[index];
        if (!box->rect().contains(mouse->position().toPoint())) break;
        // txtIP8's text changes are not watched; a click into it checks its value.
        if (mouse->button() == Qt::LeftButton && index == 0) warnIfOutOfRange(0);
        if (mouse->button() == Qt::MiddleButton &&
            QGuiApplication::clipboard()->supportsSelection()) {
            pasteDigits(box, QGuiApplication::clipboard()->text(QClipboard::Selection));
            return true;
        }
        break;
    }
    case QEvent::ContextMenu:
        if (index < 0) break;
        showOctetMenu(m_octets[index], static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

std::optional<QString> AddHostDialog::typedAddress() const {
    const QString typed = m_addressEdit->text().trimmed();
    if (typed.isEmpty()) {
        QStringList octets;
        for (const QLineEdit* box : m_octets) {
            if (box->text().isEmpty()) return QString();
            octets << box->text();
        }
        return octets.join(u'.');
    }
    // The field stays as plain as the octets' dotted text: a comma or a double quote would need
    // the quotes that the people and scripts that read the list do not expect in an address.
    if (typed.contains(u',') || typed.contains(u'"') ||
        parseHostTarget(typed).kind == HostTarget::Kind::Bad)
        return std::nullopt;
    return typed;
}

void AddHostDialog::apply() {
    const QString name = m_nameEdit->text().trimmed();
    if (name.isEmpty()) return;
    const std::optional<QString> address = typedAddress();
    if (!address) {
        warnInvalidValue();
        m_addressEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (address->isEmpty()) return;
    UserMessages& messages = *m_app.platform().messages;
    // A name the program writes stays in the plain form that splits alike at its commas for
    // every reader, the people and scripts that read the list included; a comma would need quotes.
    if (name.contains(u',')) {
        messages.message(windowTitle(), QStringLiteral("A host name cannot contain a comma."));
        m_nameEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    const QString path = m_app.platform().programFolder + QStringLiteral("/machines.dat");
    // Written in the encoding the host list was read in, so the file keeps one encoding.
    const HostTextEncoding encoding = m_app.monitor().hostFileEncoding();
    // A line the loader would read otherwise is refused: a name that reads as a comment ("#") or
    // as a quoted field, or that the list's encoding cannot hold.
    QString why;
    const std::optional<QByteArray> line =
        hostLine(name, *address, m_logCheck->isChecked(), encoding, &why);
    if (!line) {
        messages.message(windowTitle(), why);
        m_nameEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    const WriteOutcome written = appendHostLine(path, *line);
    if (!written.ok) {
        messages.message(windowTitle(),
                         QStringLiteral("The host could not be added to the host list.\n\n%1")
                             .arg(written.error));
        return;
    }
    m_app.monitor().reloadHostList();
    m_nameEdit->clear();
    for (QLineEdit* box : m_octets)
        box->clear();
    m_addressEdit->clear();
    m_nameEdit->setFocus(Qt::OtherFocusReason);
}
