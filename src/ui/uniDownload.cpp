/*
 * The download page: a banner, an instruction line, an announcements box, the grid of files held
 * by TRunModel, a line with the current row's reason and three side buttons, all placed by hand in
 * resizeEvent. The model is the state everything shares: the buttons, the reason line and the
 * repainting of ticked rows follow its dataChanged, modelReset and lockedChanged signals, and
 * every tick, by mouse, Space or the buttons, goes back into it through the model. TGridDelegate
 * paints each cell itself: background from selection or tick, then the tick box, the name with its
 * "new" picture, or the result mark or percent, with the keyboard's row frame drawn last by a
 * destructor. Opening a row or showing its menu first asks the disk through ProbePaths and acts in
 * the callback. The page's owner drives it through ResetForSearch, SetAnnouncements, ShowFileList,
 * RunStarted, ShowProgress and RunEnded, and hears back through startRequested and
 * tickFailedRequested.
 */
#include "ui/uniDownload.h"

#include "ui/DesktopOpener.h"
#include "ui/FileGrid.h"
#include "ui/PageBanner.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>

#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace {
// One width in pixels per model column, indexed by the TRunModel column numbers; the zero for the
// last column is allowed because CreateGrid sets the header's minimum section size to 0.
constexpr int kColumnWidths[TRunModel::ColumnCount] = {26, 145, 177, 240, 33, 0};
// Model roles the painting helpers read: whether a name gets the "new" picture, the row's
// TRowState, and the percent shown while a file is on its way.
constexpr int kLatestRole = TRunModel::LatestRole;
constexpr int kStateRole = TRunModel::StateRole;
constexpr int kPercentRole = TRunModel::PercentRole;
// Background of every cell of a row that is ticked but not selected.
const QColor kTickedColour(252, 235, 169);

// Set at construction and again by ResetForSearch, so the page reads the same each time a search
// begins.
const QString kSearching = QStringLiteral("ダウンロード可能なファイルを検索中です。しばらくお待ちください。");

// Aborted shares Failed's mark; any other state gives a null pixmap, which paintResult takes as
// "no mark" and shows the percent instead.
QPixmap markPixmap(TRowState mark)
{
    // Drawn once; the grid paints them for every visible row.
    const auto picture = [](const char* name) {
        // Rendered at the application's device pixel ratio; being function-local statics, the
        // pictures keep the ratio of the first call.
        return RenderSvg(QLatin1String(name), QSize(16, 16), qApp->devicePixelRatio());
    };
    static const QPixmap done = picture(":/images/result_done.svg");
    static const QPixmap failed = picture(":/images/result_failed.svg");
    static const QPixmap skipped = picture(":/images/result_skipped.svg");
    switch (mark) {
    case TRowState::Done:
        return done;
    case TRowState::Failed:
    case TRowState::Aborted:
        return failed;
    case TRowState::Skipped:
        return skipped;
    default:
        return {};
    }
}

} // namespace

// The order of the calls matters: the reason line listens to the grid's selection model, so it
// comes after CreateGrid, and SetTabOrder needs every widget made.
TfraDownload::TfraDownload(TRunModel* model, QWidget* parent) : QWidget(parent), FModel(model)
{
    // A dynamic property a style sheet can match, like the "sideButton" class on the buttons.
    setProperty("class", QStringLiteral("page"));
    FollowModel();
    spSkinLinkImage1 =
        CreatePageBanner(this, QStringLiteral(":/images/banner_download.svg"), QSize(834, 100));
    lblSetsumei = CreateInstructionLabel(this, kSearching);
    CreateAnnouncements();
    CreateGrid();
    CreateReasonLine();
    CreateButtons();
    SetTabOrder();
}

void TfraDownload::FollowModel()
{
    // The buttons follow the ticks and whether a run holds them.
    connect(FModel, &QAbstractItemModel::dataChanged, this, &TfraDownload::ShowButtons);
    connect(FModel, &QAbstractItemModel::modelReset, this, &TfraDownload::ShowButtons);
    connect(FModel, &TRunModel::lockedChanged, this, &TfraDownload::ShowButtons);
}

