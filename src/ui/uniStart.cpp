/*
 * Builds the start page at fixed positions and keeps the member's choice in the down states of its
 * buttons: a mode pair (everything new or chosen kinds), one toggle per data kind with a button
 * that releases them all, and a format pair. The mode handler enables the toggles only while the
 * choosing mode is down. The format handlers write gNewData into the settings record and take the
 * new-format-only toggles out of play under the old format. The last-run line is filled from a
 * pool thread, and a counter lets only the newest reading reach the label.
 */
#include "ui/uniStart.h"

#include "session/RunHistory.h"
#include "session/RunText.h"
#include "settings/NaviSettings.h"
#include "ui/StartButton.h"
#include "util/PoolTask.h"

#include <QButtonGroup>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QStyle>
#include <algorithm>
#include <memory>

namespace {
// Pixel geometry of the page; positions of buttons inside a group box are relative to that box.
constexpr int PageWidth = 834;
constexpr int PageHeight = 596;

constexpr QRect HeaderRect(0, 0, PageWidth, 64);
// On the header's plain left part, clear of its picture on the right.
constexpr QRect LastRunRect(16, 23, 560, 18);
constexpr QSize ModeSize(300, 49);
constexpr int ModeTop = 80;
constexpr int PairLeft = 105; // the mode pair and the format pair line up
constexpr int PairGap = 24;

constexpr QRect KindBoxRect(16, 145, PageWidth - 32, 310);
constexpr QSize ToggleSize(177, 30);
constexpr int ColumnLeft[3] = {67, 312, 557};
constexpr int FirstRowTop = 36;
constexpr int RowPitch = 57;

constexpr QRect FormatBoxRect(16, 467, PageWidth - 32, 113);
constexpr QSize FormatSize(300, 44);
constexpr int FormatTop = 44;

// Where each toggle stands, in layout order (top to bottom, then left to right); Tab follows it.
struct TCell
{
    const char* Code;
    int Column;
    int Row;
};
// Thirteen cells: five rows in each of the first two columns and three in the last. The list's
// order sets layout and tab order, while chk keeps catalogue order through the code lookup.
constexpr TCell KindCells[DataKindCount] = {
    {"hb", 0, 0},   {"hz", 0, 1},    {"dkis", 0, 2}, {"ekyu", 0, 3}, {"gsyu", 0, 4},
    {"fket", 1, 0}, {"fket5", 1, 1}, {"nd", 1, 2},   {"jb", 1, 3},   {"mb", 1, 4},
    {"ib", 2, 0},   {"kd", 2, 1},    {"lb", 2, 2},
};
// The release-all button takes the free fifth row of the third column; its empty Code is never
// looked up.
constexpr TCell UndoCell = {"", 2, 4};

QPoint cellPos(const TCell& cell)
{
    // Example: nd at column 1, row 2 stands at (312, 36 + 2 × 57) = (312, 150) inside the kind
    // box; the undo cell comes to (557, 264), and its 30-pixel height ends at 294, inside the
    // box's 310.
    return {ColumnLeft[cell.Column], FirstRowTop + cell.Row * RowPitch};
}

// Each start button gets its object name and a class property for the style sheet; the parent owns
// it.
TStartButton* makeButton(const char* name, const QString& caption, const char* styleClass, QWidget* parent)
{
    auto* button = new TStartButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setProperty("class", QLatin1String(styleClass));
    return button;
}
} // namespace

TfraStart::TfraStart(TNaviSettings& settings, QWidget* parent) : QWidget(parent), FSettings(settings)
{
    // Fills the main window's page area; the controls keep their places from the top.
    setMinimumSize(PageWidth, PageHeight);
    CreateHeader();
    CreateLastRunLine();
    CreateModeButtons();
    CreateKindToggles();
    CreateFormatButtons();
    SetTabOrder();
    ConnectHandlers();
}

void TfraStart::CreateHeader()
{
    imgHeader = new QLabel(this);
    imgHeader->setObjectName(QStringLiteral("imgHeader"));
    imgHeader->setGeometry(HeaderRect);
    imgHeader->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Pure decoration: without the picture the strip is left to the style sheet.
    const QString headerPicture = QStringLiteral(":/images/header_start.svg");
    // The picture is drawn at the header's size times the screen's pixel ratio, so it stays sharp
    // on dense screens.
    if (QFile::exists(headerPicture))
        imgHeader->setPixmap(QIcon(headerPicture).pixmap(HeaderRect.size(), devicePixelRatioF()));
}

