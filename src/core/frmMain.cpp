/*
 * Builds the main window's widgets, connects them to the monitor and the App, and turns clicks,
 * keys and window events into calls on those two. The constructor creates and places everything;
 * load() comes after it, reads the settings, shows the window and starts the first pass. Mouse,
 * tooltip, key and focus events of the child widgets pass through eventFilter before the children
 * see them, which is how a press on the toolbar's background or the grid closes an open menu
 * panel. Rows are handed on 1-based, as the model's row plus one, and 0 stands for no row.
 */
#include "frmMain.h"

#include "shell/WindowLook.h"

#include "App.h"
#include "HostGridDelegate.h"
#include "platform/Platform.h"
#include "shell/ToolbarIcons.h"
#include "tools/CenterForm.h"
#include "tools/Twips.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

namespace {
// In twips: the grid's 8415 plus a margin of 120 on either side. At 96 dpi, where a pixel is 15
// twips, this gives 577 pixels.
constexpr int kClientWidth = 8655;
// Widths in twips, in the order of the table's columns. They add up to 8132 of the grid's 8415. A
// column added to HostTable without a width here would get 0 and stay invisible.
constexpr int kColumnTwips[HostTable::ColumnCount] = {460, 1700, 1500, 2000, 2000, 472};

// The style hint makes Qt look for another typewriter font where Courier New is missing. The error
// list and its heading share this font, because columns made with spaces line up only in one fixed
// pitch.
QFont fixedPitchFont() {
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPointSizeF(8.25);
    return f;
}
} // namespace