void TfraDownload::CreateAnnouncements()
{
    spSkinGroupBox1 = new QGroupBox(QStringLiteral("お知らせ"), this);
    spSkinGroupBox1->setObjectName(QStringLiteral("spSkinGroupBox1"));
    htmlbox = new TAnnouncementBox(spSkinGroupBox1);
    htmlbox->setObjectName(QStringLiteral("htmlbox"));
    htmlbox->setAccessibleName(QStringLiteral("お知らせ"));
    // The box follows no link itself; a click comes to htmlboxAnchorClick, which opens only http
    // and https addresses with a host.
    htmlbox->setOpenLinks(false);
    htmlbox->setOpenExternalLinks(false);
    connect(htmlbox, &QTextBrowser::anchorClicked, this, &TfraDownload::htmlboxAnchorClick);
    htmlbox->setFrameShape(QFrame::NoFrame);
    // Off until SetAnnouncements turns it on; while it is off, AnnouncementWheel hands every wheel
    // event on to the page.
    htmlbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wheel events on the text reach eventFilter and from there AnnouncementWheel.
    htmlbox->viewport()->installEventFilter(this);
    // The announcements are read with the keyboard as well: Tab reaches them before the list, and
    // a caret moves through their lines (a screen reader reads the line it is on).
    htmlbox->setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
    htmlbox->setFocusPolicy(Qt::StrongFocus);
    auto* boxLayout = new QVBoxLayout(spSkinGroupBox1);
    boxLayout->setContentsMargins(1, 1, 1, 1);
    boxLayout->addWidget(htmlbox);
}

void TfraDownload::CreateGrid()
{
    grid1 = new TFileGrid(this);
    grid1->setObjectName(QStringLiteral("grid1"));
    grid1->setAccessibleName(QStringLiteral("ダウンロード可能なファイル"));
    grid1->setModel(FModel);
    grid1->verticalHeader()->hide();
    // Fixed 21 px rows; rowViewportPosition and rowHeight in the tick repaint below rely on them.
    grid1->verticalHeader()->setDefaultSectionSize(21);
    grid1->verticalHeader()->setMinimumSectionSize(21);
    grid1->horizontalHeader()->setMinimumSectionSize(0);
    // Headers that cannot be clicked, so there is no sorting from the header.
    grid1->horizontalHeader()->setSectionsClickable(false);
    grid1->horizontalHeader()->setHighlightSections(false);
    grid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid1->setSelectionMode(QAbstractItemView::SingleSelection); // the row the member is on
    grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid1->setWordWrap(false);
    // Tab leaves the list; the arrows move inside it and Space ticks the current row.
    grid1->setTabKeyNavigation(false);
    // The delegate draws a frame on the current row, so both the row left and the row reached must
    // be painted again.
    connect(grid1->selectionModel(), &QItemSelectionModel::currentRowChanged, grid1->viewport(),
            qOverload<>(&QWidget::update));
    // The delegate keeps the grid to ask it for its focus and current row while painting.
    grid1->setItemDelegate(new TGridDelegate(grid1, this));
    // The grid's focus, shortcut and key events pass through eventFilter before the grid's own
    // handling.
    grid1->installEventFilter(this);
    // A row the member can use: open it, its folder, tick the failed ones again, copy why.
    grid1->setContextMenuPolicy(Qt::CustomContextMenu);
    // indexAt on empty space gives row -1; ShowRowMenu then pops the menu with the file and folder
    // actions disabled.
    connect(grid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        ShowRowMenu(grid1->viewport()->mapToGlobal(at), grid1->indexAt(at).row());
    });
    // A double click on the tick column is left to the delegate's tick handling; elsewhere it
    // reveals the saved file, and does nothing when there is no file.
    connect(grid1, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.column() != TRunModel::colTick)
            OpenRow(index.row(), true, true);
    });
    // A ticked row is drawn in the tick's colour, every cell of it: a tick that changes repaints
    // its row.
    connect(FModel, &QAbstractItemModel::dataChanged, grid1,
            [this](const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
                // Only changes whose column range covers the tick column and whose roles include
                // the check state, or are empty, meaning any role, repaint rows here.
                if (first.column() > TRunModel::colTick || last.column() < TRunModel::colTick ||
                    !(roles.isEmpty() || roles.contains(Qt::CheckStateRole)))
                    return;
                // The band runs from the top of the first row to the bottom of the last, across
                // the whole viewport width, clipped to the viewport: a first row at y 42 and a
                // last row at y 63 give 42 to 84.
                const int top = grid1->rowViewportPosition(first.row());
                const int bottom = grid1->rowViewportPosition(last.row()) + grid1->rowHeight(last.row());
                const QRect rows(0, top, grid1->viewport()->width(), bottom - top);
                grid1->viewport()->update(rows.intersected(grid1->viewport()->rect()));
            });
    // Widths are set after setModel, once the header has its columns.
    for (int c = 0; c < TRunModel::ColumnCount; ++c)
        grid1->setColumnWidth(c, kColumnWidths[c]);
    grid1->setColumnHidden(TRunModel::colAddress, true); // the address is the model's, not the member's
}

