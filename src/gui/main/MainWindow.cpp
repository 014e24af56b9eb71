#include "gui/main/MainWindow.h"

#include "gui/desktop/WindowLook.h"

#include "gui/App.h"
#include "gui/desktop/ToolbarIcons.h"
#include "gui/desktop/Twips.h"
#include "gui/desktop/WindowCentring.h"
#include "gui/main/HostGridDelegate.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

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

// " Details" toggles the main window between its compact height, which keeps the error list
// below the visible part, and a taller one that shows it, 40 twips per step, a step per timer
// tick so that events (ping passes included) run in between. The limits are the window's outer
// heights on Windows: the client area's height plus the height of Windows' frame. The frame a
// window manager draws here plays no part, so the first choice always grows the window from its
// compact height and the second brings it back to that height.
constexpr int kShrinkAbove = 5685;
constexpr int kShrinkUntilBelow = 5695;
constexpr int kGrowUntilAbove = 7200;
constexpr int kStepTwips = 40;
constexpr int kStepMs = 10;

class DetailsResize : public QObject {
public:
    explicit DetailsResize(MainWindow* window) : QObject(window), m_window(window) {
        setObjectName(QStringLiteral("DetailsResize"));
        // Heights are kept in twips from the compact height, whose pixels the layout gave, so
        // that the steps add up to 40 twips each and come back to that height exactly.
        m_compact = window->compactHeight();
        m_twips = MainWindow::CompactHeightTwips + (window->height() - m_compact) * 1440.0 / dpiY();
        m_grow = !(outerTwips() > kShrinkAbove);
        m_top = window->frameGeometry().top();
        connect(&m_timer, &QTimer::timeout, this, &DetailsResize::step);
        m_timer.start(kStepMs);
    }

private:
    double dpiY() const {
        const QScreen* s =
            m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
        return s ? s->logicalDotsPerInchY() : 96.0;
    }
    double outerTwips() const { return m_twips + kWindowsFrameHeightTwips; }

    void step() {
        const double height = outerTwips();
        if (m_grow ? height > kGrowUntilAbove : height < kShrinkUntilBelow) return finish();
        m_twips += m_grow ? kStepTwips : -kStepTwips;
        const int before = m_window->height();
        int client =
            m_compact + qRound((m_twips - MainWindow::CompactHeightTwips) * dpiY() / 1440.0);
        // A step that rounds to no change moves one pixel, so the loop always ends.
        if (client == before) client += m_grow ? 1 : -1;
        m_window->setFixedHeight(client);
        const QRect now = m_window->frameGeometry();
        if (now.top() != m_top) m_window->move(now.left(), m_top);
        // A window that refuses the new height ends the animation.
        if (m_window->height() == before) finish();
    }

    void finish() {
        m_timer.stop();
        deleteLater();
    }

    MainWindow* m_window;
    QTimer m_timer;
    int m_compact = 0;
    double m_twips = 0;
    bool m_grow = true;
    int m_top = 0;
};

QFont fixedPitchFont() {
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPointSizeF(8.25);
    return f;
}
} // namespace

void MainWindow::toggleDetails() {
    // A new choice takes over from one still running; it picks its direction from where the
    // window is now.
    delete findChild<QObject*>(QStringLiteral("DetailsResize"), Qt::FindDirectChildrenOnly);
    new DetailsResize(this);
}

MainWindow::MainWindow(App& app, Monitor& monitor, QWidget* parent)
    : QWidget(parent, Qt::Window | kFixedFrame), m_app(app), m_monitor(monitor),
      m_gridModel(monitor) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Korvane"));
    setFont(windowFont());

    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("tbrTools"));
    m_toolbar->setMovable(false);
    buildToolbar();

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("grdDetails"));
    m_grid->setModel(&m_gridModel);
    m_grid->setItemDelegate(new HostGridDelegate(m_grid));
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->horizontalHeader()->setHighlightSections(false);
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

    buildMenus();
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
            [this](const QModelIndex& index) { m_monitor.toggleLogFlag(index.row()); });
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

void MainWindow::layoutControls() {
    const QSize client(twipsToPixelsX(kClientWidth, this), compactHeight());
    setFixedSize(client);
    m_toolbar->setGeometry(0, 0, client.width(), twipsToPixelsY(780, this));
    m_grid->setGeometry(twipsRect(120, 840, 8415, 3855, this));
    for (int c = 0; c < HostGridModel::ColumnCount; ++c)
        m_grid->setColumnWidth(c, twipsToPixelsX(kColumnTwips[c], this));
    m_grid->verticalHeader()->setDefaultSectionSize(
        std::max(twipsToPixelsY(255, this), fontMetrics().height() + 3));
    m_errorsCaption->setGeometry(twipsRect(120, 4755, 645, 225, this));
    m_errorCountLabel->setGeometry(twipsRect(840, 4775, 735, 225, this));
    m_errorHeading->setGeometry(twipsRect(120, 5025, 8415, 330, this));
    m_errorListView->setGeometry(twipsRect(120, 5325, 8415, 1080, this));
    const int statusHeight = twipsToPixelsY(300, this);
    m_statusBar->setGeometry(0, client.height() - statusHeight, client.width(), statusHeight);
    m_statusBar->raise();
}

void MainWindow::load() {
    m_monitor.pause();
    m_monitor.load();
    Settings& s = m_app.settings();
    s.beep = readBeep(*m_app.platform().registry, *m_app.platform().messages);
    s.notify = readNotify(*m_app.platform().registry, *m_app.platform().messages);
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
    QWidget::changeEvent(event);
}

bool MainWindow::gridKeyPress(const QKeyEvent* key) {
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    const QModelIndex current = m_grid->currentIndex();
    const int index = current.isValid() ? current.row() : -1;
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
        break;
    case QEvent::MouseButtonPress: {
        m_app.closeMenuPanels();
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton && watched == m_grid->viewport()) {
            popupHostMenu(mouse->globalPosition().toPoint(),
                          m_grid->indexAt(mouse->position().toPoint()).row());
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
            const QPoint at = help->globalPos();
            const auto show = [this, row, at](const QString& tip) {
                QWidget* viewport = m_grid->viewport();
                const QPoint pointer = viewport->mapFromGlobal(QCursor::pos());
                if (!viewport->rect().contains(pointer) || m_grid->indexAt(pointer).row() != row)
                    return;
                const QRect rowRect(0, m_grid->rowViewportPosition(row), viewport->width(),
                                    m_grid->rowHeight(row));
                QToolTip::showText(at, tip, viewport, rowRect);
            };
            if (!m_app.requestHostToolTip(row, this, show)) QToolTip::hideText();
            return true;
        }
        break;
    // The status bar's double click closes the panels as its click does.
    case QEvent::MouseButtonDblClick:
        if (watched == m_statusBar) m_app.closeMenuPanels();
        break;
    case QEvent::FocusIn:
        // The window's gaining the focus gives the list the focus too.
        if (watched == m_errorListView) m_app.mainWindowGainsFocus();
        if (watched == m_grid) m_grid->viewport()->update(); // the current row's frame
        break;
    case QEvent::FocusOut:
        if (watched == m_grid) m_grid->viewport()->update();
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

// The status bar stays docked to the bottom edge when the window grows to show the error list.
void MainWindow::resizeEvent(QResizeEvent* event) {
    const int statusHeight = twipsToPixelsY(300, this);
    m_statusBar->setGeometry(0, height() - statusHeight, width(), statusHeight);
    QWidget::resizeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    m_monitor.shutDown();
    QWidget::closeEvent(event);
    QApplication::quit();
}
