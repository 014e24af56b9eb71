#include "gui/main/MainWindow.h"

#include "gui/desktop/WindowLook.h"

#include "gui/App.h"
#include "gui/desktop/ToolbarIcons.h"
#include "gui/desktop/Twips.h"
#include "gui/desktop/WindowCentring.h"
#include "gui/main/HostGridDelegate.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QWindowStateChangeEvent>

namespace {
constexpr int kClientWidth = 8655;
constexpr int kColumnTwips[HostGridModel::ColumnCount] = {460, 1700, 1500, 2000, 2000, 472};

// The toolbar, left to right: command, a separator before it, caption, tooltip, picture, and
// what the button runs.
struct ToolEntry {
    ToolCommand command;
    bool separatorBefore;
    const char* caption;
    const char* tip;
    ToolPicture picture;
    void (*run)(App& app, MainWindow& window);
};

const ToolEntry kToolEntries[] = {
    {ToolCommand::Menu, true, "&Menu", "Menu", ToolPicture::Menu,
     [](App& app, MainWindow&) { app.showMenuPanel(); }},
    // A pass at once, the ping timer's count started again.
    {ToolCommand::RunPass, false, "&Ping", "Start Pinging", ToolPicture::Ping,
     [](App&, MainWindow& window) {
         Monitor& monitor = window.monitor();
         // During a pass the click is taken at its end.
         monitor.whenIdle([&monitor] {
             monitor.pause();
             monitor.resetSecondsCounter();
             monitor.reloadAndRunPass();
         });
     }},
    {ToolCommand::AddHost, true, "&Add", "Add Host", ToolPicture::Add,
     [](App& app, MainWindow&) { app.runAddHost(); }},
    {ToolCommand::DeleteHost, false, "Delete", "Delete Host", ToolPicture::Delete,
     [](App& app, MainWindow&) { app.runDeleteHost(); }},
    {ToolCommand::Minimize, false, "Minimize", "Minimize", ToolPicture::Minimize,
     [](App& app, MainWindow&) { app.minimizeToTray(); }},
    {ToolCommand::Exit, true, "E&xit", "Exit !", ToolPicture::Exit,
     [](App& app, MainWindow&) { app.exitProgram(); }},
};

// " Details" grows the main window to show the error list below the grid, 40 twips per step, a
// step per timer tick so that events (ping passes included) run in between, and chosen again
// shrinks it back by as much. From the compact height the window grows until its outer height on
// Windows (the client area's plus 375 twips of Windows' frame) passes 7200 twips: 1520 twips in
// all, which it grows by from whatever height the user gave it. The frame a window manager draws
// here plays no part.
constexpr int kDetailsTwips = 1520;
constexpr int kStepTwips = 40;
constexpr int kStepMs = 10;
} // namespace

class MainWindow::DetailsResize : public QObject {
public:
    explicit DetailsResize(MainWindow* window) : QObject(window), m_window(window) {
        setObjectName(QStringLiteral("DetailsResize"));
        // A new choice takes over from one still running and goes the other way from where the
        // window is now, back to the height the first one started from.
        m_grow = !window->m_detailsShown;
        window->m_detailsShown = m_grow;
        m_startTwips = window->m_detailsTwips;
        m_startHeight = window->height();
        m_top = window->frameGeometry().top();
        // A maximised window keeps its height: the grid gives the list its room instead.
        m_inPlace = window->isMaximized() || window->isFullScreen();
        m_startBase = window->m_gridBase;
        m_endBase = window->height() - (m_grow ? window->detailsHeight() : 0);
        connect(&m_timer, &QTimer::timeout, this, &DetailsResize::step);
        m_timer.start(kStepMs);
    }

private:
    int pixels(int twips) const { return twipsToPixelsY(twips, m_window); }