frmMain::frmMain(App& app, QWidget* parent)
    : QWidget(parent, Qt::Window | kFixedFrame), m_app(app),
      m_monitor(app.platform(), app.settings(), this) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Korvane"));
    setFont(windowFont());

    m_tbrTools = new QToolBar(this);
    m_tbrTools->setObjectName(QStringLiteral("tbrTools"));
    m_tbrTools->setMovable(false);
    buildToolbar();

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("grdDetails"));
    // The view does not take ownership of the model. The model must be set before the selection
    // model is connected further down, since setModel() gives the view a new selection model and a
    // connection to the former one would go silent.
    m_grid->setModel(&m_monitor.table());
    m_grid->setItemDelegate(new HostGridDelegate(m_grid));
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->horizontalHeader()->setHighlightSections(false);
    // Without selection a click still moves the current index, and that index is what the grid's
    // keys act on.
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab reaches the grid; its current row takes the keys of gridKeyPress.
    m_grid->setFocusPolicy(Qt::StrongFocus);
    // Tab then goes on to the next widget instead of stepping from cell to cell.
    m_grid->setTabKeyNavigation(false);
    // The frame round the current row follows the current index from row to row.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, m_grid->viewport(),
            qOverload<>(&QWidget::update));
    m_grid->setWordWrap(false);

    m_lbl = new QLabel(QStringLiteral("Errors:"), this);
    m_lbl->setObjectName(QStringLiteral("lbl"));
    QFont bold = windowFont();
    bold.setBold(true);
    m_lbl->setFont(bold);

    // The starting text is fetched here because errorCountChanged only brings later changes.
    m_lblErrors = new QLabel(m_monitor.errorCountText(), this);
    m_lblErrors->setObjectName(QStringLiteral("lblErrors"));

    m_label2 = new QLabel(QStringLiteral(" Date/Time              Machine           Error"), this);
    m_label2->setObjectName(QStringLiteral("Label2"));
    m_label2->setFont(fixedPitchFont());
    m_label2->setFrameShape(QFrame::Box);
    // A label paints no background by default; without this the Window colour set below would not
    // show.
    m_label2->setAutoFillBackground(true);
    QPalette headingPalette = m_label2->palette();
    headingPalette.setColor(QPalette::Window, QColor(255, 224, 192));
    headingPalette.setColor(QPalette::WindowText, palette().color(QPalette::Text));
    m_label2->setPalette(headingPalette);

    m_lstErrors = new QListView(this);
    m_lstErrors->setObjectName(QStringLiteral("lstErrors"));
    m_lstErrors->setModel(&m_monitor.errors());
    m_lstErrors->setFont(fixedPitchFont());
    // The view takes one item's size for all the others, which keeps a long list quick, so the
    // rows have to stay equally high.
    m_lstErrors->setUniformItemSizes(true);
    m_lstErrors->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_staStatus = new QStatusBar(this);
    m_staStatus->setObjectName(QStringLiteral("staStatus"));
    m_staStatus->setSizeGripEnabled(false);
    m_staStatus->setAutoFillBackground(true);
    // The bar's own layout leaves room before the first panel but none after the last, whose
    // frame then runs into the window's edge: the same room on both sides.
    m_staStatus->setContentsMargins(0, 0, 2, 0);
    for (int i = 0; i < 3; ++i) {
        m_panels[i] = new QLabel(this);
        m_panels[i]->setObjectName(QStringLiteral("staStatusPanel%1").arg(i + 1));
        m_panels[i]->setFrameShape(QFrame::Panel);
        m_panels[i]->setFrameShadow(QFrame::Sunken);
        // Equal stretch shares the bar's width evenly among the panels as long as their texts fit.
        m_staStatus->addWidget(m_panels[i], 1);
    }

    // Panels are numbered from 1 in the signal and from 0 in the array. The number is not checked,
    // so it has to be 1, 2 or 3.
    connect(&m_monitor, &Monitor::panelChanged, this,
            [this](int panel, const QString& text) { m_panels[panel - 1]->setText(text); });
    connect(&m_monitor, &Monitor::captionChanged, this, &QWidget::setWindowTitle);
    connect(&m_monitor, &Monitor::errorCountChanged, m_lblErrors, &QLabel::setText);
    // The probes of a pass block this thread; show the "Testing" marks before they do.
    connect(&m_monitor, &Monitor::probing, this, [this] { m_grid->viewport()->repaint(); });
    m_monitor.setMinimizedQuery([this] { return isMinimized(); });

    // A scroll area receives the mouse on its viewport but keys and focus on the view itself, so
    // the grid and the error list are each watched at both. The filter installed last runs first,
    // so eventFilter can withhold a press from the grid. The widgets must all exist by this point.
    for (QWidget* w :
         {static_cast<QWidget*>(m_tbrTools), m_grid->viewport(), static_cast<QWidget*>(m_lbl),
          static_cast<QWidget*>(m_lblErrors), static_cast<QWidget*>(m_label2),
          m_lstErrors->viewport(), static_cast<QWidget*>(m_staStatus)})
        w->installEventFilter(this);
    m_lstErrors->installEventFilter(this);
    m_grid->installEventFilter(this);

    buildMenus();
    layoutControls();
}