void TfraDownload::CreateReasonLine()
{
    // The current row's reason as text the keyboard reaches.
    lblReason = new QLabel(this);
    lblReason->setObjectName(QStringLiteral("lblReason"));
    lblReason->setAccessibleName(QStringLiteral("選択したファイルの結果"));
    lblReason->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The reason line is refreshed when the current row moves, when a change covers that row,
    // whatever the role, and when the model resets.
    connect(grid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { ShowRowReason(); });
    connect(FModel, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) {
                const int row = grid1->currentRow();
                if (row >= first.row() && row <= last.row())
                    ShowRowReason();
            });
    connect(FModel, &QAbstractItemModel::modelReset, this, [this] { ShowRowReason(); });
}

void TfraDownload::CreateButtons()
{
    // Each button starts disabled; ShowButtons enables them once the model has rows and is not
    // locked.
    const auto button = [this](const char* name, const QString& caption, const QString& icon, int iconSize) {
        auto* b = new QPushButton(QIcon(icon), caption, this);
        b->setObjectName(QLatin1String(name));
        b->setProperty("class", QStringLiteral("sideButton"));
        b->setIconSize(QSize(iconSize, iconSize));
        b->setEnabled(false);
        return b;
    };
    btnCheckAll = button("btnCheckAll", QStringLiteral("すべてチェックする"),
                         QStringLiteral(":/images/result_done.svg"), 16);
    btnUnCheckAll = button("btnUnCheckAll", QStringLiteral("すべてチェックを外す"),
                           QStringLiteral(":/images/result_failed.svg"), 16);
    btnDownload = button("btnDownload", QStringLiteral("ダウンロード開始"),
                         QStringLiteral(":/images/tb_download.svg"), 32);
    // Keys for the three buttons, their captions unchanged.
    const auto key = [this](const QKeySequence& keys, QPushButton* button) {
        // WidgetWithChildrenShortcut: the key works only while the focus is on this page or inside
        // it.
        auto* shortcut = new QShortcut(keys, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        // The key follows the button's enabled state, so it does nothing the button could not do.
        connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isEnabled())
                button->click();
        });
        // Gives tooltips such as the caption followed by "(Ctrl+D)", in the platform's own key
        // text.
        button->setToolTip(button->text() + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) +
                           QLatin1Char(')'));
    };
    // Ctrl+A would also be the grid's select-all; eventFilter refuses that so this shortcut gets
    // the key.
    key(QKeySequence(Qt::CTRL | Qt::Key_A), btnCheckAll);
    key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), btnUnCheckAll);
    key(QKeySequence(Qt::CTRL | Qt::Key_D), btnDownload);
    connect(btnCheckAll, &QPushButton::clicked, this, &TfraDownload::btnCheckAllClick);
    connect(btnUnCheckAll, &QPushButton::clicked, this, &TfraDownload::btnUnCheckAllClick);
    connect(btnDownload, &QPushButton::clicked, this, &TfraDownload::btnDownloadClick);
}

