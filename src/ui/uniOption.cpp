/*
 * Builds and runs the options dialog: a left menu of three checkable page buttons switches among
 * three pages placed by fixed pixel constants (provider and login details, download folders, file
 * details), with OK and Cancel below. The constructor builds every control first, connects the
 * handlers, and only then has FormCreate copy the values from TNaviSettings, so choosing the
 * stored provider and course runs the same show, hide and enable rules as a member's choice.
 * SetDailyTime supplies the daily fetch time from outside the settings. btnOKClick writes every
 * control back to the settings, tells the catalogue the provider and course, keeps the daily time
 * in FDailyTime and accepts; Cancel changes nothing.
 */
#include "ui/uniOption.h"

#include "catalogue/ProviderCatalogue.h"
#include "settings/NaviSettings.h"
#include "ui/AnsiByteLimit.h"
#include "ui/FixedFrame.h"
#include "ui/FolderEdit.h"
#include "util/AnsiText.h"
#include "util/uniDivide.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringList>
#include <QTimeEdit>
#include <QToolButton>

#include <functional>

namespace {
// The fixed client area: the menu rectangle is as tall as it (493), and the pages end 8 pixels
// from its right edge (152 + 424 + 8 = 584).
constexpr QSize ClientSize(584, 493);

// A whole BitCash ID given at once (pasted, or committed by the input method) as 16 double-byte
// characters, with or without spaces, hyphens or semicolons between its groups: its four groups.
QStringList wholeBitCashId(const QString& text)
{
    QString letters;
    // Drops white space and the separators a pasted ID may carry: hyphen-minus, semicolon, and the
    // Unicode hyphen, minus sign and fullwidth hyphen-minus, so "あいうえ-かきくけ-さしすせ-たちつて" leaves 16
    // letters.
    for (const QChar c : text)
        if (!c.isSpace() && c != QLatin1Char('-') && c != QLatin1Char(';') && c != QChar(0x2010) &&
            c != QChar(0x2212) && c != QChar(0xFF0D))
            letters += c;
    // Both tests must hold: 16 characters that make 32 bytes after ToAnsi, as double-byte
    // characters do; 16 single-byte letters give only 16 bytes and are not treated as a whole ID,
    // and neither is a partial paste.
    if (letters.size() != 16 || ToAnsi(letters).size() != 32)
        return {};
    // Four groups of four in order, e.g. "あいうえかきくけさしすせたちつて" gives あいうえ, かきくけ, さしすせ, たちつて.
    return {letters.mid(0, 4), letters.mid(4, 4), letters.mid(8, 4), letters.mid(12, 4)};
}

// The first BitCash box: a whole ID put into it is spread over the four boxes, four characters
// each; anything else is limited in bytes as in the other boxes.
class TBitCashFirstBox : public TAnsiByteLimit
{
public:
    TBitCashFirstBox(int maxBytes, std::function<void(const QStringList&)> spread, QObject* parent)
        : TAnsiByteLimit(maxBytes, parent), FSpread(std::move(spread))
    {
    }
    // Runs on every edit of the first box; a whole ID is taken here before the byte limit would
    // cut it to the first eight bytes.
    State validate(QString& input, int& pos) const override
    {
        const QStringList groups = wholeBitCashId(input);
        if (groups.isEmpty())
            return TAnsiByteLimit::validate(input, pos);
        // The first box keeps only the first group and the cursor goes to its end; the other three
        // groups are handed on through FSpread.
        input = groups[0];
        pos = int(input.size());
        FSpread(groups);
        // Acceptable whatever the byte count of the original input, since the box now holds just
        // four characters.
        return Acceptable;
    }

private:
    // Receives all four groups; the dialog's callback writes groups 1 to 3 into the second to
    // fourth boxes.
    std::function<void(const QStringList&)> FSpread;
};

constexpr QRect MenuRect(0, 0, 144, 493);
// Button n sits at y = 8 + (n - 1) * 46, so the three buttons start at 8, 54 and 100, with 6
// pixels between them.
constexpr QRect PageButtonRect(8, 8, 128, 40); // the first one; the others follow below it
constexpr int PageButtonPitch = 46;

// The pages sit 8 pixels right of the 144-wide menu and end at y = 448, above the closing buttons
// at 457.
constexpr QRect PageRect(152, 8, 424, 440);
constexpr QSize HeaderSize(424, 56);
// OK and Cancel are right-aligned with the pages: Cancel ends at 472 + 104 = 576, the pages' right
// edge.
constexpr QRect OkRect(360, 457, 104, 26);
constexpr QRect CancelRect(472, 457, 104, 26);

// Inside a page.
constexpr int BarLeft = 8;
constexpr int BarWidth = 408;
constexpr int BarHeight = 20;
constexpr int FirstBarTop = 64;
constexpr int LabelLeft = 16;
constexpr int RowHeight = 24; // what the style sheet makes of an edit box anyway

// Page 1. The credential rows are placed so that the message tops of the provider rule fall just
// below the last row shown: 291 under the password row, 340 under the fourth BitCash row.
constexpr int FieldLeft = 120;
// 120 - 16 - 4 = 100 pixels, leaving a 4-pixel gap between a caption and its field.
constexpr int LabelWidth = FieldLeft - LabelLeft - 4;
constexpr int ComboWidth = 200;
constexpr int EditWidth = 240;
constexpr int SelectTextTop = 90;
constexpr int ProviderTop = 114;
constexpr int CourseTop = 142;
constexpr int NoteTop = 170;
constexpr int UserBarTop = 206;
constexpr int CredentialTop = 241;
// Row n's top is 241 + n * 25: 241, 266, 291, 316. The password row ends at 266 + 24 = 290, so the
// message goes at 291; the fourth ID row ends at 316 + 24 = 340.
constexpr int CredentialPitch = 25;
constexpr int MessageWidth = 392;
constexpr int MessageLines = 2;
// Where the message sits before any provider is chosen; ShowCredentialRows moves it to 291 or 340.
constexpr int MessageTopDesign = 314;
constexpr int MessageTopUser = 291;
constexpr int MessageTopBitCash = 340;

// Page 2: thirteen rows and the copy button have to share 440 pixels.
constexpr int FolderLabelWidth = 168;
// 16 + 168 + 2 = 186; the folder boxes then run to the bars' right edge, 8 + 408 - 186 = 230
// pixels wide.
constexpr int FolderLeft = LabelLeft + FolderLabelWidth + 2;
constexpr int FolderWidth = BarLeft + BarWidth - FolderLeft;
constexpr int FolderTop = 90;
constexpr int FolderPitch = 25;

// Page 3.
constexpr int ChoiceTop = 94;
constexpr int OverwriteBarTop = 134;
constexpr int OverwriteTop = 162;
constexpr int ParallelBarTop = 202;
constexpr int ParallelTop = 230;
constexpr int AutoBarTop = 270;
constexpr int AutoNewTop = 298;
constexpr int DailyTop = 326;
constexpr int DailyTimeWidth = 72;
// Shown when no daily time is installed, and stored only if the member ticks the daily box.
const QTime DailyTimeDefault(6, 0);

// Each ID box holds eight bytes, the four characters of one group.
constexpr int BitCashBytes = 8; // four double-byte hiragana

// Row captions end with this colon; withoutColon strips it for the accessible names.
const QChar FullWidthColon(0xFF1A);

// The texts of lblMes.
QString mesDesign()
{
    // The message shown from construction until a provider is chosen.
    return QStringLiteral(
        "上記で選択した月額コースのログインに使用しているプロバイダのユーザーID・パスワードを"
        "ご入力ください。");
}
QString mesBitCash()
{
    return QStringLiteral("BitCashのひらがなIDを各行4文字ずつ計16文字ご入力ください。");
}
QString mesNoCredentials()
{
    return QStringLiteral("WebMoney、OCN の場合はユーザーID・パスワードの設定は必要ありません。");
}
QString mesWallet()
{
    return QStringLiteral(
        "上記で選択した月額コースのログインに使用しているYahoo! JAPAN ID・パスワードを"
        "ご入力ください。(あらかじめYahoo!ウォレット決済でメンバー登録しておく必要があります)");
}
QString mesUser()
{
    return QStringLiteral(
        "上記で選択した月額コースのログインに使用しているユーザーID・パスワードをご入力ください。");
}
QString mesCredit()
{
    return QStringLiteral("ログインに使用しているユーザーID・パスワードをご入力ください。");
}

// Two lines high, or as many as the longest message needs in the font at hand: a wide Japanese
// font wraps the Yahoo! text onto a third line.
int messageHeight(QLabel* label)
{
    // Applies the style sheet's font before measuring; without it the height would be taken from
    // the default font.
    label->ensurePolished();
    const QFontMetrics metrics = label->fontMetrics();
    int height = MessageLines * metrics.lineSpacing();
    // A tall box so that only the label's width forces wrapping.
    const QRect area(0, 0, label->width(), 1000);
    // The highest of all six messages is taken, so the label keeps one height whichever text
    // ShowCredentialRows puts in it.
    for (const QString& text :
         {mesDesign(), mesBitCash(), mesNoCredentials(), mesWallet(), mesUser(), mesCredit()})
        height = qMax(height, metrics.boundingRect(area, Qt::TextWordWrap, text).height());
    return height;
}

QString withoutColon(const QString& caption)
{
    // "プロバイダ：" becomes "プロバイダ"; a caption without the colon comes back unchanged.
    return caption.endsWith(FullWidthColon) ? caption.chopped(1) : caption;
}

QLabel* makeLabel(const QString& caption, QWidget* page, const QRect& rect, const char* name = nullptr)
{
    auto* label = new QLabel(caption, page);
    if (name)
        label->setObjectName(QLatin1String(name));
    // Plain text so that no caption is read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(rect);
    return label;
}

// A row's caption at the left of the user page.
QLabel* makeRowLabel(const QString& caption, QWidget* page, int top, const char* name)
{
    // Captions sit at the left of the row's top, in the 100-pixel column before FieldLeft.
    return makeLabel(caption, page, QRect(LabelLeft, top, LabelWidth, RowHeight), name);
}

// The caption names the control, for the keyboard (its mnemonic) and for a screen reader.
void labelFor(QLabel* label, QWidget* control)
{
    label->setBuddy(control);
    // The name is the caption without its trailing colon.
    control->setAccessibleName(withoutColon(label->text()));
}

void makeSectionBar(const QString& title, QWidget* page, int top, const char* name)
{
    auto* bar = makeLabel(title, page, QRect(BarLeft, top, BarWidth, BarHeight), name);
    // The property lets the style sheet pick out section bars; the bold font is set here as well.
    bar->setProperty("class", QStringLiteral("sectionBar"));
    bar->setIndent(6);
    QFont font = bar->font();
    font.setBold(true);
    bar->setFont(font);
}

// The header picture with the page's title line on it.
void makeHeader(const QString& title, QWidget* page, int number)
{
    auto* header = new QLabel(page);
    header->setObjectName(QStringLiteral("imgHeader%1").arg(number));
    header->setProperty("class", QStringLiteral("pageHeader"));
    header->setGeometry(QRect(QPoint(0, 0), HeaderSize));
    // Without the picture the title still has to stand on something dark.
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    // A dark blue background under the white title, shown where the picture is missing.
    palette.setColor(QPalette::Window, QColor(0x2d, 0x4b, 0x73));
    header->setPalette(palette);
    const QString picture = QStringLiteral(":/images/header_option.svg");
    if (QFile::exists(picture))
        header->setPixmap(QIcon(picture).pixmap(HeaderSize, page->devicePixelRatioF()));

    // A child of the header, so it is drawn over the picture; it starts 16 pixels in and is 424 -
    // 24 = 400 wide.
    auto* caption = new QLabel(title, header);
    caption->setObjectName(QStringLiteral("lblHeader%1").arg(number));
    caption->setProperty("class", QStringLiteral("pageHeader"));
    caption->setTextFormat(Qt::PlainText);
    caption->setGeometry(16, 0, HeaderSize.width() - 24, HeaderSize.height());
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font = caption->font();
    font.setBold(true);
    caption->setFont(font);
    palette = caption->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    caption->setPalette(palette);
}

QWidget* makePage(QWidget* parent, const char* name, const QString& title, int number)
{
    auto* page = new QWidget(parent);
    page->setObjectName(QLatin1String(name));
    page->setGeometry(PageRect);
    makeHeader(title, page, number);
    return page;
}

QPushButton* makePageButton(QWidget* menu, int number, const QString& caption, const QString& icon)
{
    auto* button = new QPushButton(caption, menu);
    if (QFile::exists(icon)) // decoration only: a missing picture leaves the caption alone
        button->setIcon(QIcon(icon));
    button->setObjectName(QStringLiteral("btnPnl%1").arg(number));
    button->setProperty("class", QStringLiteral("pageButton"));
    // Checkable so the exclusive group shows which page is open; not auto-default, so Enter never
    // switches pages.
    button->setCheckable(true);
    button->setAutoDefault(false);
    button->setIconSize(QSize(24, 24));
    // Placed by number, 46 pixels per step below the first button's rectangle.
    button->setGeometry(PageButtonRect.translated(0, (number - 1) * PageButtonPitch));
    return button;
}
} // namespace