void frmMain::buildMenus() {
    m_mnuPopup = new QMenu(this);
    m_mnuPopup->setObjectName(QStringLiteral("mnuPopup"));
    QAction* add = m_mnuPopup->addAction(QStringLiteral("&Add Host"));
    add->setObjectName(QStringLiteral("mnuAdd"));
    QAction* remove = m_mnuPopup->addAction(QStringLiteral("&Delete Host"));
    remove->setObjectName(QStringLiteral("mnuDelete"));
    // Queued, so the dialog opens after the menu has closed.
    connect(
        add, &QAction::triggered, this, [this] { m_app.runAddHost(); }, Qt::QueuedConnection);
    connect(
        remove, &QAction::triggered, this, [this] { m_app.runDeleteHost(); }, Qt::QueuedConnection);
    m_mnuPopup->addSeparator();
    QAction* commandLine = m_mnuPopup->addAction(QStringLiteral("&Command Line..."));
    commandLine->setObjectName(QStringLiteral("mnuCommandLine"));
    connect(
        commandLine, &QAction::triggered, this, [this] { m_app.showCommandLine(); },
        Qt::QueuedConnection);
    QAction* history = m_mnuPopup->addAction(QStringLiteral("&History..."));
    history->setObjectName(QStringLiteral("mnuHistory"));
    // The row is read when the queued call runs, not when the menu opens; popupHostMenu has stored
    // it by then.
    connect(
        history, &QAction::triggered, this, [this] { m_app.showHistory(m_popupRow); },
        Qt::QueuedConnection);
    // Desktop notifications on and off; the mark follows the working copy each time it opens.
    m_mnuPopup->addSeparator();
    QAction* notify = m_mnuPopup->addAction(QStringLiteral("&Notifications"));
    notify->setObjectName(QStringLiteral("mnuNotify"));
    notify->setCheckable(true);
    connect(m_mnuPopup, &QMenu::aboutToShow, notify,
            [this, notify] { notify->setChecked(NotifyIsOn(m_app.settings().Notify)); });
    // triggered comes from the user's choice only, unlike toggled. The setChecked() calls in
    // aboutToShow and in load() therefore store nothing.
    connect(notify, &QAction::triggered, this, [this](bool on) {
        Platform& p = m_app.platform();
        // Without a registry or a message sink only the working copy in the settings changes.
        if (p.registry && p.messages)
            StoreNotify(m_app.settings(), *p.registry, *p.messages, on);
        else
            m_app.settings().Notify = on ? QStringLiteral("1") : QStringLiteral("0");
    });

    m_mnuError = new QMenu(this);
    m_mnuError->setObjectName(QStringLiteral("mnuError"));
    QAction* log = m_mnuError->addAction(QStringLiteral("&Log Error"));
    log->setObjectName(QStringLiteral("mnuErrorLog"));
    QAction* clear = m_mnuError->addAction(QStringLiteral("&Clear List"));
    clear->setObjectName(QStringLiteral("mnuClear"));
    connect(
        log, &QAction::triggered, this, [this] { m_app.saveErrorList(); }, Qt::QueuedConnection);
    // Called directly, as no dialog has to wait for the menu to close.
    connect(clear, &QAction::triggered, this, [this] { m_monitor.clearErrors(); });

    // A primary click anywhere on a host row switches its log flag.
    connect(m_grid, &QTableView::clicked, this,
            [this](const QModelIndex& index) { m_monitor.toggleLogFlag(index.row() + 1); });
}

frmMain::~frmMain() = default;

void frmMain::buildToolbar() {
    struct Button {
        int index;
        const char* caption;
        const char* tip;
        ToolPicture picture;
    };
    static const Button buttons[] = {
        {2, "&Menu", "Menu", ToolPicture::Menu},
        {3, "&Ping", "Start Pinging", ToolPicture::Ping},
        {5, "&Add", "Add Host", ToolPicture::Add},
        {6, "Delete", "Delete Host", ToolPicture::Delete},
        {7, "Minimize", "Minimize", ToolPicture::Minimize},
        {9, "E&xit", "Exit !", ToolPicture::Exit},
    };
    m_tbrTools->setIconSize(QSize(24, 24));
    int next = 1;
    for (const Button& b : buttons) {
        // Each index missing from the table becomes a separator: before button 2 comes number 1,
        // between 3 and 5 number 4, between 7 and 9 number 8. The indexes must therefore rise, and
        // must stay below 10, the size of m_toolButtons.
        for (; next < b.index; ++next)
            m_tbrTools->addSeparator();
        auto* button = new QToolButton(m_tbrTools);
        button->setObjectName(QStringLiteral("tbrTools%1").arg(b.index));
        button->setText(QString::fromLatin1(b.caption));
        button->setToolTip(QString::fromLatin1(b.tip));
        button->setIcon(ToolbarIcon(b.picture));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setMinimumWidth(52);
        connect(button, &QToolButton::clicked, this,
                [this, index = b.index] { tbrTools_ButtonClick(index); });
        m_tbrTools->addWidget(button);
        m_toolButtons[b.index] = button;
        next = b.index + 1;
    }
}

