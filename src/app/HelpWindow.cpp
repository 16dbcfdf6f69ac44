/*
 * Shows help pages from a folder beside a table-of-contents tree read from toc.txt, and rewrites
 * each HTML page as it loads so that the entries of its nav link bar do not break inside.
 * THelpBrowser passes every HTML resource through KeepLinkBarEntriesWhole. That function splits
 * the bar's inner markup into units with htmlUnits and rejoins them with word joiners and no-break
 * spaces in joinEntries. The window builds the tree in its constructor, and clicking or activating
 * an item opens its page and anchor.
 */
#include "app/HelpWindow.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QSplitter>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>

namespace {

bool isEntrySeparator(const QString& unit)
{
    // Both the full-width and the ASCII vertical bar separate bar entries.
    return unit == QStringLiteral("｜") || unit == QStringLiteral("|");
}

// The pages as they are shown, with their link bar made unbreakable within its entries.
class THelpBrowser : public QTextBrowser
{
public:
    using QTextBrowser::QTextBrowser;

    QVariant loadResource(int type, const QUrl& name) override
    {
        QVariant resource = QTextBrowser::loadResource(type, name);
        // Images and style sheets pass through untouched; only HTML is rewritten.
        if (type != QTextDocument::HtmlResource)
            return resource;
        // The base loader may return raw bytes or a string; bytes are read as UTF-8.
        const QString html = resource.typeId() == QMetaType::QByteArray
                                 ? QString::fromUtf8(resource.toByteArray())
                                 : resource.toString();
        return KeepLinkBarEntriesWhole(html);
    }
};

} // namespace

namespace {

// The units of a link bar's text: a tag, an entity, a character (a surrogate pair as one).
QStringList htmlUnits(const QString& inner)
{
    QStringList units;
    for (qsizetype i = 0; i < inner.size();) {
        qsizetype end = i + 1;
        // A tag runs to its '>' or, if unclosed, to the end of the text, so a joiner is never put
        // inside a tag.
        if (inner[i] == QLatin1Char('<')) {
            const qsizetype close = inner.indexOf(QLatin1Char('>'), i);
            end = close < 0 ? inner.size() : close + 1;
        } else if (inner[i] == QLatin1Char('&')) {
            const qsizetype semicolon = inner.indexOf(QLatin1Char(';'), i);
            // An entity is one unit only if its ';' lies within 10 characters: "&nbsp;" has its
            // ';' at i+5 and stays whole, while a lone '&' stays a single character.
            if (semicolon > i && semicolon - i <= 10)
                end = semicolon + 1;
        } else if (inner[i].isHighSurrogate() && i + 1 < inner.size()) {
            // A high surrogate takes the next code unit with it, so no joiner lands inside a pair.
            end = i + 2;
        }
        units << inner.mid(i, end - i);
        i = end;
    }
    return units;
}

// Within an entry: spaces become no-break spaces, letters are joined; the spaces around a
// separator stay places to break.
QString joinEntries(const QStringList& units)
{
    const QChar joiner(0x2060);
    // Skips tags and returns the next text unit, or an empty string when none is left, which is
    // read as the end of the bar.
    const auto nextText = [&units](qsizetype from) -> QString {
        for (qsizetype k = from; k < units.size(); ++k)
            if (!units[k].startsWith(QLatin1Char('<')))
                return units[k];
        return {};
    };
    QString out;
    for (qsizetype u = 0; u < units.size(); ++u) {
        const QString& unit = units[u];
        const bool tag = unit.startsWith(QLatin1Char('<'));
        const bool space = unit.size() == 1 && unit[0].isSpace();
        if (tag) {
            out += unit;
            continue;
        }
        if (space) {
            const QString next = nextText(u + 1);
            // A space beside a separator or at the end stays breakable. In "目次 ｜ 索引" both spaces
            // stay, while a space inside an entry becomes U+00A0.
            const bool besideSeparator =
                isEntrySeparator(next) || (u > 0 && isEntrySeparator(units[u - 1])) || next.isEmpty();
            out += besideSeparator ? unit : QString(QChar(0x00A0));
            continue;
        }
        out += unit;
        const QString next = nextText(u + 1);
        // A joiner follows each text unit unless that unit or the next text unit is a separator or
        // a space, or it is the last one. Tags in between are skipped, so for units "A", "B", "｜"
        // the output is A, joiner, B, ｜.
        if (!isEntrySeparator(unit) && !next.isEmpty() && !isEntrySeparator(next) &&
            !(next.size() == 1 && next[0].isSpace()))
            out += joiner;
    }
    return out;
}

} // namespace