TfrmOption::TfrmOption(TNaviSettings& settings, TProviderCatalogue& catalogue, QWidget* parent)
    : QDialog(parent), FSettings(settings), FCatalogue(catalogue)
{
    // Controls and handler connections come first; FormCreate relies on both to load the stored
    // values.
    CreateControls();
    FormCreate();
}

void TfrmOption::CreateControls()
{
    setObjectName(QStringLiteral("frmOption"));
    setWindowTitle(QStringLiteral("Velmira 2 のオプション"));
    // Closed by OK or Cancel only: no close box, no help button, no resizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(ClientSize);
    KeepFrameFixed(this);

    CreateMenu();
    CreateUserPage();
    CreateFolderPage();
    CreateFilePage();
    // Only the first page shows at opening, matching btnPnl1, which CreateMenu checks.
    pnl2->hide();
    pnl3->hide();
    // Created before SetTabOrder and ConnectHandlers, which both use these buttons; the provider
    // handlers enable and disable btnOK.
    CreateClosingButtons();
    SetTabOrder();
    cmbProvider->setFocus();
    ConnectHandlers();
}

void TfrmOption::CreateMenu()
{
    auto* pnlMenu = new QWidget(this);
    pnlMenu->setObjectName(QStringLiteral("pnlMenu"));
    pnlMenu->setProperty("class", QStringLiteral("menuPanel"));
    pnlMenu->setAttribute(Qt::WA_StyledBackground);
    pnlMenu->setGeometry(MenuRect);
    btnPnl1 =
        makePageButton(pnlMenu, 1, QStringLiteral("ユーザー設定"), QStringLiteral(":/images/opt_user.svg"));
    btnPnl2 =
        makePageButton(pnlMenu, 2, QStringLiteral("格納フォルダ"), QStringLiteral(":/images/opt_folder.svg"));
    btnPnl3 =
        makePageButton(pnlMenu, 3, QStringLiteral("ファイル詳細"), QStringLiteral(":/images/opt_file.svg"));
    auto* pageGroup = new QButtonGroup(this);
    // Checking any button unchecks the other two; ShowPage checks the button of the page it shows.
    pageGroup->setExclusive(true);
    for (QPushButton* button : {btnPnl1, btnPnl2, btnPnl3})
        pageGroup->addButton(button);
    btnPnl1->setChecked(true);
}