    void step() {
        int& twips = m_window->m_detailsTwips;
        if (m_grow ? twips >= kDetailsTwips : twips <= 0) return finish();
        twips = std::clamp(twips + (m_grow ? kStepTwips : -kStepTwips), 0, kDetailsTwips);
        if (m_inPlace) {
            const int span = (m_grow ? kDetailsTwips : 0) - m_startTwips;
            const double done = span == 0 ? 1.0 : double(twips - m_startTwips) / span;
            m_window->m_gridBase = m_startBase + qRound((m_endBase - m_startBase) * done);
            m_window->layoutControls();
            return;
        }
        const int before = m_window->height();
        int client = m_startHeight + pixels(twips) - pixels(m_startTwips);
        // A step that rounds to no change moves one pixel, so the loop always ends.
        if (client == before) client += m_grow ? 1 : -1;
        m_window->resize(m_window->width(), client);
        const QRect now = m_window->frameGeometry();
        if (now.top() != m_top) m_window->move(now.left(), m_top);
        // A window that refuses the new height ends the animation.
        if (m_window->height() == before) finish();
    }

    void finish() {
        m_timer.stop();
        setObjectName(QString()); // no longer the one that runs
        // The window's own height now holds the list's room, or not.
        if (!m_inPlace) m_window->m_roomInNormal = m_window->m_detailsShown;
        // The grid keeps the height it had; what the window did not grow by, it gives the list.
        m_window->m_gridBase =
            m_window->height() - (m_window->m_detailsShown ? m_window->detailsHeight() : 0);
        m_window->layoutControls();
        deleteLater();
    }

    MainWindow* m_window;
    QTimer m_timer;
    bool m_grow = true;
    bool m_inPlace = false;
    int m_startTwips = 0;
    int m_startHeight = 0;
    int m_startBase = 0;
    int m_endBase = 0;
    int m_top = 0;
};

namespace {
QFont fixedPitchFont() {
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPointSizeF(8.25);
    return f;
}
} // namespace

void MainWindow::toggleDetails() {
    delete findChild<QObject*>(QStringLiteral("DetailsResize"), Qt::FindDirectChildrenOnly);
    new DetailsResize(this);
}

int MainWindow::detailsHeight() const {
    return twipsToPixelsY(kDetailsTwips, this);
}