// With the last call the chain runs announcements, list, reason line, the two tick buttons,
// Download.
void TfraDownload::SetTabOrder()
{
    setTabOrder(grid1, lblReason);
    setTabOrder(lblReason, btnCheckAll);
    setTabOrder(btnCheckAll, btnUnCheckAll);
    setTabOrder(btnUnCheckAll, btnDownload);
    setTabOrder(htmlbox, grid1); // the announcements come before the list
}

TfraDownload::~TfraDownload() = default;

void TfraDownload::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The list and the buttons follow the page's right and bottom edges.
    const int buttonLeft = width() - 11 - 150;
    const int listWidth = buttonLeft - 8 - 11;
    spSkinGroupBox1->setGeometry(11, 104, listWidth, 74);
    grid1->setGeometry(11, 186, listWidth, height() - 186 - 12 - 20);
    lblReason->setGeometry(11, height() - 12 - 18, listWidth, 18);
    btnCheckAll->setGeometry(buttonLeft, 218, 150, 29);
    btnUnCheckAll->setGeometry(buttonLeft, 262, 150, 29);
    btnDownload->setGeometry(buttonLeft, height() - 12 - 50, 150, 50);
}

// The buttons are disabled directly; ShowButtons enables them again at the model's next signal or
// from ShowFileList.
void TfraDownload::ResetForSearch()
{
    btnCheckAll->setEnabled(false);
    btnUnCheckAll->setEnabled(false);
    btnDownload->setEnabled(false);
    lblSetsumei->setText(kSearching);
}

void TfraDownload::FocusList()
{
    grid1->setFocus();
}

// Turning the scroll bar on lets AnnouncementWheel scroll the text, and clearing FWheelRest keeps
// a partial notch from the old text out of the new one.
void TfraDownload::SetAnnouncements(const QString& html)
{
    // The box lays the text out at its own width.
    htmlbox->setHtml(html);
    htmlbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The leftover wheel angle, in eighths of a degree, that has not yet made a whole notch.
    FWheelRest = 0;
}

// Painting of the grid waits while the line and buttons change; the instruction line depends only
// on whether the model has rows, so an empty list gets a line of its own.
void TfraDownload::ShowFileList()
{
    grid1->setUpdatesEnabled(false);
    if (FModel->Count() == 0) {
        lblSetsumei->setText(QStringLiteral(
            "ダウンロード可能なファイルはありません。ツールバーの中止ボタンを押してください。"));
    } else {
        lblSetsumei->setText(
            QStringLiteral("必要なファイルにチェックをして、ダウンロード開始ボタンを押してください。"));
    }
    ShowButtons();
    grid1->setUpdatesEnabled(true);
    grid1->hide();
    grid1->show();
    grid1->setFocus();
}

// Example: three rows, no run holding the model, none ticked: both tick buttons are enabled and
// Download is not; ticking one row enables it.
void TfraDownload::ShowButtons()
{
    const bool free = FModel->Count() > 0 && !FModel->IsLocked();
    btnCheckAll->setEnabled(free);
    btnUnCheckAll->setEnabled(free);
    btnDownload->setEnabled(free && FModel->AnyTicked());
}

