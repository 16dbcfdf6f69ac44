#include "session/CreditLogin.h"

#include "catalogue/ProviderCatalogue.h"
#include "session/FileOutcome.h"
#include "session/RunText.h"
#include "settings/NaviSettings.h"
#include "util/AnsiText.h"

TCreditLogin::TCreditLogin(const TNaviSettings& settings, const TProviderCatalogue& catalogue,
                           TTransferClient& client, TLoginOwner& owner, QObject* parent)
    : QObject(parent), FSettings(settings), FCatalogue(catalogue), FClient(client), FOwner(owner)
{
}

bool TCreditLogin::IsCreditLoginOK(const QByteArray& headerText, const QByteArray& body)
{
    return headerText.contains(" OK") && body.contains(ToAnsi(QStringLiteral("フレーム")));
}

namespace {

// The course in the credit messages: "(Aコース)" and so on, nothing for no course.
QString CreditCourseLabel(int course)
{
    static const char* const labels[CourseCount] = {"(Aコース)", "(Bコース)", "(Cコース)"};
    return course >= 0 && course < CourseCount ? QString::fromUtf8(labels[course]) : QString();
}

} // namespace

QString TCreditLogin::CreditErrorMessage(int course)
{
    return QStringLiteral("クレジット課金") + CreditCourseLabel(course) +
           QStringLiteral("で認証エラーが発生しました。\r\n設定したユーザーIDとパスワードをご確認ください。");
}

QString TCreditLogin::CreditServerMessage(int course, const TTransferResult& result)
{
    return QStringLiteral("クレジット課金") + CreditCourseLabel(course) +
           QStringLiteral("のサーバーに接続できないか、サーバーがエラーを返しました。\r\n（") +
           RunText::FailureReason(result) +
           QStringLiteral("）\r\nしばらくしてから、もう一度接続してください。");
}

void TCreditLogin::Begin()
{
    FCourses.clear();
    if (IsProviderCourseSet(FSettings.gProvider, FSettings.gCourse))
        FCourses.append(FSettings.gCourse);
    for (int course = 0; course < CourseCount; ++course)
        if (course != FSettings.gCourse)
            FCourses.append(course);
    FClient.SetCredentials(FSettings.gUserName, FSettings.gPass);
    AskNextCourse();
}

void TCreditLogin::Cancel()
{
    // The client's own Abort ends the request; its answer is no business of this road any more.
    FWaitingFor = 0;
    FCourses.clear();
}

void TCreditLogin::AskNextCourse()
{
    FCourse = FCourses.takeFirst();
    TTransferRequest memberPage;
    memberPage.Url =
        FCatalogue.gProviderTable[TProviderCatalogue::EntryIndex(ukMemberPage, pvCredit, FCourse)];
    memberPage.Bounded = true;
    FWaitingFor = FClient.Submit(memberPage, this, [this](const TTransferResult& result) {
        // An answer after a Cancel (the client's Abort) is no business of this road any more.
        if (result.Id == 0 || result.Id != FWaitingFor)
            return;
        FWaitingFor = 0;
        Answered(result);
    });
}

void TCreditLogin::Answered(const TTransferResult& result)
{
    if (result.Ok() && IsCreditLoginOK(result.HeaderText, result.Body)) {
        FOwner.AccessProven();
        return;
    }
    // The member page refused the member (or did not prove the login): the next course is asked;
    // when none is left, the text's message. Anything else is the server's or the network's
    // doing: the search ends there and says so, naming the course whose page could not be asked.
    const bool refused = result.Ok() || (result.Error == TTransferError::HttpStatus &&
                                         (result.Status == 401 || result.Status == 403));
    if (refused && !FCourses.isEmpty()) {
        AskNextCourse();
        return;
    }
    const int failedCourse = FCourse;
    FCourse = FSettings.gCourse;
    if (refused)
        FOwner.AccessRefused(CreditErrorMessage(FSettings.gCourse), TFailureClass::Login);
    else
        FOwner.AccessRefused(CreditServerMessage(failedCourse, result), FailureClassOf(result));
}