// At 96 dpi the 5310 twips are 354 pixels. The error list starts at 5325 twips, just under that
// edge.
int frmMain::compactHeight() const {
    return twipsToPixelsY(CompactHeightTwips, this);
}

QToolButton* frmMain::toolButton(int index) const {
    // A separator's slot was never filled, so it gives null just as an index outside 1 to 9 does.
    return index >= 1 && index <= 9 ? m_toolButtons[index] : nullptr;
}

void frmMain::tbrTools_ButtonClick(int index) {
    // Comes before the command, so that the menu button opens its panel after the old ones have
    // gone rather than having it closed again.
    m_app.closeMenuPanels();
    switch (index) {
    case 2:
        m_app.showMenuPanel();
        break;
    case 3:
        // The timer stops first, so it cannot start a pass of its own while the waiting events are
        // handled. Those events let the window redraw before the probes block this thread.
        m_monitor.tmrPing().stop();
        QApplication::processEvents();
        m_monitor.resetSecondsCounter();
        ReloadAndPing();
        break;
    case 5:
        m_app.runAddHost();
        break;
    case 6:
        m_app.runDeleteHost();
        break;
    case 7:
        m_app.minimizeToTray();
        break;
    case 9:
        m_app.exitProgram();
        break;
    default:
        break;
    }
}

// Places everything at fixed twip positions, converted for the window's screen. It needs the model
// set already, because the column widths apply to existing columns only.
void frmMain::layoutControls() {
    const QSize client(twipsToPixelsX(kClientWidth, this), compactHeight());
    setFixedSize(client);
    m_tbrTools->setGeometry(0, 0, client.width(), twipsToPixelsY(780, this));
    m_grid->setGeometry(twipsRect(120, 840, 8415, 3855, this));
    for (int c = 0; c < HostTable::ColumnCount; ++c)
        m_grid->setColumnWidth(c, twipsToPixelsX(kColumnTwips[c], this));
    // 255 twips are 17 pixels at 96 dpi. A taller font wins, so its text is not cut off: a font 16
    // pixels high gives rows of 19.
    m_grid->verticalHeader()->setDefaultSectionSize(
        std::max(twipsToPixelsY(255, this), fontMetrics().height() + 3));
    m_lbl->setGeometry(twipsRect(120, 4755, 645, 225, this));
    m_lblErrors->setGeometry(twipsRect(840, 4775, 735, 225, this));
    m_label2->setGeometry(twipsRect(120, 5025, 8415, 330, this));
    m_lstErrors->setGeometry(twipsRect(120, 5325, 8415, 1080, this));
    const int statusHeight = twipsToPixelsY(300, this);
    m_staStatus->setGeometry(0, client.height() - statusHeight, client.width(), statusHeight);
    // The bar starts at 5010 twips and the error heading at 5025, so the two overlap at the
    // compact height. Raising the bar keeps the heading hidden behind it.
    m_staStatus->raise();
}

void frmMain::load() {
    // No timed pass may start while the window is still being set up; ReloadAndPing at the end
    // makes the first one.
    m_monitor.tmrPing().stop();
    m_monitor.load();
    Settings& s = m_app.settings();
    // Registry and messages are dereferenced unchecked here, so the platform must supply both
    // before load() is called.
    s.Beep = ReadBeep(*m_app.platform().registry, *m_app.platform().messages);
    s.Notify = ReadNotify(*m_app.platform().registry, *m_app.platform().messages);
    // The action is found by its object name. Should the name change, the mark would be wrong only
    // until the menu opens, when aboutToShow sets it again.
    if (auto* notify = m_mnuPopup->findChild<QAction*>(QStringLiteral("mnuNotify")))
        notify->setChecked(NotifyIsOn(s.Notify));
    // Opens centred on the screen, its frame included.
    CentreOnScreen(*this);
    show();
    // Handling the events of show() can post further ones, hence several rounds. The window should
    // be drawn before the first pass blocks this thread.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    ReloadAndPing();
}

