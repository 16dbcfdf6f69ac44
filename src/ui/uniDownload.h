#pragma once

#include "session/RunModel.h"
#include "session/RunText.h"
#include "ui/FileGrid.h"
#include "util/PathProbe.h"

#include <QStyledItemDelegate>
#include <QTextBrowser>
#include <QWidget>

#include <functional>

class QGroupBox;
class QKeyEvent;
class QWheelEvent;
class QMenu;
class QLabel;
class QPushButton;

// The download page: the service's announcements, the list of offered files with check boxes,
// and the buttons that tick rows and start a transfer run. It renders the run model, changes its
// ticks, and asks for a run or for the failed rows ticked again; the connection does the work.
class TfraDownload : public QWidget
{
    Q_OBJECT
public:
    explicit TfraDownload(TRunModel* model, QWidget* parent = nullptr);
    ~TfraDownload() override;

    TRunModel* Model() const { return FModel; }
    // A run is in progress: the ticks are its own.
    bool Busy() const { return FModel->IsLocked(); }

    // The hand-off from a completed login: empty list, buttons off, searching text.
    void ResetForSearch();
    // The connection's list has come (it is in the model).
    void ShowFileList();
    void SetAnnouncements(const QString& html);
    // The keyboard to the list.
    void FocusList();
    // What the run announces.
    void RunStarted();
    void ShowProgress(const TRunProgress& progress);
    void RunEnded(const TRunCounts& run);

    // Row changes during a run reach the screen together, at most this often.
    static constexpr int RepaintMilliseconds = TRunModel::RepaintMilliseconds;

    // A link in the announcements: http and https addresses open in the member's browser;
    // nothing opens inside the box.
    static bool IsOpenableLink(const QUrl& url);
    void htmlboxAnchorClick(const QUrl& url);

    // A row's file, or its folder (with the file selected where the platform can), through the
    // desktop's handlers, once the disk has said what is there; onlyWithFile: nothing without it.
    void OpenRow(int row, bool folder, bool onlyWithFile);
    // The row's menu, when the disk has answered or after RowMenuPatienceMs without an answer.
    void ShowRowMenu(const QPoint& at, int row);
    static constexpr int RowMenuPatienceMs = 400;
    // Called with the row menu before it opens (tests answer it).
    std::function<void(QMenu*)> RowMenuShown;

signals:
    // The member's intents: a run of the ticked files, the failed rows ticked again.
    void startRequested();
    void tickFailedRequested();

public slots:
    void btnCheckAllClick();
    void btnUnCheckAllClick();
    void btnDownloadClick();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The constructor's steps.
    void FollowModel();
    void CreateAnnouncements();
    void CreateGrid();
    void CreateReasonLine();
    void CreateButtons();
    void SetTabOrder();

    // What the wheel does over the announcements, and the list's own keys; true when taken.
    bool AnnouncementWheel(QWheelEvent* wheel);
    bool GridKey(const QKeyEvent* key);
    void ToggleTick(int row);
    void ShowButtons();
    void ShowRowReason();
    // Why the row failed, after its file's name; empty without a reason.
    QString RowReason(int row) const;
    void PopRowMenu(const QPoint& at, int row, bool file, bool folder);
    static void RevealInFolder(const QString& path, bool file, bool folder);

    TRunModel* FModel = nullptr;
    int FWheelRest = 0; // wheel movement short of a notch
    QLabel* spSkinLinkImage1 = nullptr;
    QLabel* lblSetsumei = nullptr;
    QGroupBox* spSkinGroupBox1 = nullptr;
    QTextBrowser* htmlbox = nullptr;
    TFileGrid* grid1 = nullptr;
    QPushButton* btnCheckAll = nullptr;
    QPushButton* btnUnCheckAll = nullptr;
    QPushButton* btnDownload = nullptr;
    QLabel* lblReason = nullptr; // the current row's reason, where the keyboard reaches it
};

// The announcements: HTML from the server, shown as it is. It loads nothing, neither pictures
// nor pages, from anywhere: the server's text never reaches the member's files through it.
class TAnnouncementBox : public QTextBrowser
{
    Q_OBJECT
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int type, const QUrl& name) override;
};

// Draws the grid's cells: the centred check box, the NEW picture after a latest file's name,
// the centred result mark, ticked rows in their colour, no selection highlight.
class TGridDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // Draws the cells of grid; owned by parent.
    TGridDelegate(const TFileGrid* grid, QObject* parent);
    // A click on a check box: the tick changes where the model allows it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    const TFileGrid* FGrid;
};
