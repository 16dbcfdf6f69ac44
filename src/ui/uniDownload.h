#pragma once

#include "download/FileList.h"
#include "session/ConnectionSession.h"

#include <QStyledItemDelegate>
#include <QWidget>

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTextBrowser;
class QTimer;
class TTransferClient;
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
    QTableWidget* grid1 = nullptr;
    QPushButton* btnCheckAll = nullptr;
    QPushButton* btnUnCheckAll = nullptr;
    QPushButton* btnDownload = nullptr;
    TTransferClient* FWinInetHttpClient = nullptr; // the connection's client

    // The main window's gauges: the file in transfer and the files of the run.
    QProgressBar* bar1 = nullptr;
    QProgressBar* bar2 = nullptr;

    // The list as the connection holds it.
    QList<TVelm>& FFiles;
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
    static constexpr int RepaintMilliseconds = 50;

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
    void FileEnded(int index, int mark, const QString& reason);
    void RunEnded();
    void FlushRowChanges();
    void SetResultMark(int row, TResultMark mark, const QString& reason = QString());
    void SetRowCount(int dataRows);

    TNaviSettings& FSettings;
    TConnectionSession& FSession;
    // Ended files not yet on screen.
    struct TRowChange
    {
        int Index;
        int Mark;
        QString Reason;
    };
    QList<TRowChange> FPendingRows;
    int FLastStarted = -1;
    int FWheelRest = 0; // wheel movement short of a notch
    QTimer* FRepaint = nullptr;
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