void frmMain::changeEvent(QEvent* event) {
    // Qt sends this event on losing the activation as well; isActiveWindow() leaves only the gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) m_app.mainWindowGainsFocus();
    QWidget::changeEvent(event);
}

bool frmMain::gridKeyPress(const QKeyEvent* key) {
    // The keypad flag is let through so that the keypad's Delete works too. With Shift, Ctrl or
    // Alt held, the key goes to the grid as usual.
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    const QModelIndex current = m_grid->currentIndex();
    const int row = current.isValid() ? current.row() + 1 : 0;
    switch (key->key()) {
    case Qt::Key_Space: // as a click on the row
        // Without a current row nothing switches, yet the key counts as used. H and Delete pass
        // their 0 on instead.
        if (row > 0) m_monitor.toggleLogFlag(row);
        return true;
    case Qt::Key_H: // as the host menu's "&History..."
        m_app.showHistory(row);
        return true;
    case Qt::Key_Delete: // as the toolbar's Delete, with the host selected in the dialog
        m_app.closeMenuPanels();
        m_app.runDeleteHost(row);
        return true;
    default:
        return false;
    }
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (watched == m_grid && gridKeyPress(static_cast<QKeyEvent*>(event))) return true;
        break;
    case QEvent::MouseButtonPress: {
        m_app.closeMenuPanels();
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton && watched == m_grid->viewport()) {
            // Beside the rows indexAt() gives an invalid index whose row is -1, so the menu opens
            // with row 0.
            popupHostMenu(mouse->globalPosition().toPoint(),
                          m_grid->indexAt(mouse->position().toPoint()).row() + 1);
            return true; // a right press switches no flag
        }
        if (mouse->button() == Qt::RightButton && watched == m_lstErrors->viewport()) {
            m_mnuError->popup(mouse->globalPosition().toPoint());
            return true;
        }
        break;
    }
    // A host row's tooltip: its statistics from the history.
    case QEvent::ToolTip:
        if (watched == m_grid->viewport()) {
            const auto* help = static_cast<QHelpEvent*>(event);
            const QString tip = m_app.hostToolTip(m_grid->indexAt(help->pos()).row() + 1);
            if (tip.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), tip, m_grid->viewport());
            // Taken even when there is no text, so the view does not show a tooltip of its own.
            return true;
        }
        break;
    // The status bar's double click closes the panels as its click does.
    case QEvent::MouseButtonDblClick:
        if (watched == m_staStatus) m_app.closeMenuPanels();
        break;
    case QEvent::FocusIn:
        // The window's gaining the focus gives the list the focus too.
        if (watched == m_lstErrors) m_app.mainWindowGainsFocus();
        if (watched == m_grid) m_grid->viewport()->update(); // the current row's frame
        break;
    case QEvent::FocusOut:
        if (watched == m_grid) m_grid->viewport()->update();
        break;
    default:
        break;
    }
    // The base class returns false, so whatever was not taken above still reaches the widget it
    // was meant for.
    return QWidget::eventFilter(watched, event);
}

void frmMain::popupHostMenu(const QPoint& at, int row) {
    // popup() returns at once, so the row has to be kept in a member until an action is chosen.
    m_popupRow = row;
    m_mnuPopup->popup(at);
}

// The status bar stays docked to the bottom edge when the window grows to show the error list.
void frmMain::resizeEvent(QResizeEvent* event) {
    // Uses the window's present height, where layoutControls uses the compact one.
    const int statusHeight = twipsToPixelsY(300, this);
    m_staStatus->setGeometry(0, height() - statusHeight, width(), statusHeight);
    QWidget::resizeEvent(event);
}

void frmMain::closeEvent(QCloseEvent* event) {
    // The monitor is shut down while the window and its widgets still exist. quit() then ends the
    // event loop even if other windows are open.
    m_monitor.shutDown();
    QWidget::closeEvent(event);
    QApplication::quit();
}