MainWindow::MainWindow(App& app, Monitor& monitor, QWidget* parent)
    : QWidget(parent, Qt::Window | kResizableFrame), m_app(app), m_monitor(monitor),
      m_gridModel(monitor), m_gridOrder(monitor, m_gridModel) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Korvane"));
    setFont(windowFont());

    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("tbrTools"));
    m_toolbar->setMovable(false);
    buildToolbar();

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("grdDetails"));
    m_grid->setModel(&m_gridOrder);
    m_grid->setItemDelegate(new HostGridDelegate(m_grid));
    m_grid->verticalHeader()->hide();
    QHeaderView* header = m_grid->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setHighlightSections(false);
    header->setSectionsClickable(true);
    connect(header, &QHeaderView::sectionClicked, this, &MainWindow::sortByHeader);
    // A press on a title would make the cell of the top row in its column current: the current
    // host stays what it was.
    disconnect(header, &QHeaderView::sectionPressed, m_grid, nullptr);
    disconnect(header, &QHeaderView::sectionEntered, m_grid, nullptr);
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab reaches the grid; its current row takes the keys of gridKeyPress.
    m_grid->setFocusPolicy(Qt::StrongFocus);
    m_grid->setTabKeyNavigation(false);
    // The frame round the current row follows the current index from row to row.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, m_grid->viewport(),
            qOverload<>(&QWidget::update));
    m_grid->setWordWrap(false);

    m_errorsCaption = new QLabel(QStringLiteral("Errors:"), this);
    m_errorsCaption->setObjectName(QStringLiteral("lbl"));
    QFont bold = windowFont();
    bold.setBold(true);
    m_errorsCaption->setFont(bold);

    m_errorCountLabel = new QLabel(m_monitor.errorCountText(), this);
    m_errorCountLabel->setObjectName(QStringLiteral("lblErrors"));

    m_errorHeading =
        new QLabel(QStringLiteral(" Date/Time              Machine           Error"), this);
    m_errorHeading->setObjectName(QStringLiteral("Label2"));
    m_errorHeading->setFont(fixedPitchFont());
    m_errorHeading->setFrameShape(QFrame::Box);
    m_errorHeading->setAutoFillBackground(true);
    QPalette headingPalette = m_errorHeading->palette();
    headingPalette.setColor(QPalette::Window, QColor(255, 224, 192));
    headingPalette.setColor(QPalette::WindowText, palette().color(QPalette::Text));
    m_errorHeading->setPalette(headingPalette);

    m_errorListView = new QListView(this);
    m_errorListView->setObjectName(QStringLiteral("lstErrors"));
    m_errorListView->setModel(&m_monitor.errors());
    m_errorListView->setFont(fixedPitchFont());
    m_errorListView->setUniformItemSizes(true);
    m_errorListView->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("staStatus"));
    m_statusBar->setSizeGripEnabled(false);
    m_statusBar->setAutoFillBackground(true);
    // The bar's own layout leaves room before the first panel but none after the last, whose
    // frame then runs into the window's edge: the same room on both sides.
    m_statusBar->setContentsMargins(0, 0, 2, 0);
    for (int i = 0; i < 3; ++i) {
        m_panels[i] = new QLabel(this);
        m_panels[i]->setObjectName(QStringLiteral("staStatusPanel%1").arg(i + 1));
        m_panels[i]->setFrameShape(QFrame::Panel);
        m_panels[i]->setFrameShadow(QFrame::Sunken);
        m_statusBar->addWidget(m_panels[i], 1);
    }

    connect(&m_monitor, &Monitor::panelChanged, this,
            [this](int panel, const QString& text) { m_panels[panel - 1]->setText(text); });
    connect(&m_monitor, &Monitor::captionChanged, this, &QWidget::setWindowTitle);
    connect(&m_monitor, &Monitor::errorCountChanged, m_errorCountLabel, &QLabel::setText);
    // The probes of a pass block this thread; show the "Testing" marks before they do.
    connect(&m_monitor, &Monitor::probing, this, [this] { m_grid->viewport()->repaint(); });
    m_monitor.setMinimizedQuery([this] { return isMinimized(); });

    for (QWidget* w :
         {static_cast<QWidget*>(m_toolbar), m_grid->viewport(),
          static_cast<QWidget*>(m_errorsCaption), static_cast<QWidget*>(m_errorCountLabel),
          static_cast<QWidget*>(m_errorHeading), m_errorListView->viewport(),
          static_cast<QWidget*>(m_statusBar)})
        w->installEventFilter(this);
    m_errorListView->installEventFilter(this);
    m_grid->installEventFilter(this);

    buildFilterAndFind();
    buildMenus();
    const QSize start = startSize();
    resize(start);
    m_gridBase = start.height();
    // Narrower, the toolbar's buttons and the controls beside them would run into each other;
    // lower, the grid keeps its titles and three rows.
    const int gridHeight = twipsToPixelsY(3855, this);
    for (int c = 0; c < HostGridModel::ColumnCount; ++c)
        m_grid->setColumnWidth(c, twipsToPixelsX(kColumnTwips[c], this));
    const int row = std::max(twipsToPixelsY(255, this), fontMetrics().height() + 3);
    m_grid->verticalHeader()->setDefaultSectionSize(row);
    const int rowsHeight =
        m_grid->horizontalHeader()->sizeHint().height() + 3 * row + 2 * m_grid->frameWidth();
    setMinimumSize(start.width(), start.height() - std::max(0, gridHeight - rowsHeight));
    layoutControls();
}