// The tick goes through the model's setData with the check state, the same path the delegate uses
// for a mouse click.
void TfraDownload::ToggleTick(int row)
{
    const QModelIndex tick = FModel->index(row, TRunModel::colTick);
    FModel->setData(tick, FModel->IsTicked(row) ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

void TfraDownload::btnCheckAllClick()
{
    FModel->SetAllTicked(true);
}

void TfraDownload::btnUnCheckAllClick()
{
    FModel->SetAllTicked(false);
}

// The request is emitted only when Busy() is false and some row is ticked.
void TfraDownload::btnDownloadClick()
{
    if (!Busy() && FModel->AnyTicked())
        emit startRequested();
}

// ShowButtons again, so the buttons take the lock of the run into account.
void TfraDownload::RunStarted()
{
    lblSetsumei->setText(
        QStringLiteral("ダウンロード中です。止めるときはツールバーの中止ボタンを押してください。"));
    ShowButtons();
}

// A Newest below 0 or past the last row scrolls nothing.
void TfraDownload::ShowProgress(const TRunProgress& progress)
{
    // The list follows the newest file on the network.
    if (progress.Newest >= 0 && progress.Newest < FModel->Count())
        grid1->scrollTo(FModel->index(progress.Newest, TRunModel::colTick));
}

// Focus goes to Download while rows are still ticked, otherwise to the list.
void TfraDownload::RunEnded(const TRunCounts& run)
{
    ShowButtons();
    lblSetsumei->setText(RunText::EndLine(run));
    (FModel->AnyTicked() ? static_cast<QWidget*>(btnDownload) : grid1)->setFocus();
}

bool TfraDownload::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == htmlbox->viewport() && event->type() == QEvent::Wheel)
        return AnnouncementWheel(static_cast<QWheelEvent*>(event));
    // The delegate's frame depends on grid1->hasFocus(), so every row is painted again when the
    // focus comes or goes.
    if (watched == grid1 && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        grid1->viewport()->update(); // the current row's frame comes and goes with the focus
    // Ignoring the override hands Ctrl+A to the page's shortcut; returning true keeps the grid
    // from claiming the key.
    if (watched == grid1 && event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::SelectAll)) {
        event->ignore(); // Ctrl+A ticks every row (the page's key), it does not select cells
        return true;
    }
    // Keys GridKey leaves alone, such as the arrows, go on to the grid.
    if (watched == grid1 && event->type() == QEvent::KeyPress && GridKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

// Returns true in every case so the box never scrolls by its own means; an ignored wheel goes on
// to the page. Example: two wheel events of 60 give no notch then one notch and a rest of 0; with
// three system lines that is four single steps up.
bool TfraDownload::AnnouncementWheel(QWheelEvent* wheel)
{
    // A notch scrolls the announcements by the system's wheel lines plus one, while they scroll
    // at all; otherwise the wheel is left to the page.
    QScrollBar* bar = htmlbox->verticalScrollBar();
    if (htmlbox->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff || bar->maximum() <= 0) {
        wheel->ignore();
        return true;
    }
    // A positive y moves the text down, so the value falls.
    if (!wheel->pixelDelta().isNull()) {
        // A touchpad scrolls by what it reports, in pixels.
        bar->setValue(bar->value() - wheel->pixelDelta().y());
        return true;
    }
    // Partial steps add up to whole notches.
    FWheelRest += wheel->angleDelta().y();
    // Division truncates toward zero, so rests keep their sign: -180 gives -1 notch and leaves
    // -60.
    const int notches = FWheelRest / 120;
    FWheelRest -= notches * 120;
    const int lines = QApplication::wheelScrollLines() + 1;
    for (int i = 0; i < qAbs(notches) * lines; ++i)
        bar->triggerAction(notches < 0 ? QAbstractSlider::SliderSingleStepAdd
                                       : QAbstractSlider::SliderSingleStepSub);
    return true;
}

// Return or Enter reveals the current row's file, only if it exists; the Menu key or Shift+F10
// pops the row menu at the centre of its name cell. Space is taken even with no current row, so
// the grid never gets it.
bool TfraDownload::GridKey(const QKeyEvent* key)
{
    const int row = grid1->currentRow();
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && row >= 0) {
        OpenRow(row, true, true);
        return true;
    }
    if ((key->key() == Qt::Key_Menu ||
         (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) &&
        row >= 0) {
        const QRect cell = grid1->visualRect(FModel->index(row, TRunModel::colName));
        ShowRowMenu(grid1->viewport()->mapToGlobal(cell.center()), row);
        return true;
    }
    if (key->key() == Qt::Key_Space) {
        // The keyboard ticks the current row as the mouse does.
        if (row >= 0)
            ToggleTick(row);
        return true;
    }
    return false;
}

// The text is elided in the middle at the label's width; the tooltip and accessible description
// keep it whole.
void TfraDownload::ShowRowReason()
{
    const int row = grid1->currentRow();
    const QString reason = RowReason(row);
    lblReason->setText(lblReason->fontMetrics().elidedText(reason, Qt::ElideMiddle, lblReason->width()));
    lblReason->setToolTip(reason);
    lblReason->setAccessibleDescription(reason);
    // Tab stops on it only when it has something to say.
    lblReason->setFocusPolicy(reason.isEmpty() ? Qt::NoFocus : Qt::TabFocus);
}

// Gives "file name: reason", or empty when there is no such row or the row has no reason; empty
// disables the menu's copy action and takes the label out of the tab order.
QString TfraDownload::RowReason(int row) const
{
    if (row < 0 || row >= FModel->Count() || FModel->Reason(row).isEmpty())
        return {};
    return FModel->Entry(row).FileName + QStringLiteral(": ") + FModel->Reason(row);
}

// folder reveals the file or its folder; otherwise the file is opened. onlyWithFile does nothing
// unless the file exists.
void TfraDownload::OpenRow(int row, bool folder, bool onlyWithFile)
{
    if (row < 0 || row >= FModel->Count())
        return;
    // The disk is asked on a thread of its own; the row acts when it has answered.
    const QString target = FModel->Target(row);
    const QString saveDir = QFileInfo(target).absolutePath(); // a name only: nothing is read
    // The callback holds the path, not the row, so it acts on the file asked about even if the
    // list changes meanwhile; kinds follow the order of the list given.
    ProbePaths(this, {target, saveDir}, [target, folder, onlyWithFile](const QList<TPathKind>& kinds) {
        const bool file = kinds[0] == TPathKind::File;
        if (onlyWithFile && !file)
            return;
        if (folder)
            RevealInFolder(target, file, kinds[1] == TPathKind::Folder);
        else if (file)
            OpenFileWithDesktop(target);
    });
}

// On Windows Explorer shows the file selected when it exists; if it is missing or Explorer cannot
// start, the folder is opened, but only when it exists.
void TfraDownload::RevealInFolder(const QString& path, bool file, bool folder)
{
#ifdef Q_OS_WIN
    // Explorer opens the folder with the file selected.
    if (file && QProcess::startDetached(QStringLiteral("explorer.exe"),
                                        {QStringLiteral("/select,") + QDir::toNativeSeparators(path)}))
        return;
#else
    Q_UNUSED(file)
#endif
    if (folder)
        OpenFolderWithDesktop(QFileInfo(path).absolutePath());
}

// Two callbacks race to show the menu: the disk's answer and a timer after RowMenuPatienceMs. The
// shared flag lets only the first through; the menu is also dropped if the row has gone or now
// holds another file.
void TfraDownload::ShowRowMenu(const QPoint& at, int row)
{
    if (row < 0) {
        PopRowMenu(at, row, false, false);
        return;
    }
    // The menu comes when the disk has said what is there, or after a moment without it (a
    // folder on a share that has dropped off): then it offers nothing of the disk.
    auto shown = std::make_shared<bool>(false);
    const QString target = FModel->Target(row);
    const auto show = [this, at, row, target, shown](bool file, bool folder) {
        // std::exchange sets the flag and returns its old value, so a second call sees true and
        // stops.
        if (std::exchange(*shown, true) || row >= FModel->Count() || FModel->Target(row) != target)
            return;
        PopRowMenu(at, row, file, folder);
    };
    ProbePaths(this, {target, FModel->Entry(row).SaveDir}, [show](const QList<TPathKind>& kinds) {
        show(kinds[0] == TPathKind::File, kinds[1] == TPathKind::Folder);
    });
    QTimer::singleShot(RowMenuPatienceMs, this, [show] { show(false, false); });
}

// The menu runs modally on the stack; its actions hold the row number given. RowMenuShown, when
// set, gets the menu before it is shown.
void TfraDownload::PopRowMenu(const QPoint& at, int row, bool file, bool folder)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("mnuRow"));
    QAction* open = menu.addAction(QStringLiteral("ファイルを開く(&O)"), this,
                                   [this, row] { OpenRow(row, false, true); });
    open->setObjectName(QStringLiteral("actOpenFile"));
    open->setEnabled(file);
    QAction* reveal = menu.addAction(QStringLiteral("保存先フォルダを開く(&F)"), this,
                                     [this, row] { OpenRow(row, true, false); });
    reveal->setObjectName(QStringLiteral("actOpenFolder"));
    reveal->setEnabled(folder);
    menu.addSeparator();
    QAction* again = menu.addAction(QStringLiteral("失敗したファイルにチェックを付け直す(&R)"), this,
                                    [this] { emit tickFailedRequested(); });
    again->setObjectName(QStringLiteral("actTickFailed"));
    // Re-ticking failed rows needs no busy state and at least one Failed or Aborted row.
    again->setEnabled(!Busy() &&
                      !(FModel->RowsIn(TRowState::Failed) + FModel->RowsIn(TRowState::Aborted)).isEmpty());
    const QString reason = RowReason(row);
    QAction* copy = menu.addAction(QStringLiteral("理由をコピー(&C)"), this,
                                   [reason] { QGuiApplication::clipboard()->setText(reason); });
    copy->setObjectName(QStringLiteral("actCopyReason"));
    copy->setEnabled(!reason.isEmpty());
    if (RowMenuShown)
        RowMenuShown(&menu);
    menu.exec(at);
}