void TfrmOption::CreateClosingButtons()
{
    btnOK = new QPushButton(QStringLiteral("&OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(OkRect);
    btnOK->setDefault(true);
    // Off until a provider and a course are chosen, or a provider for which OfferAutomaticCourse
    // turns it on.
    btnOK->setEnabled(false);
    btnCancel = new QPushButton(QStringLiteral("キャンセル(&C)"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(CancelRect);
    btnCancel->setAutoDefault(false);
}

void TfrmOption::SetTabOrder()
{
    // Tab follows the rows: menu, page 1, page 2, page 3, then the two closing buttons.
    QList<QWidget*> order = {btnPnl1, btnPnl2, btnPnl3, cmbProvider, cmbCourse, txtUserName, txtPass};
    // All four ID boxes join the chain; Tab passes over those that ShowCredentialRows hides.
    order.append(QList<QWidget*>(bit.begin(), bit.end()));
    for (int i = 0; i < DataKindCount; ++i) {
        const TFolderEdit* row = FFolderRows[size_t(i)];
        order << row->Edit() << row->BrowseButton();
        // The copy button follows the first folder row, where it sits on the page.
        if (i == 0)
            order << btnSame;
    }
    order << radDateAll << radDateThisMonth << radDateLastMonth << chkOverwrite << spnParallel << chkAutoNew
          << chkDaily << edtDailyTime << btnOK << btnCancel;
    // Each pair links one control to the next, so the whole list becomes one Tab chain.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TfrmOption::ConnectHandlers()
{
    connect(btnPnl1, &QPushButton::clicked, this, &TfrmOption::btnPnl1Click);
    connect(btnPnl2, &QPushButton::clicked, this, &TfrmOption::btnPnl2Click);
    connect(btnPnl3, &QPushButton::clicked, this, &TfrmOption::btnPnl3Click);
    connect(btnSame, &QPushButton::clicked, this, &TfrmOption::btnSameClick);
    connect(btnOK, &QPushButton::clicked, this, &TfrmOption::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmOption::reject);
    // The time can be edited only while the daily box is ticked.
    connect(chkDaily, &QCheckBox::toggled, edtDailyTime, &QWidget::setEnabled);
    // Connected before the opening steps select the stored entries: selecting from code runs the
    // rules just as a choice by the member does.
    connect(cmbProvider, &QComboBox::currentTextChanged, this, &TfrmOption::cmbProviderChange);
    connect(cmbCourse, &QComboBox::currentTextChanged, this, &TfrmOption::cmbCourseChange);
}

void TfrmOption::CreateUserPage()
{
    pnl1 = makePage(this, "pnl1", QStringLiteral("プロバイダやユーザーIDなどの情報を設定します。"), 1);
    CreateProviderRows();
    CreateCredentialRows();
}

void TfrmOption::CreateProviderRows()
{
    makeSectionBar(QStringLiteral("プロバイダとコースの設定"), pnl1, FirstBarTop, "lblBarProvider");
    makeLabel(QStringLiteral("ご登録中のプロバイダとコースを選択してください。"), pnl1,
              QRect(LabelLeft, SelectTextTop, MessageWidth, 18), "lblSelect");

    cmbProvider = new QComboBox(pnl1);
    cmbProvider->setObjectName(QStringLiteral("cmbProvider"));
    for (int i = 0; i < ProviderCount; ++i)
        cmbProvider->addItem(ProviderNames(i));
    // No entry is current until FormCreate selects the stored one; an unset provider leaves the
    // combo empty and OK off.
    cmbProvider->setCurrentIndex(-1);
    cmbProvider->setGeometry(FieldLeft, ProviderTop, ComboWidth, RowHeight);
    labelFor(makeRowLabel(QStringLiteral("プロバイダ："), pnl1, ProviderTop, "lblProvider"), cmbProvider);

    cmbCourse = new QComboBox(pnl1);
    cmbCourse->setObjectName(QStringLiteral("cmbCourse"));
    for (int i = 0; i < CourseCount; ++i)
        cmbCourse->addItem(CourseNames(i));
    cmbCourse->setCurrentIndex(-1);
    cmbCourse->setGeometry(FieldLeft, CourseTop, ComboWidth, RowHeight);
    labelFor(makeRowLabel(QStringLiteral("コース："), pnl1, CourseTop, "lblCourse"), cmbCourse);

    lblMes2 = makeLabel(QStringLiteral("※ リンヴェールの場合、コースは自動判別されます。"), pnl1,
                        QRect(FieldLeft, NoteTop, BarLeft + BarWidth - FieldLeft, 18), "lblMes2");
    // Shown only for pvCredit, by OfferAutomaticCourse.
    lblMes2->hide();
}

void TfrmOption::CreateCredentialRows()
{
    makeSectionBar(QStringLiteral("ユーザーIDとパスワードの設定"), pnl1, UserBarTop, "lblBarUser");

    // The same row tops serve the ID and password rows and the four ID rows; ShowCredentialRows
    // shows only one of the two sets.
    auto rowTop = [](int row) { return CredentialTop + row * CredentialPitch; };
    lblID = makeRowLabel(QStringLiteral("ユーザーID："), pnl1, rowTop(0), "lblID");
    txtUserName = new QLineEdit(pnl1);
    txtUserName->setObjectName(QStringLiteral("txtUserName"));
    txtUserName->setGeometry(FieldLeft, rowTop(0), EditWidth, RowHeight);
    labelFor(lblID, txtUserName);

    lblPass = makeRowLabel(QStringLiteral("パスワード："), pnl1, rowTop(1), "lblPass");
    txtPass = new QLineEdit(pnl1);
    txtPass->setObjectName(QStringLiteral("txtPass"));
    txtPass->setEchoMode(QLineEdit::Password);
    txtPass->setGeometry(FieldLeft, rowTop(1), EditWidth, RowHeight);
    labelFor(lblPass, txtPass);

    // The four ID rows overlap the ID and password rows and start hidden.
    for (int i = 0; i < 4; ++i) {
        const QByteArray labelName = "lblBit" + QByteArray::number(i + 1);
        QLabel* label =
            makeRowLabel(QStringLiteral("カード番号%1：").arg(i + 1), pnl1, rowTop(i), labelName.constData());
        auto* edit = new QLineEdit(pnl1);
        edit->setObjectName(QStringLiteral("bit%1").arg(i + 1));
        // Half the edit width, as each box holds one group of four characters.
        edit->setGeometry(FieldLeft, rowTop(i), EditWidth / 2, RowHeight);
        labelFor(label, edit);
        label->hide();
        edit->hide();
        lblBit[size_t(i)] = label;
        bit[size_t(i)] = edit;
    }

    // Created with no height; its height is set once word wrapping is on.
    lblMes = makeLabel(mesDesign(), pnl1, QRect(LabelLeft, MessageTopDesign, MessageWidth, 0), "lblMes");
    lblMes->setWordWrap(true);
    lblMes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblMes->resize(MessageWidth, messageHeight(lblMes));
}

void TfrmOption::CreateFolderPage()
{
    pnl2 =
        makePage(this, "pnl2", QStringLiteral("ダウンロードしたファイルを格納するフォルダを設定します。"), 2);
    makeSectionBar(QStringLiteral("格納フォルダの設定"), pnl2, FirstBarTop, "lblBarFolder");

    // The copy button takes the place of a row between the first and the second folder.
    auto rowTop = [](int row) { return FolderTop + (row == 0 ? 0 : row + 1) * FolderPitch; };
    for (int i = 0; i < DataKindCount; ++i) {
        const TDataKind& kind = DataKinds[size_t(i)];
        const QString caption = kind.caption();
        // Each folder row is named after its kind's code, and its caption is the kind's caption.
        auto* row = new TFolderEdit(QStringLiteral("dir_") + kind.code(), caption, pnl2);
        row->setGeometry(FolderLeft, rowTop(i), FolderWidth, RowHeight);
        const QByteArray labelName = QByteArray("lbl_") + kind.Code;
        QLabel* label =
            makeLabel(caption + FullWidthColon, pnl2,
                      QRect(LabelLeft, rowTop(i), FolderLabelWidth, RowHeight), labelName.constData());
        // The caption's mnemonic focuses the row's edit box, not the row as a whole.
        label->setBuddy(row->Edit());
        FFolderRows[size_t(i)] = row;
        // dir keeps the edit boxes alone, for loading, copying and saving the paths.
        dir[size_t(i)] = row->Edit();
    }

    btnSame = new QPushButton(QStringLiteral("以下の指定をすべて同じにする"), pnl2);
    btnSame->setObjectName(QStringLiteral("btnSame"));
    // Row 0 is at 90, row 1 at 90 + 2 * 25 = 140, and the button fills the gap at 90 + 25 = 115.
    btnSame->setGeometry(FolderLeft, FolderTop + FolderPitch, FolderWidth, RowHeight);
}

void TfrmOption::CreateFilePage()
{
    pnl3 = makePage(this, "pnl3", QStringLiteral("ダウンロードするファイルの詳細を設定します。"), 3);

    makeSectionBar(QStringLiteral("日付の制限"), pnl3, FirstBarTop, "lblBarDate");
    radDateAll = new QRadioButton(QStringLiteral("すべてダウンロード"), pnl3);
    radDateThisMonth = new QRadioButton(QStringLiteral("今月分のみ"), pnl3);
    radDateLastMonth = new QRadioButton(QStringLiteral("先月分のみ"), pnl3);
    radDateAll->setObjectName(QStringLiteral("radDateAll"));
    radDateThisMonth->setObjectName(QStringLiteral("radDateThisMonth"));
    radDateLastMonth->setObjectName(QStringLiteral("radDateLastMonth"));
    int left = LabelLeft + 8;
    for (QRadioButton* choice : {radDateAll, radDateThisMonth, radDateLastMonth}) {
        // The three choices stand in one line, each as wide as its text, with 24 pixels between
        // them.
        const int width = choice->sizeHint().width();
        choice->setGeometry(left, ChoiceTop, width, RowHeight);
        left += width + 24;
    }
    radDateAll->setChecked(true);

    makeSectionBar(QStringLiteral("同名ファイルの処理"), pnl3, OverwriteBarTop, "lblBarOverwrite");
    chkOverwrite = new QCheckBox(QStringLiteral("同名ファイルが存在するときは上書きする"), pnl3);
    chkOverwrite->setObjectName(QStringLiteral("chkOverwrite"));
    chkOverwrite->setGeometry(LabelLeft + 8, OverwriteTop, BarWidth - 2 * LabelLeft, RowHeight);
    chkOverwrite->setChecked(true);

    // How many files go at once: more is quicker on a slow line; 1 fetches one after the other.
    makeSectionBar(QStringLiteral("同時ダウンロード"), pnl3, ParallelBarTop, "lblBarParallel");
    auto* label = makeLabel(QStringLiteral("同時にダウンロードするファイルの数"), pnl3,
                            QRect(LabelLeft + 8, ParallelTop, 240, RowHeight), "lblParallel");
    spnParallel = new QSpinBox(pnl3);
    spnParallel->setObjectName(QStringLiteral("spnParallel"));
    // One to eight files at a time, four until FormCreate loads the stored count.
    spnParallel->setRange(1, 8);
    spnParallel->setValue(4);
    spnParallel->setSuffix(QStringLiteral(" 件"));
    spnParallel->setAccessibleName(label->text());
    // The spin box's inner line edit gets the name too.
    if (auto* field = spnParallel->findChild<QLineEdit*>())
        field->setAccessibleName(label->text()); // a screen reader reads the field it lands on
    spnParallel->setToolTip(QStringLiteral("1 にすると、1件ずつ順にダウンロードします（1〜8）"));
    spnParallel->setGeometry(LabelLeft + 8 + 248, ParallelTop, 72, RowHeight);
    label->setBuddy(spnParallel);

    // Fetching without the member: at once after Connect, and every day by the member's timer.
    makeSectionBar(QStringLiteral("自動ダウンロード"), pnl3, AutoBarTop, "lblBarAuto");
    chkAutoNew = new QCheckBox(QStringLiteral("接続後に新しいファイルを自動でダウンロードする"), pnl3);
    chkAutoNew->setObjectName(QStringLiteral("chkAutoNew"));
    chkAutoNew->setGeometry(LabelLeft + 8, AutoNewTop, BarWidth - 2 * LabelLeft, RowHeight);
    chkDaily = new QCheckBox(QStringLiteral("新しいファイルを毎日自動で取得する"), pnl3);
    chkDaily->setObjectName(QStringLiteral("chkDaily"));
    const int dailyWidth = chkDaily->sizeHint().width();
    chkDaily->setGeometry(LabelLeft + 8, DailyTop, dailyWidth, RowHeight);
    edtDailyTime = new QTimeEdit(DailyTimeDefault, pnl3);
    edtDailyTime->setObjectName(QStringLiteral("edtDailyTime"));
    edtDailyTime->setDisplayFormat(QStringLiteral("HH:mm"));
    // Placed 8 pixels after the check box's own width, so it follows the box's text however long
    // it renders.
    edtDailyTime->setGeometry(LabelLeft + 8 + dailyWidth + 8, DailyTop, DailyTimeWidth, RowHeight);
    // The time belongs to the box before it: a screen reader names it so.
    edtDailyTime->setAccessibleName(chkDaily->text());
    if (auto* field = edtDailyTime->findChild<QLineEdit*>())
        field->setAccessibleName(chkDaily->text());
    // Off until the daily box is ticked; SetDailyTime ticks it when a time is installed.
    edtDailyTime->setEnabled(false);
}

void TfrmOption::FormCreate()
{
    // An index that names no entry selects nothing and runs no rule; QComboBox would report a
    // change even for that, so it is not asked.
    auto select = [](QComboBox* list, int index) {
        if (index >= 0 && index < list->count())
            list->setCurrentIndex(index);
    };
    // The provider is selected first so that its handler has set up the course list before the
    // course is chosen. A pvCredit provider stored with course -1 adds 自動 and selects it, and the
    // skipped course call leaves it so.
    select(cmbProvider, FSettings.gProvider);
    select(cmbCourse, FSettings.gCourse);

    txtUserName->setText(FSettings.gUserName);
    txtPass->setText(FSettings.gPass);

    // The stored ID is split on ';' after conversion to ANSI; only exactly four parts fill the
    // boxes, otherwise all four stay empty.
    const TDivide parts(ToAnsi(FSettings.gBitCash), ';');
    if (parts.Count() == 4)
        for (int i = 0; i < 4; ++i)
            bit[size_t(i)]->setText(FromAnsi(parts.Items()[i]));
    // Limits what the member types, not what was stored.
    bit[0]->setValidator(new TBitCashFirstBox(
        BitCashBytes,
        [this](const QStringList& groups) {
            // Boxes two to four take groups 1 to 3; group 0 stays in the first box through
            // validate.
            for (int i = 1; i < 4; ++i)
                bit[size_t(i)]->setText(groups[i]);
        },
        bit[0]));
    for (int i = 1; i < 4; ++i)
        bit[size_t(i)]->setValidator(new TAnsiByteLimit(BitCashBytes, bit[size_t(i)]));

    for (int i = 0; i < DataKindCount; ++i) {
        // The text is set with no check; a long path is shown from its start.
        dir[size_t(i)]->setText(FSettings.Dir(i));
        dir[size_t(i)]->setCursorPosition(0); // a long path shows from its start
    }

    // 0, 1 and 2 pick the three choices; any other value leaves radDateAll, checked in
    // CreateFilePage.
    switch (FSettings.gDateSeigen) {
    case 0:
        radDateAll->setChecked(true);
        break;
    case 1:
        radDateThisMonth->setChecked(true);
        break;
    case 2:
        radDateLastMonth->setChecked(true);
        break;
    default:
        break;
    }

    chkOverwrite->setChecked(FSettings.gOverwrite);
    // QSpinBox holds the stored count to the 1 to 8 range.
    spnParallel->setValue(FSettings.gParallel);
    chkAutoNew->setChecked(FSettings.gAutoNew);
}

void TfrmOption::SetDailyTime(QTime installed)
{
    // An invalid time means none is installed: the box stays unticked and 6:00 is shown; ticking
    // the box also enables the time edit through the toggled connection.
    chkDaily->setChecked(installed.isValid());
    edtDailyTime->setTime(installed.isValid() ? installed : DailyTimeDefault);
}

void TfrmOption::cmbProviderChange()
{
    const QString provider = cmbProvider->currentText();
    // ShowCredentialRows runs first; for pvCredit, OfferAutomaticCourse then puts its own message
    // over the one set there.
    ShowCredentialRows(provider);
    OfferAutomaticCourse(provider);
}

void TfrmOption::ShowCredentialRows(const QString& provider)
{
    // Providers are told apart by their display text.
    const bool bitCash = provider == ProviderNames(pvBitCash);
    const std::array<QWidget*, 4> userRows = {lblID, lblPass, txtUserName, txtPass};
    for (QWidget* w : userRows)
        w->setVisible(!bitCash);
    for (int i = 0; i < 4; ++i) {
        lblBit[size_t(i)]->setVisible(bitCash);
        bit[size_t(i)]->setVisible(bitCash);
    }

    int top = MessageTopUser;
    if (bitCash) {
        lblMes->setText(mesBitCash());
        top = MessageTopBitCash;
    } else if (provider == ProviderNames(pvWebMoney) || provider == ProviderNames(pvOcn)) {
        // For these two providers the ID and password boxes stay visible but cannot be edited.
        txtUserName->setEnabled(false);
        txtPass->setEnabled(false);
        lblMes->setText(mesNoCredentials());
    } else if (provider == ProviderNames(pvWallet)) {
        txtUserName->setEnabled(true);
        txtPass->setEnabled(true);
        lblMes->setText(mesWallet());
    } else {
        txtUserName->setEnabled(true);
        txtPass->setEnabled(true);
        lblMes->setText(mesUser());
    }
    // Only the top changes: 291 under the password row, 340 under the fourth ID row.
    lblMes->move(lblMes->x(), top);
}

void TfrmOption::OfferAutomaticCourse(const QString& provider)
{
    // Credit billing offers 自動 after the three courses: the course is found at Connect, the
    // chosen one asked first. Stored as no course.
    const int automatic = cmbCourse->findText(CourseAutomatic());
    if (provider == ProviderNames(pvCredit)) {
        // Added once, and selected only when no course is chosen, so a stored course stays
        // selected.
        if (automatic < 0)
            cmbCourse->addItem(CourseAutomatic());
        if (cmbCourse->currentIndex() < 0)
            cmbCourse->setCurrentIndex(cmbCourse->findText(CourseAutomatic()));
        lblMes2->show();
        cmbCourse->setEnabled(true);
        lblMes->setText(mesCredit());
        btnOK->setEnabled(true); // the course is found out at login
    } else {
        // Leaving pvCredit takes 自動 out; if it was selected, no course is left chosen, so OK stays
        // off until the member picks one.
        if (automatic >= 0) {
            if (cmbCourse->currentIndex() == automatic)
                cmbCourse->setCurrentIndex(-1);
            cmbCourse->removeItem(automatic);
        }
        lblMes2->hide();
        cmbCourse->setEnabled(true);
        btnOK->setEnabled(!cmbProvider->currentText().isEmpty() && !cmbCourse->currentText().isEmpty());
    }
}

QString TfrmOption::CourseAutomatic()
{
    return QStringLiteral("自動");
}

void TfrmOption::cmbCourseChange()
{
    // OK needs both texts; the credit branch of OfferAutomaticCourse enables it on its own.
    btnOK->setEnabled(!cmbProvider->currentText().isEmpty() && !cmbCourse->currentText().isEmpty());
}

void TfrmOption::btnSameClick()
{
    // The first folder's text goes to all the others, an empty one included.
    const QString first = dir[0]->text();
    for (int i = 1; i < DataKindCount; ++i)
        dir[size_t(i)]->setText(first);
}

void TfrmOption::btnOKClick()
{
    FSettings.gProvider = cmbProvider->currentIndex();
    const int course = cmbCourse->currentIndex();
    // 自動 has index CourseCount, after the real courses, so it is stored as -1, as is no selection.
    FSettings.gCourse = course >= 0 && course < CourseCount ? course : -1; // 自動: none

    FSettings.gUserName = txtUserName->text();
    FSettings.gPass = txtPass->text();

    QStringList parts;
    for (const QLineEdit* edit : bit)
        parts << edit->text();
    // Saved as four groups joined by ';', the form FormCreate splits back into the boxes.
    FSettings.gBitCash = parts.join(QLatin1Char(';'));

    // The catalogue takes the same provider and course that are stored, -1 for 自動.
    FCatalogue.SelectProviderCourse(FSettings.gProvider, FSettings.gCourse);

    for (int i = 0; i < DataKindCount; ++i)
        FSettings.Dir(i) = dir[size_t(i)]->text();

    // Stored as 0, 1 or 2, the values FormCreate maps back to the three choices.
    if (radDateThisMonth->isChecked())
        FSettings.gDateSeigen = 1;
    else if (radDateLastMonth->isChecked())
        FSettings.gDateSeigen = 2;
    else
        FSettings.gDateSeigen = 0;

    FSettings.gOverwrite = chkOverwrite->isChecked();
    FSettings.gParallel = spnParallel->value();
    FSettings.gAutoNew = chkAutoNew->isChecked();
    // Whole minutes: the timer knows no seconds.
    const QTime daily = edtDailyTime->time();
    // Unticked gives an invalid time; a ticked one drops its seconds, so 06:30:45 is kept as
    // 06:30.
    FDailyTime = chkDaily->isChecked() ? QTime(daily.hour(), daily.minute()) : QTime();

    accept();
}

void TfrmOption::ShowPage(int number)
{
    // Shows page number, 1 to 3, hides the other two, and checks its menu button so a call from
    // code keeps the menu in step.
    const std::array<QWidget*, 3> pages = {pnl1, pnl2, pnl3};
    const std::array<QPushButton*, 3> buttons = {btnPnl1, btnPnl2, btnPnl3};
    for (int i = 0; i < 3; ++i)
        pages[size_t(i)]->setVisible(i + 1 == number);
    buttons[size_t(number - 1)]->setChecked(true);
}

void TfrmOption::btnPnl1Click()
{
    ShowPage(1);
}

void TfrmOption::btnPnl2Click()
{
    ShowPage(2);
}

void TfrmOption::btnPnl3Click()
{
    ShowPage(3);
}