void MainWindow::buildMenus() {
    m_hostMenu = new QMenu(this);
    m_hostMenu->setObjectName(QStringLiteral("mnuPopup"));
    QAction* add = m_hostMenu->addAction(QStringLiteral("&Add Host"));
    add->setObjectName(QStringLiteral("mnuAdd"));
    QAction* remove = m_hostMenu->addAction(QStringLiteral("&Delete Host"));
    remove->setObjectName(QStringLiteral("mnuDelete"));
    // Queued, so the dialog opens after the menu has closed.
    connect(
        add, &QAction::triggered, this, [this] { m_app.runAddHost(); }, Qt::QueuedConnection);
    connect(
        remove, &QAction::triggered, this, [this] { m_app.runDeleteHost(); }, Qt::QueuedConnection);
    m_hostMenu->addSeparator();
    QAction* commandLine = m_hostMenu->addAction(QStringLiteral("&Command Line..."));
    commandLine->setObjectName(QStringLiteral("mnuCommandLine"));
    connect(
        commandLine, &QAction::triggered, this, [this] { m_app.showCommandLine(); },
        Qt::QueuedConnection);
    QAction* history = m_hostMenu->addAction(QStringLiteral("&History..."));
    history->setObjectName(QStringLiteral("mnuHistory"));
    connect(
        history, &QAction::triggered, this, [this] { m_app.showHistory(m_popupIndex); },
        Qt::QueuedConnection);
    // Desktop notifications on and off; the mark follows the working copy each time it opens.
    m_hostMenu->addSeparator();
    QAction* notify = m_hostMenu->addAction(QStringLiteral("&Notifications"));
    notify->setObjectName(QStringLiteral("mnuNotify"));
    notify->setCheckable(true);
    connect(m_hostMenu, &QMenu::aboutToShow, notify,
            [this, notify] { notify->setChecked(m_app.settings().notify); });
    connect(notify, &QAction::triggered, this, [this](bool on) {
        Platform& p = m_app.platform();
        if (p.registry && p.messages)
            storeNotify(m_app.settings(), *p.registry, *p.messages, on);
        else
            m_app.settings().notify = on;
    });

    m_errorMenu = new QMenu(this);
    m_errorMenu->setObjectName(QStringLiteral("mnuError"));
    QAction* log = m_errorMenu->addAction(QStringLiteral("&Log Error"));
    log->setObjectName(QStringLiteral("mnuErrorLog"));
    QAction* clear = m_errorMenu->addAction(QStringLiteral("&Clear List"));
    clear->setObjectName(QStringLiteral("mnuClear"));
    connect(
        log, &QAction::triggered, this, [this] { m_app.saveErrorList(); }, Qt::QueuedConnection);
    connect(clear, &QAction::triggered, this, [this] { m_monitor.clearErrors(); });

    // A primary click anywhere on a host row switches its log flag.
    connect(m_grid, &QTableView::clicked, this,
            [this](const QModelIndex& index) { m_monitor.toggleLogFlag(hostAt(index.row())); });
}

MainWindow::~MainWindow() {
    m_monitor.setMinimizedQuery(nullptr);
}

void MainWindow::buildToolbar() {
    m_toolbar->setIconSize(QSize(24, 24));
    // The buttons are named by their place on the bar, the separators counted.
    int place = 0;
    for (const ToolEntry& e : kToolEntries) {
        if (e.separatorBefore) {
            m_toolbar->addSeparator();
            ++place;
        }
        auto* button = new QToolButton(m_toolbar);
        button->setObjectName(QStringLiteral("tbrTools%1").arg(++place));
        button->setText(QString::fromLatin1(e.caption));
        button->setToolTip(QString::fromLatin1(e.tip));
        button->setIcon(toolbarIcon(e.picture));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setMinimumWidth(52);
        connect(button, &QToolButton::clicked, this,
                [this, command = e.command] { runToolbarButton(command); });
        m_toolbar->addWidget(button);
        m_toolButtons[int(e.command)] = button;
    }
}

