#pragma once

#include "download/FileList.h"
#include "session/ConnectionSession.h"
#include "ui/FileGrid.h"
#include "util/PathProbe.h"

#include <QStyledItemDelegate>
#include <QTextBrowser>
#include <QWidget>

#include <functional>

class QGroupBox;
class QMenu;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
struct TNaviSettings;

// The download page: the service's announcements, the list of offered files with check boxes,
// and the buttons that tick rows and start a transfer run. It shows what the connection
// announces; the connection does the work.
class TfraDownload : public QWidget
{
    Q_OBJECT
public:
    TfraDownload(TNaviSettings& settings, TConnectionSession& session, QWidget* parent = nullptr);
    ~TfraDownload() override;

    QLabel* spSkinLinkImage1 = nullptr;
    QLabel* lblSetsumei = nullptr;
    QGroupBox* spSkinGroupBox1 = nullptr;
    QTextBrowser* htmlbox = nullptr;
    TFileGrid* grid1 = nullptr;
    QPushButton* btnCheckAll = nullptr;
    QPushButton* btnUnCheckAll = nullptr;
    QPushButton* btnDownload = nullptr;
    QLabel* lblReason = nullptr; // the current row's reason, where the keyboard reaches it

    // The main window's gauges: the file in transfer and the files of the run.
    QProgressBar* bar1 = nullptr;
    QProgressBar* bar2 = nullptr;

    // A run is in progress.
    bool Busy() const;

    // The hand-off from a completed login: empty list, buttons off, searching text.
    void ResetForSearch();
    void ShowFileList(const QStringList& latest);
    void SetAnnouncements(const QString& html);
    bool AnyChecked() const;
    bool IsChecked(int row) const; // data row, from 1
    void SetChecked(int row, bool checked);
    int ResultMark(int row) const;       // -1 while there is none
    QString ResultReason(int row) const; // why a row failed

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

public slots:
    void btnCheckAllClick();
    void btnUnCheckAllClick();
    void btnDownloadClick();
    void grid1CheckBoxClick(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RunStarted(int ticked);
    void ShowRunGauges();
    void ShowRowReason();
    void PopRowMenu(const QPoint& at, int row, bool file, bool folder);
    static void RevealInFolder(const QString& path, bool file, bool folder);
    void RunEnded();

    TNaviSettings& FSettings;
    TConnectionSession& FSession;
    TRunModel* FModel = nullptr;
    int FLastStarted = -1; // the newest file on the network, for the list to show
    int FWheelRest = 0;    // wheel movement short of a notch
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
    explicit TGridDelegate(TfraDownload* page);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    TfraDownload* FPage;
};
