#include "ui/FolderEdit.h"

#include "util/Paths.h"
#include "util/SystemError.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {
constexpr int ButtonWidth = 26;
constexpr int MarkSize = 16;
// What QLineEdit leaves between its contents rectangle and its text.
constexpr int TextMarginX = 2;
constexpr int TextMarginY = 1;
} // namespace

QRect TFolderLineEdit::TextRect() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    r = r.marginsRemoved(textMargins());
    return r.adjusted(TextMarginX, TextMarginY, -TextMarginX, -TextMarginY);
}

QString TFolderLineEdit::ShownText() const
{
    if (hasFocus())
        return text();
    return fontMetrics().elidedText(text(), Qt::ElideLeft, TextRect().width());
}

void TFolderLineEdit::paintEvent(QPaintEvent* event)
{
    const QString shown = ShownText();
    if (shown == text()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QPalette::ColorGroup group =
        !isEnabled() ? QPalette::Disabled : (isActiveWindow() ? QPalette::Active : QPalette::Inactive);
    painter.setPen(palette().color(group, QPalette::Text));
    painter.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void TFolderLineEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    update();
}

void TFolderLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    update();
}

TFolderEdit::TFolderEdit(const QString& editName, const QString& caption, QWidget* parent)
    : QWidget(parent), FEdit(new TFolderLineEdit(this)), FMark(new QLabel(this)),
      FBrowse(new QToolButton(this)), FCheckDelay(new QTimer(this)), FCaption(caption)
{
    setObjectName(QStringLiteral("folder_") + editName);
    FEdit->setObjectName(editName);
    FEdit->setAccessibleName(caption);

    FMark->setObjectName(QStringLiteral("mark_") + editName);
    FMark->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(MarkSize, MarkSize));
    FMark->setFixedSize(MarkSize, MarkSize);
    FMark->hide();

    FBrowse->setObjectName(QStringLiteral("browse_") + editName);
    FBrowse->setText(QStringLiteral("..."));
    FBrowse->setToolTip(QStringLiteral("フォルダの参照"));
    FBrowse->setAccessibleName(caption + QStringLiteral("の参照"));
    FBrowse->setFixedWidth(ButtonWidth);
    // Both fill the row's height, whatever the font makes of their own idea of it.
    FBrowse->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    FEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    FBrowse->setFocusPolicy(Qt::StrongFocus);
    FBrowse->setProperty("class", QStringLiteral("browseButton"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(FEdit, 1);
    layout->addWidget(FMark, 0, Qt::AlignVCenter);
    layout->addWidget(FBrowse);

    setFocusProxy(FEdit);
    connect(FBrowse, &QToolButton::clicked, this, &TFolderEdit::Browse);
    FCheckDelay->setSingleShot(true);
    FCheckDelay->setInterval(CheckDelayMilliseconds);
    connect(FCheckDelay, &QTimer::timeout, this, &TFolderEdit::CheckFolder);
    // A long path does not fit the box: the whole of it shows when the mouse rests on it.
    connect(FEdit, &QLineEdit::textChanged, this, [this] {
        ShowProblem(QString()); // about the folder named before
        FCheckDelay->start();
    });
}

QString TFolderEdit::ProblemText(int systemError)
{
    return QStringLiteral("このフォルダにはファイルを保存できません。\n") + SystemErrorText(systemError);
}

void TFolderEdit::CheckFolder()
{
    FCheckDelay->stop();
    const quint64 check = ++FCheck;
    const QString folder = FEdit->text().trimmed();
    // A folder on a network that does not answer may keep the check for a long time: it runs on
    // a thread of its own, which ends by itself; the box takes only the latest answer.
    auto answer = std::make_shared<int>(0);
    QThread* worker = QThread::create([folder, answer] { *answer = FolderWriteProblem(folder); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, check, answer] {
        if (check != FCheck)
            return;
        ShowProblem(*answer != 0 ? ProblemText(*answer) : QString());
        emit checked();
    });
    worker->start();
}

void TFolderEdit::ShowProblem(const QString& problem)
{
    FProblem = problem;
    FMark->setVisible(!problem.isEmpty());
    FMark->setToolTip(problem);
    FMark->setAccessibleName(problem.section(QLatin1Char('\n'), 0, 0));
    FMark->setAccessibleDescription(problem);
    FEdit->setAccessibleDescription(problem);
    const QString path = QDir::toNativeSeparators(FEdit->text());
    FEdit->setToolTip(problem.isEmpty() ? path : path + QStringLiteral("\n\n") + problem);
}

void TFolderEdit::Browse()
{
    // The picker opens at the folder in the box, or at the nearest folder above it that exists
    // (a data folder is made only when the first file is saved).
    QString start = FEdit->text().trimmed();
    while (!start.isEmpty() && !QFileInfo(start).isDir()) {
        const QString parent = QFileInfo(QDir::cleanPath(start)).path();
        start = parent == QDir::cleanPath(start) ? QString() : parent;
    }
    if (start.isEmpty())
        start = QDir::homePath();
    const QString folder =
        QFileDialog::getExistingDirectory(this, FCaption + QStringLiteral("の格納フォルダ"), start);
    if (folder.isEmpty())
        return; // the picker was cancelled
    FEdit->setText(QDir::toNativeSeparators(folder));
    FEdit->setModified(true);
}