int MainWindow::compactHeight() const {
    return twipsToPixelsY(CompactHeightTwips, this);
}

QToolButton* MainWindow::toolButton(ToolCommand command) const {
    return m_toolButtons[int(command)];
}

void MainWindow::runToolbarButton(ToolCommand command) {
    m_app.closeMenuPanels();
    for (const ToolEntry& e : kToolEntries)
        if (e.command == command) e.run(m_app, *this);
}

QSize MainWindow::startSize() const {
    return {twipsToPixelsX(kClientWidth, this), compactHeight()};
}

// The controls stand where the layout in twips puts them at the start size. A wider window widens
// the toolbar, the grid, the error list and its heading; the grid takes the height beyond the
// one it is laid out for, and what is below it moves down with it; the status bar stays docked to
// the bottom edge, above the error list's room that lies beyond the visible part.
void MainWindow::layoutControls() {
    const QSize start = startSize();
    const int wider = width() - start.width();
    const int toolbarHeight = twipsToPixelsY(780, this);
    m_toolbar->setGeometry(0, 0, width(), toolbarHeight);

    QRect grid = twipsRect(120, 840, 8415, 3855, this);
    // Never lower than at the window's least height.
    const int leastGrid = grid.height() - (start.height() - minimumHeight());
    const int gridHeight = std::max(grid.height() + m_gridBase - start.height(), leastGrid);
    const int lower = gridHeight - grid.height();
    grid.setWidth(grid.width() + wider);
    grid.setHeight(gridHeight);
    m_grid->setGeometry(grid);
    m_errorsCaption->setGeometry(twipsRect(120, 4755, 645, 225, this).translated(0, lower));
    m_errorCountLabel->setGeometry(twipsRect(840, 4775, 735, 225, this).translated(0, lower));
    m_errorHeading->setGeometry(
        twipsRect(120, 5025, 8415, 330, this).adjusted(0, 0, wider, 0).translated(0, lower));
    m_errorListView->setGeometry(
        twipsRect(120, 5325, 8415, 1080, this).adjusted(0, 0, wider, 0).translated(0, lower));

    // "Failing only" over the find box, at the right end of the toolbar's band, clear of its
    // buttons.
    const int findWidth = twipsToPixelsX(2100, this);
    const int left = width() - twipsToPixelsX(120, this) - findWidth;
    const QSize check = m_failingOnly->sizeHint();
    const int findHeight = m_findBox->sizeHint().height();
    const int margin = std::max(0, (toolbarHeight - check.height() - findHeight) / 3);
    m_failingOnly->setGeometry(left, margin, std::min(check.width(), findWidth), check.height());
    m_findBox->setGeometry(left, toolbarHeight - margin - findHeight, findWidth, findHeight);
    m_failingOnly->raise();
    m_findBox->raise();

    const int statusHeight = twipsToPixelsY(300, this);
    m_statusBar->setGeometry(0, height() - statusHeight, width(), statusHeight);
    m_statusBar->raise();
}