void TfraStart::CreateLastRunLine()
{
    lblLastRun = new QLabel(this);
    lblLastRun->setObjectName(QStringLiteral("lblLastRun"));
    lblLastRun->setProperty("class", QStringLiteral("instruction"));
    lblLastRun->setGeometry(LastRunRect);
    lblLastRun->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Plain text keeps a run's text from being read as markup; mouse events pass through to the
    // header under it.
    lblLastRun->setTextFormat(Qt::PlainText);
    lblLastRun->setAttribute(Qt::WA_TranslucentBackground);
    lblLastRun->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TfraStart::ShowLastRun()
{
    // Each call takes a new reading number. The string is shared by the pool step that fills it
    // and the step that shows it, and it stays empty when the history has no entry, which clears
    // the label. Example: if readings 1 and 2 are pending and 1 finishes last, FLastRunRead is
    // already 2, so 1's line is dropped.
    const quint64 reading = ++FLastRunRead;
    auto line = std::make_shared<QString>();
    RunOnPool(
        this,
        [line] {
            const TRunHistory record = ReadRunHistory(RunHistoryPath(), 1);
            if (!record.Entries.isEmpty())
                *line = RunText::LastRunLine(record.Entries.constLast());
        },
        [this, reading, line] {
            if (reading == FLastRunRead) // an older reading that came late says nothing
                lblLastRun->setText(*line);
        });
}

void TfraStart::CreateModeButtons()
{
    auto* all =
        makeButton("radAll", QString::fromUtf8("最新データをすべてダウンロードする"), "modeButton", this);
    auto* select = makeButton("radSelect", QString::fromUtf8("データ種別を選択してダウンロードする"),
                              "modeButton", this);
    // Example: radAll spans x 105 to 404 and radSelect starts at 105 + 300 + 24 = 429, both at y
    // 80.
    all->setGeometry(QRect(QPoint(PairLeft, ModeTop), ModeSize));
    select->setGeometry(QRect(QPoint(PairLeft + ModeSize.width() + PairGap, ModeTop), ModeSize));
    // All starts down, so the toggles and the release-all button start disabled to match.
    all->setChecked(true);
    radAll = all;
    radSelect = select;
    FModeGroup = new QButtonGroup(this);
    FModeGroup->addButton(radAll);
    FModeGroup->addButton(radSelect);
    FRefreshOrder[0] = all;
    FRefreshOrder[1] = select;
}

void TfraStart::CreateKindToggles()
{
    grpDataKind = new QGroupBox(
        QString::fromUtf8("データ種別（必要なデータのボタンを押した状態にしてください）"), this);
    grpDataKind->setObjectName(QStringLiteral("grpDataKind"));
    grpDataKind->setGeometry(KindBoxRect);

    for (int n = 0; n < DataKindCount; ++n) {
        const TCell& cell = KindCells[n];
        // n walks layout order, while i is the kind's catalogue index, which decides the toggle's
        // slot in chk and in FRefreshOrder (2 + i).
        const int i = DataKindIndex(QLatin1String(cell.Code));
        const QByteArray name = QByteArray("chk_") + cell.Code;
        auto* toggle =
            makeButton(name.constData(), DataKinds[size_t(i)].caption(), "kindToggle", grpDataKind);
        toggle->setGeometry(QRect(cellPos(cell), ToggleSize));
        toggle->setEnabled(false);
        chk[size_t(i)] = toggle;
        FRefreshOrder[size_t(2 + i)] = toggle;
    }

    btnUndo = new QPushButton(QString::fromUtf8("すべてオフの状態に戻す"), grpDataKind);
    btnUndo->setObjectName(QStringLiteral("btnUndo"));
    btnUndo->setAccessibleName(btnUndo->text());
    btnUndo->setProperty("class", QStringLiteral("linkButton"));
    btnUndo->setProperty("webStyle", true);
    btnUndo->setFlat(true);
    btnUndo->setCursor(Qt::PointingHandCursor);
    btnUndo->setGeometry(QRect(cellPos(UndoCell), ToggleSize));
    btnUndo->setEnabled(false);
}

void TfraStart::CreateFormatButtons()
{
    grpDataFormat = new QGroupBox(QString::fromUtf8("データ形式(必要な形式を選択してください)"), this);
    grpDataFormat->setObjectName(QStringLiteral("grpDataFormat"));
    grpDataFormat->setGeometry(FormatBoxRect);
    // The box starts at x 16, so 105 − 16 = 89 inside it puts the format pair under the mode pair
    // at page x 105; radOldData starts at 89 + 324 = 413 in the box.
    const int formatLeft = PairLeft - FormatBoxRect.left();
    auto* newData =
        makeButton("radNewData", QString::fromUtf8("新データ(RV3形式)"), "formatButton", grpDataFormat);
    auto* oldData =
        makeButton("radOldData", QString::fromUtf8("旧データ(RV2形式)"), "formatButton", grpDataFormat);
    newData->setGeometry(QRect(QPoint(formatLeft, FormatTop), FormatSize));
    oldData->setGeometry(QRect(QPoint(formatLeft + FormatSize.width() + PairGap, FormatTop), FormatSize));
    newData->setChecked(true);
    radNewData = newData;
    radOldData = oldData;
    FFormatGroup = new QButtonGroup(this);
    FFormatGroup->addButton(radNewData);
    FFormatGroup->addButton(radOldData);
    // The format pair takes the two slots from StartButtonCount on, at the end of FRefreshOrder.
    FRefreshOrder[StartButtonCount] = newData;
    FRefreshOrder[StartButtonCount + 1] = oldData;
}

void TfraStart::SetTabOrder()
{
    // The toggles in layout order.
    QWidget* previous = radSelect;
    // Chain: radAll, radSelect, the toggles in KindCells order, the release-all button, then the
    // format pair.
    setTabOrder(radAll, radSelect);
    for (const TCell& cell : KindCells) {
        QPushButton* toggle = chk[size_t(DataKindIndex(QLatin1String(cell.Code)))];
        setTabOrder(previous, toggle);
        previous = toggle;
    }
    setTabOrder(previous, btnUndo);
    setTabOrder(btnUndo, radNewData);
    setTabOrder(radNewData, radOldData);
}

void TfraStart::ConnectHandlers()
{
    // Handlers listen to clicks only, so setting down states from code never runs them.
    connect(radAll, &QPushButton::clicked, this, &TfraStart::radSelectClick);
    // Both mode buttons run radSelectClick, which reads only radSelect's state, so a click on
    // either settles the toggles.
    connect(radSelect, &QPushButton::clicked, this, &TfraStart::radSelectClick);
    connect(radNewData, &QPushButton::clicked, this, &TfraStart::radNewDataClick);
    connect(radOldData, &QPushButton::clicked, this, &TfraStart::radOldDataClick);
    connect(btnUndo, &QPushButton::clicked, this, &TfraStart::btnUndoClick);
}

TListRequest TfraStart::Request() const
{
    TListRequest request;
    // Kinds are copied as they stand, whichever mode is down.
    request.AllLatest = radAll->isChecked();
    for (int k = 0; k < DataKindCount; ++k)
        request.Kinds[size_t(k)] = chk[size_t(k)]->isChecked();
    return request;
}

void TfraStart::FocusFirst()
{
    (radAll->isChecked() ? radAll : radSelect)->setFocus();
}

TStartButtons TfraStart::DownStates() const
{
    TStartButtons states{};
    // Slots 0 and 1 hold the mode pair and 2 + i the toggle of catalogue index i, the order
    // SetDownStates reads back.
    states[0] = radAll->isChecked();
    states[1] = radSelect->isChecked();
    for (int i = 0; i < DataKindCount; ++i)
        states[size_t(2 + i)] = chk[size_t(i)]->isChecked();
    return states;
}

void TfraStart::SetDownStates(const TStartButtons& states)
{
    // In stored order. The mode group keeps one of its pair down: releasing the down one is
    // refused, and a later button set down wins.
    radAll->setChecked(states[0]);
    radSelect->setChecked(states[1]);
    for (int i = 0; i < DataKindCount; ++i)
        chk[size_t(i)]->setChecked(states[size_t(2 + i)]);
}

void TfraStart::SetFormatButtons(bool newData)
{
    (newData ? radNewData : radOldData)->setChecked(true);
}

bool TfraStart::AnyKindDown() const
{
    return std::any_of(chk.begin(), chk.end(), [](const QPushButton* b) { return b->isChecked(); });
}

void TfraStart::radSelectClick()
{
    const bool selecting = radSelect->isChecked();
    for (int i = 0; i < DataKindCount; ++i) {
        QPushButton* toggle = chk[size_t(i)];
        // Example: with radSelect and radOldData down, a new-format-only toggle fails the test and
        // stays disabled as radOldDataClick left it, while each other toggle is enabled.
        if (!selecting)
            toggle->setEnabled(false);
        else if (!DataKinds[size_t(i)].NewFormatOnly || radNewData->isChecked())
            toggle->setEnabled(true);
        // an old-format-only state leaves the new-format toggle as it is
    }
    // The release-all button follows the mode, and its style property is switched and re-read to
    // match.
    btnUndo->setEnabled(selecting);
    setWebStyle(selecting);
}

void TfraStart::radNewDataClick()
{
    FSettings.gNewData = true;
    // In All mode the toggles stay disabled; the choosing mode's next click enables them.
    if (!radSelect->isChecked())
        return;
    for (int i = 0; i < DataKindCount; ++i)
        if (DataKinds[size_t(i)].NewFormatOnly)
            chk[size_t(i)]->setEnabled(true);
}

void TfraStart::radOldDataClick()
{
    FSettings.gNewData = false;
    // Runs in either mode: the new-format-only toggles are released and disabled, so no such kind
    // stays chosen under the old format.
    for (int i = 0; i < DataKindCount; ++i) {
        if (!DataKinds[size_t(i)].NewFormatOnly)
            continue;
        chk[size_t(i)]->setChecked(false);
        chk[size_t(i)]->setEnabled(false);
    }
}

void TfraStart::btnUndoClick()
{
    for (QPushButton* toggle : chk)
        toggle->setChecked(false);
}

void TfraStart::RefreshStartButtons()
{
    // Down buttons keep their face; each up button drops its hover look through resetHover.
    for (TStartButton* button : FRefreshOrder)
        if (!button->isChecked())
            button->resetHover();
}

void TfraStart::setWebStyle(bool on)
{
    btnUndo->setProperty("webStyle", on);
    // Dynamic properties are read by the style sheet only when the widget is polished again.
    btnUndo->style()->unpolish(btnUndo);
    btnUndo->style()->polish(btnUndo);
    btnUndo->update();
}
