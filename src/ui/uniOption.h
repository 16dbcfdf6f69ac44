#pragma once

#include "catalogue/DataKinds.h"

#include <QDialog>
#include <QTime>
#include <array>

class QCheckBox;
class QSpinBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;
class QWidget;
class TFolderEdit;
class TProviderCatalogue;
struct TNaviSettings;

// The options dialog: provider, course, credentials, folders, date limit, overwrite, the one-step
// run and the daily fetch. It works on the settings record and writes it back only on OK; the
// daily fetch is not a setting but the member's timer, which the window installs or removes.
class TfrmOption : public QDialog
{
    Q_OBJECT
public:
    TfrmOption(TNaviSettings& settings, TProviderCatalogue& catalogue, QWidget* parent = nullptr);

    // The course list's last entry for credit billing: no course, found at Connect.
    static QString CourseAutomatic();

    // The daily fetch as it is installed: its time of day, or invalid for none. Shown ticked with
    // that time; without one, unticked at 06:00.
    void SetDailyTime(QTime installed);
    // What the member confirmed with OK: the time of day when the daily fetch is ticked, else
    // invalid. Invalid too until OK.
    QTime DailyTime() const { return FDailyTime; }

public slots:
    void cmbProviderChange();
    void cmbCourseChange();
    void btnSameClick();
    void btnOKClick();
    void btnPnl1Click();
    void btnPnl2Click();
    void btnPnl3Click();

private:
    void CreateControls();
    void CreateMenu();
    void CreateUserPage();
    void CreateProviderRows();
    void CreateCredentialRows();
    void CreateFolderPage();
    void CreateFilePage();
    void CreateClosingButtons();
    void SetTabOrder();
    void ConnectHandlers();
    // The opening steps: the stored values into the controls.
    void FormCreate();
    void ShowPage(int number);
    // The provider's rule for the credential rows and the message under them.
    void ShowCredentialRows(const QString& provider);
    // Credit billing offers 自動 in the course list; the others do not.
    void OfferAutomaticCourse(const QString& provider);

    TNaviSettings& FSettings;
    TProviderCatalogue& FCatalogue;
    std::array<TFolderEdit*, DataKindCount> FFolderRows{}; // dir[i] with its browse button
    QPushButton* btnPnl1 = nullptr;
    QPushButton* btnPnl2 = nullptr;
    QPushButton* btnPnl3 = nullptr;
    QWidget* pnl1 = nullptr;
    QWidget* pnl2 = nullptr;
    QWidget* pnl3 = nullptr;
    QComboBox* cmbProvider = nullptr;
    QComboBox* cmbCourse = nullptr;
    QLabel* lblMes2 = nullptr;
    QLabel* lblID = nullptr;
    QLabel* lblPass = nullptr;
    QLineEdit* txtUserName = nullptr;
    QLineEdit* txtPass = nullptr;
    std::array<QLabel*, 4> lblBit{}; // lblBit1 .. lblBit4
    std::array<QLineEdit*, 4> bit{}; // bit1 .. bit4
    QLabel* lblMes = nullptr;
    std::array<QLineEdit*, DataKindCount> dir{}; // catalogue order; dir_ + code
    QPushButton* btnSame = nullptr;
    QRadioButton* radDateAll = nullptr;
    QRadioButton* radDateThisMonth = nullptr;
    QRadioButton* radDateLastMonth = nullptr;
    QCheckBox* chkOverwrite = nullptr;
    QSpinBox* spnParallel = nullptr; // files transferred at once
    QCheckBox* chkAutoNew = nullptr;
    QCheckBox* chkDaily = nullptr;
    QTimeEdit* edtDailyTime = nullptr; // on only while chkDaily is ticked
    QTime FDailyTime;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
};