void MainWindow::buildFilterAndFind() {
    m_failingOnly = new QCheckBox(QStringLiteral("Failing &only"), this);
    m_failingOnly->setObjectName(QStringLiteral("chkFailing"));
    m_failingOnly->setToolTip(QStringLiteral("Show only the hosts whose last ping failed"));
    connect(m_failingOnly, &QCheckBox::toggled, this, [this](bool on) {
        m_gridOrder.setFailingOnly(on);
        m_grid->scrollTo(m_grid->currentIndex());
    });

    m_findBox = new QLineEdit(this);
    m_findBox->setObjectName(QStringLiteral("txtFind"));
    m_findBox->setPlaceholderText(QStringLiteral("Find name or address"));
    m_findBox->setClearButtonEnabled(true);
    m_findBox->hide();
    // Typing finds from the current row on, so the row stays while it still matches; Enter
    // goes on to the next.
    connect(m_findBox, &QLineEdit::textEdited, this,
            [this] { findFrom(std::max(0, m_grid->currentIndex().row())); });
    connect(m_findBox, &QLineEdit::returnPressed, this,
            [this] { findFrom(m_grid->currentIndex().row() + 1); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, &MainWindow::openFind);

    for (QWidget* w : {static_cast<QWidget*>(m_failingOnly), static_cast<QWidget*>(m_findBox)})
        w->installEventFilter(this);
}

void MainWindow::openFind() {
    m_findBox->show();
    m_findBox->setFocus(Qt::ShortcutFocusReason);
    m_findBox->selectAll();
}

void MainWindow::closeFind() {
    m_findBox->hide();
    m_findBox->setPalette(QPalette());
    m_grid->setFocus(Qt::OtherFocusReason);
}

void MainWindow::findFrom(int from) {
    const int row = m_gridOrder.find(m_findBox->text(), from);
    // No host matches: the box turns red and the current row stays.
    QPalette look;
    if (row < 0 && !m_findBox->text().isEmpty())
        look.setColor(QPalette::Base, QColor(255, 192, 192));
    m_findBox->setPalette(look);
    if (row < 0) return;
    const QModelIndex at = m_gridOrder.index(row, HostGridModel::ColName);
    m_grid->selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    m_grid->scrollTo(at);
    m_grid->viewport()->update();
}

void MainWindow::sortByHeader(int column) {
    QHeaderView* header = m_grid->horizontalHeader();
    if (m_gridOrder.sortColumn() != column) {
        m_gridOrder.sort(column, Qt::AscendingOrder);
    } else if (m_gridOrder.sortOrder() == Qt::AscendingOrder) {
        m_gridOrder.sort(column, Qt::DescendingOrder);
    } else {
        m_gridOrder.sort(-1);
    }
    header->setSortIndicatorShown(m_gridOrder.sortColumn() >= 0);
    if (m_gridOrder.sortColumn() >= 0)
        header->setSortIndicator(m_gridOrder.sortColumn(), m_gridOrder.sortOrder());
    m_grid->scrollTo(m_grid->currentIndex());
}

int MainWindow::hostAt(int viewRow) const {
    return m_gridOrder.sourceRow(viewRow);
}

void MainWindow::load() {
    m_monitor.pause();
    m_monitor.load();
    Settings& s = m_app.settings();
    s.beep = readBeep(*m_app.platform().registry, *m_app.platform().messages);
    s.notify = readNotify(*m_app.platform().registry, *m_app.platform().messages);
    loadAddressFamily(s, *m_app.platform().registry, *m_app.platform().messages);
    loadQualitySettings(s, *m_app.platform().registry, *m_app.platform().messages);
    if (auto* notify = m_hostMenu->findChild<QAction*>(QStringLiteral("mnuNotify")))
        notify->setChecked(s.notify);
    // Opens centred on the screen, its frame included.
    centreOnScreen(*this);
    show();
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    m_monitor.reloadAndRunPass();
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) m_app.mainWindowGainsFocus();
    // Brought back from maximised (or full screen), the window has its former height again, and
    // the error list is shown or not as it was at that height: what Details did in place while
    // the window filled the screen ends with it.
    if (event->type() == QEvent::WindowStateChange) {
        constexpr Qt::WindowStates filling = Qt::WindowMaximized | Qt::WindowFullScreen;
        const Qt::WindowStates was = static_cast<QWindowStateChangeEvent*>(event)->oldState();
        const Qt::WindowStates now = windowState();
        if ((was & filling) && !(now & filling) && !(now & Qt::WindowMinimized)) {
            delete findChild<QObject*>(QStringLiteral("DetailsResize"), Qt::FindDirectChildrenOnly);
            m_detailsShown = m_roomInNormal;
            m_detailsTwips = m_detailsShown ? kDetailsTwips : 0;
            m_gridBase = height() - (m_detailsShown ? detailsHeight() : 0);
            layoutControls();
        }
    }
    QWidget::changeEvent(event);
}