// Needs a valid URL with a host and an http or https scheme; a relative link, or one with another
// scheme, is refused.
bool TfraDownload::IsOpenableLink(const QUrl& url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void TfraDownload::htmlboxAnchorClick(const QUrl& url)
{
    if (IsOpenableLink(url))
        OpenAddressWithDesktop(url);
}

// The name is never looked at: every image in the announcements reads as empty and any other
// resource as empty bytes.
QVariant TAnnouncementBox::loadResource(int type, const QUrl& name)
{
    Q_UNUSED(name);
    // An empty answer rather than none: with none, the document reads the file itself.
    if (type == QTextDocument::ImageResource)
        return QImage();
    return QByteArray();
}

TGridDelegate::TGridDelegate(const TFileGrid* grid, QObject* parent)
    : QStyledItemDelegate(parent), FGrid(grid)
{
}

namespace {

// The widget's style when the option names one, the application's otherwise.
QStyle* styleOf(const QStyleOptionViewItem& opt)
{
    return opt.widget ? opt.widget->style() : QApplication::style();
}

// The keyboard's row: a frame along it while the list has the focus, drawn over the cell when
// the cell is done.
struct TCurrentRowFrame
{
    QPainter* painter;
    QRect rect;
    bool on, first, last;
    // Painting is done in the destructor, so a frame made before a cell is painted draws on top of
    // it when it goes out of scope.
    ~TCurrentRowFrame()
    {
        if (!on)
            return;
        painter->save();
        painter->setPen(QPen(QColor(0x2a, 0x5e, 0xa8), 1, Qt::DotLine));
        // Shrinking by one pixel keeps the right and bottom lines inside the cell.
        const QRect r = rect.adjusted(0, 0, -1, -1);
        painter->drawLine(r.topLeft(), r.topRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        // The left edge only on the tick column and the right only on the result column, so a
        // row's cells together show one rectangle.
        if (first)
            painter->drawLine(r.topLeft(), r.bottomLeft());
        if (last)
            painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }
};

void paintTick(QPainter* painter, const QStyleOptionViewItem& opt, bool ticked)
{
    QStyle* style = styleOf(opt);
    QStyleOptionButton box;
    // The style gives the indicator's size; it is centred in the cell and always drawn enabled.
    box.rect = style->subElementRect(QStyle::SE_CheckBoxIndicator, &box, opt.widget);
    box.rect.moveCenter(opt.rect.center());
    box.state = QStyle::State_Enabled | (ticked ? QStyle::State_On : QStyle::State_Off);
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, opt.widget);
}

// The option is a copy: the style paints the cell with its text cleared, then the name is drawn by
// hand in ink. With the "new" picture, 32 px are kept back: a cell 145 px wide leaves 139 for text
// and 107 for the name.
void paintName(QPainter* painter, QStyleOptionViewItem opt, const QModelIndex& index, const QColor& ink)
{
    opt.text.clear();
    styleOf(opt)->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const bool latest = index.data(kLatestRole).toBool();
    const QRect textRect = opt.rect.adjusted(4, 0, -2, 0);
    // A name too long for the column ends in "…"; its tooltip holds it whole.
    const QString text = opt.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight,
                                                    textRect.width() - (latest ? 28 + 4 : 0));
    painter->setPen(ink);
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text);
    if (latest) {
        static const QPixmap picture =
            RenderSvg(QStringLiteral(":/images/new.svg"), QSize(28, 11), qApp->devicePixelRatio());
        // The picture follows the end of the drawn, possibly elided, text with a 4 px gap, centred
        // on the row's height.
        const int x = textRect.left() + opt.fontMetrics.horizontalAdvance(text) + 4;
        painter->drawPixmap(x, opt.rect.top() + (opt.rect.height() - 11) / 2, picture);
    }
}