QString KeepLinkBarEntriesWhole(const QString& html)
{
    // Japanese may break between any two letters; a word joiner between them (and no-break spaces
    // for the spaces) keeps every entry of the bar on one line, which then breaks only between
    // entries.
    static const QRegularExpression bar(QStringLiteral("(<p class=\"nav\">)(.*?)(</p>)"),
                                        QRegularExpression::DotMatchesEverythingOption |
                                            QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype done = 0;
    for (QRegularExpressionMatchIterator it = bar.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Copies the text before the bar's contents unchanged, including the opening <p
        // class="nav">.
        out += html.mid(done, match.capturedStart(2) - done);
        out += joinEntries(htmlUnits(match.captured(2)));
        // The closing </p> stays uncopied here and goes out with the next slice or the tail.
        done = match.capturedEnd(2);
    }
    out += html.mid(done);
    return out;
}

THelpWindow::THelpWindow(const QString& helpFolder, QWidget* parent)
    : QWidget(parent, Qt::Window), FFolder(helpFolder)
{
    setObjectName(QStringLiteral("frmHelp"));
    setWindowTitle(QStringLiteral("Velmira 2 の ヘルプ"));
    resize(820, 600);

    toc = new QTreeWidget(this);
    toc->setObjectName(QStringLiteral("helpContents"));
    toc->setAccessibleName(QStringLiteral("目次"));
    toc->setHeaderHidden(true);
    browser = new THelpBrowser(this);
    browser->setObjectName(QStringLiteral("helpBrowser"));
    browser->setOpenExternalLinks(true);
    // Relative links and images in the pages resolve against the help folder.
    browser->setSearchPaths({FFolder});
    // One style for every page.
    QFile css(QDir(FFolder).filePath(QStringLiteral("help.css")));
    // Without help.css the pages use the browser's default style; there is no error.
    if (css.open(QIODevice::ReadOnly | QIODevice::Text))
        browser->document()->setDefaultStyleSheet(QString::fromUtf8(css.readAll()));

    auto* splitter = new QSplitter(this);
    splitter->addWidget(toc);
    splitter->addWidget(browser);
    // Only the browser grows with the window; 260 plus 560 fills the initial 820 width.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({260, 560});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    // Both signals are connected, so keyboard activation and a single click each open an entry.
    connect(toc, &QTreeWidget::itemActivated, this, &THelpWindow::OpenEntry);
    connect(toc, &QTreeWidget::itemClicked, this, &THelpWindow::OpenEntry);
    LoadContents();
}

void THelpWindow::keyPressEvent(QKeyEvent* event)
{
    // Esc closes the help as it closes a dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void THelpWindow::LoadContents()
{
    // toc.txt: one entry a line, "level<TAB>title<TAB>page#anchor".
    QFile file(QDir(FFolder).filePath(QStringLiteral("toc.txt")));
    // With no toc.txt the tree stays empty, and ShowContents then opens index.html instead.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QList<QTreeWidgetItem*> parents;
    while (!file.atEnd()) {
        const QStringList fields = QString::fromUtf8(file.readLine()).trimmed().split(QLatin1Char('\t'));
        // Lines with fewer than three fields, blank ones included, are skipped.
        if (fields.size() < 3)
            continue;
        bool ok = false;
        // A level that is not a number skips the line; others are clamped to 0–8.
        const int level = qBound(0, fields[0].toInt(&ok), 8);
        if (!ok)
            continue;
        // parents holds the current chain of ancestors; cutting it to the level hangs the item
        // under the last item one level up. For levels 0,1,1,0 the second 1 replaces the first
        // under the 0, and the last 0 becomes top-level again.
        while (parents.size() > level)
            parents.removeLast();
        auto* item = parents.isEmpty() ? new QTreeWidgetItem(toc) : new QTreeWidgetItem(parents.last());
        item->setText(0, fields[1]);
        item->setData(0, Qt::UserRole, fields[2]);
        parents.append(item);
    }
    toc->expandAll();
}

void THelpWindow::OpenEntry(QTreeWidgetItem* item)
{
    if (!item)
        return;
    const QString target = item->data(0, Qt::UserRole).toString();
    // "page.html#intro" splits at the first '#' into the file page.html in the help folder and the
    // fragment "intro".
    const qsizetype hash = target.indexOf(QLatin1Char('#'));
    QUrl url = QUrl::fromLocalFile(QDir(FFolder).filePath(hash < 0 ? target : target.left(hash)));
    if (hash >= 0)
        url.setFragment(target.mid(hash + 1));
    browser->setSource(url);
}

void THelpWindow::ShowContents()
{
    // Opens the first entry only when no page is shown yet, so reopening the window keeps the
    // current page.
    if (toc->topLevelItemCount() > 0 && browser->source().isEmpty()) {
        toc->setCurrentItem(toc->topLevelItem(0));
        OpenEntry(toc->topLevelItem(0));
    } else if (toc->topLevelItemCount() == 0) {
        browser->setSource(QUrl::fromLocalFile(QDir(FFolder).filePath(QStringLiteral("index.html"))));
    }
    // showNormal restores a minimized window before raise and activateWindow bring it to the
    // front.
    showNormal();
    raise();
    activateWindow();
}

QString THelpWindow::ShownPage() const
{
    return browser->source().toLocalFile();
}

bool THelpWindow::HasContents() const
{
    // Both the tree and the shown page's visible text must be non-empty.
    return toc->topLevelItemCount() > 0 && !browser->toPlainText().trimmed().isEmpty();
}