bool MainWindow::gridKeyPress(const QKeyEvent* key) {
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    const int index = hostAt(m_grid->currentIndex().row());
    switch (key->key()) {
    case Qt::Key_Space: // as a click on the row
        if (index >= 0) m_monitor.toggleLogFlag(index);
        return true;
    case Qt::Key_H: // as the host menu's "&History..."
        m_app.showHistory(index);
        return true;
    case Qt::Key_Delete: // as the toolbar's Delete, with the host selected in the dialog
        m_app.closeMenuPanels();
        m_app.runDeleteHost(index);
        return true;
    default:
        return false;
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (watched == m_grid && gridKeyPress(static_cast<QKeyEvent*>(event))) return true;
        if (watched == m_findBox && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            closeFind();
            return true;
        }
        break;
    case QEvent::MouseButtonPress: {
        m_app.closeMenuPanels();
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton && watched == m_grid->viewport()) {
            popupHostMenu(mouse->globalPosition().toPoint(),
                          hostAt(m_grid->indexAt(mouse->position().toPoint()).row()));
            return true; // a right press switches no flag
        }
        if (mouse->button() == Qt::RightButton && watched == m_errorListView->viewport()) {
            m_errorMenu->popup(mouse->globalPosition().toPoint());
            return true;
        }
        break;
    }
    // A host row's tooltip: its statistics from the history, shown once they are read while the
    // mouse is still over the row, and only as long as it stays there.
    case QEvent::ToolTip:
        if (watched == m_grid->viewport()) {
            const auto* help = static_cast<QHelpEvent*>(event);
            const int row = m_grid->indexAt(help->pos()).row();
            const int host = hostAt(row); // the monitor's index of the row's host
            const QPoint at = help->globalPos();
            const auto show = [this, row, host, at](const QString& tip) {
                QWidget* viewport = m_grid->viewport();
                const QPoint pointer = viewport->mapFromGlobal(QCursor::pos());
                // Still over the same row, which still shows the same host (a pass may have
                // sorted the rows anew meanwhile).
                if (!viewport->rect().contains(pointer) || m_grid->indexAt(pointer).row() != row ||
                    hostAt(row) != host)
                    return;
                const QRect rowRect(0, m_grid->rowViewportPosition(row), viewport->width(),
                                    m_grid->rowHeight(row));
                QToolTip::showText(at, tip, viewport, rowRect);
            };
            if (!m_app.requestHostToolTip(host, this, show)) QToolTip::hideText();
            return true;
        }
        break;
    // The status bar's double click closes the panels as its click does.
    case QEvent::MouseButtonDblClick:
        if (watched == m_statusBar) m_app.closeMenuPanels();
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        // The window's gaining the focus gives the list the focus too.
        if (watched == m_errorListView && event->type() == QEvent::FocusIn)
            m_app.mainWindowGainsFocus();
        // The row found is framed while the find box has the keys, as the current row is while
        // the grid has them.
        if (watched == m_findBox)
            m_grid->setProperty(HostGridDelegate::ShowCurrentProperty,
                                event->type() == QEvent::FocusIn);
        if (watched == m_grid || watched == m_findBox) m_grid->viewport()->update();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::popupHostMenu(const QPoint& at, int index) {
    m_popupIndex = index;
    m_hostMenu->popup(at);
}

// The user's resizing gives the grid the height, the error list keeping the room Details gave it;
// while Details runs, the window's growth goes to the list.
void MainWindow::resizeEvent(QResizeEvent* event) {
    if (!findChild<QObject*>(QStringLiteral("DetailsResize"), Qt::FindDirectChildrenOnly))
        m_gridBase = height() - (m_detailsShown ? detailsHeight() : 0);
    layoutControls();
    QWidget::resizeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    m_monitor.shutDown();
    QWidget::closeEvent(event);
    QApplication::quit();
}