void paintResult(QPainter* painter, const QStyleOptionViewItem& opt, const QModelIndex& index,
                 const QColor& percentInk)
{
    // A mark is centred in the cell; with none, a percent of 0 or more is written in 10 px text,
    // and a negative one leaves the cell empty.
    const QPixmap mark = markPixmap(TRowState(index.data(kStateRole).toInt()));
    if (!mark.isNull()) {
        painter->drawPixmap(opt.rect.left() + (opt.rect.width() - 16) / 2,
                            opt.rect.top() + (opt.rect.height() - 16) / 2, mark);
    } else if (const int percent = index.data(kPercentRole).toInt(); percent >= 0) {
        // A file on the network shows how far it has come.
        painter->save();
        QFont small = opt.font;
        small.setPixelSize(10);
        painter->setFont(small);
        painter->setPen(percentInk);
        painter->drawText(opt.rect, Qt::AlignCenter, QStringLiteral("%1%").arg(percent));
        painter->restore();
    }
}

} // namespace

void TGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // The selected row in the list's highlight (paler while the list has no focus), a ticked one
    // in the tick's colour.
    const bool selected = opt.state & QStyle::State_Selected;
    // Clearing these keeps the style from drawing its own highlight and focus rectangle over the
    // background painted here.
    opt.state &= ~QStyle::State_Selected;
    opt.state &= ~QStyle::State_HasFocus;
    // The highlight colour comes from the Active group while the grid has focus and the Inactive
    // one otherwise.
    const QPalette::ColorGroup group = FGrid->hasFocus() ? QPalette::Active : QPalette::Inactive;
    // Every cell asks the tick column of its row, so the whole row takes the tick's colour.
    const bool ticked =
        index.siblingAtColumn(TRunModel::colTick).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const QColor ink = selected ? opt.palette.color(group, QPalette::HighlightedText) : QColor(Qt::black);
    painter->fillRect(opt.rect, selected ? opt.palette.color(group, QPalette::Highlight)
                                         : (ticked ? kTickedColour : QColor(Qt::white)));
    // With no brush the style leaves the background filled above as it is.
    opt.backgroundBrush = Qt::NoBrush;

    // Declared before the switch so its destructor draws the frame after the cell, whichever
    // branch painted it.
    const TCurrentRowFrame frame{
        painter, opt.rect, FGrid->hasFocus() && FGrid->currentIndex().row() == index.row(),
        index.column() == TRunModel::colTick, index.column() == TRunModel::colResult};
    switch (index.column()) {
    case TRunModel::colTick:
        paintTick(painter, opt, ticked);
        break;
    case TRunModel::colName:
        paintName(painter, opt, index, ink);
        break;
    case TRunModel::colResult:
        // The percent is in the highlight's text colour on a selected row and in blue otherwise.
        paintResult(painter, opt, index, selected ? ink : QColor(0x2a, 0x5e, 0xa8));
        break;
    default:
        opt.palette.setColor(QPalette::Text, ink);
        styleOf(opt)->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        break;
    }
}

// Returning true marks the event as handled. Cells that cannot be ticked swallow releases and
// double clicks; on a tick cell a left release turns the tick over through setData and a double
// click is swallowed.
bool TGridDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                const QModelIndex& index)
{
    Q_UNUSED(option);
    // Only the check boxes can be changed, and only where the model allows it (not during a run).
    if (!(model->flags(index) & Qt::ItemIsUserCheckable))
        return event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick;
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const bool ticked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        model->setData(index, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        return true;
    }
    return event->type() == QEvent::MouseButtonDblClick;
}
