#pragma once

#include "download/Transfer.h"
#include "login/Login.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class TProviderCatalogue;
struct TNaviSettings;

// The credit-billing road: the member page of a course is asked with the member's ID and
// password; the page that takes them proves the access and names the connection's course. The
// stored course is asked first, then the others in their order.
class TCreditLogin : public QObject, public TLoginRoad
{
    Q_OBJECT
public:
    TCreditLogin(const TNaviSettings& settings, const TProviderCatalogue& catalogue, TTransferClient& client,
                 TLoginOwner& owner, QObject* parent = nullptr);

    void Begin() override;
    void Cancel() override;
    // The course whose member page took the member; before that, the one being asked.
    int Course() const { return FCourse; }

    // Stops nothing and changes nothing: true when the reply proves a credit-billing member.
    static bool IsCreditLoginOK(const QByteArray& headerText, const QByteArray& body);
    static QString CreditErrorMessage(int course);
    // The member page could not be asked: no connection, an error status, an untrusted certificate.
    static QString CreditServerMessage(int course, const TTransferResult& result);

private:
    void AskNextCourse();
    void Answered(const TTransferResult& result);

    const TNaviSettings& FSettings;
    const TProviderCatalogue& FCatalogue;
    TTransferClient& FClient;
    TLoginOwner& FOwner;
    int FCourse = -1;
    QList<int> FCourses; // courses still to ask
    quint64 FWaitingFor = 0;
};
