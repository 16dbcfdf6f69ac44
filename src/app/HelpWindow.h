#pragma once

#include <QWidget>

class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

// A page with the entries of its link bar (<p class="nav">) kept whole on their lines.
QString KeepLinkBarEntriesWhole(const QString& html);

// The program's help: Japanese pages shipped beside the executable, with their table of
// contents on the left.
class THelpWindow : public QWidget
{
    Q_OBJECT
public:
    THelpWindow(const QString& helpFolder, QWidget* parent = nullptr);

    // Shows the table of contents and the first page, and brings the window to the front.
    void ShowContents();
    // The file of the page shown, and whether the contents and that page have anything in them
    // (what the installed program's self-check asks).
    QString ShownPage() const;
    bool HasContents() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void LoadContents();
    void OpenEntry(QTreeWidgetItem* item);

    QString FFolder;
    QTreeWidget* toc = nullptr;
    QTextBrowser* browser = nullptr;
};
