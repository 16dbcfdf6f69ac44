#pragma once

// A member of the credit road with folders of their own and a connection without any window,
// for the tests that drive the session against the local service.

#include "ServiceSim.h"

#include "catalogue/DataKinds.h"
#include "catalogue/ProviderCatalogue.h"
#include "session/ConnectionSession.h"
#include "settings/NaviSettings.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

constexpr int kStallMs = 800;
constexpr int kBound = 10000;

// The program's transfer limits, with its retries sooner.
inline TTransferOptions QuickRetries()
{
    TTransferOptions options;
    options.RetryDelaysMs = {20, 50};
    options.ConnectRetryDelaysMs = {20, 50, 100, 200};
    return options;
}

// ... and the stall and connect limits of a case about stalls and slow servers.
inline TTransferOptions ShortLimits(int ms = kStallMs)
{
    TTransferOptions options = QuickRetries();
    options.StallTimeoutMs = ms;
    options.ConnectTimeoutMs = ms;
    return options;
}

// A member of the credit road, course B, with folders of their own and a session without windows,
// its run model watched by Qt's model tester.
struct Connection
{
    QTemporaryDir data;
    TNaviSettings settings;
    TProviderCatalogue catalogue;
    std::unique_ptr<TConnectionSession> session;
    QStringList messages;
    QStringList reports; // the general error reports
    std::unique_ptr<QAbstractItemModelTester> tester;
    QList<std::pair<int, TRowState>> ended; // (index, mark)
    QList<int> started;                     // rows gone to the network, in that order
    QList<int> paces;                       // the pace's changes down
    QList<int> raises;                      // and up
    TRunProgress progress;                  // the run's last snapshot

    explicit Connection(const TTransferOptions& options = QuickRetries())
    {
        settings.gProvider = pvCredit;
        settings.gCourse = 1;
        settings.gUserName = QStringLiteral("demo");
        settings.gPass = QStringLiteral("velmira");
        settings.gWorkDir = data.filePath(QStringLiteral("work/"));
        QDir().mkpath(settings.gWorkDir);
        for (int k = 0; k < DataKindCount; ++k)
            settings.Dir(k) = data.filePath(QStringLiteral("files/") + DataKinds[size_t(k)].code());
        catalogue.InitProviderTables();
        catalogue.SelectProviderCourse(settings.gProvider, settings.gCourse);
        session = std::make_unique<TConnectionSession>(settings, catalogue, options);
        tester = std::make_unique<QAbstractItemModelTester>(
            session->Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QObject::connect(session.get(), &TConnectionSession::errorMessage,
                         [this](const QString& text) { messages << text; });
        QObject::connect(session.get(), &TConnectionSession::errorReport,
                         [this](const QString& text) { reports << text; });
        QObject::connect(session.get(), &TConnectionSession::paceLowered,
                         [this](int parallel) { paces << parallel; });
        QObject::connect(session.get(), &TConnectionSession::paceRaised,
                         [this](int parallel) { raises << parallel; });
        QObject::connect(session.get(), &TConnectionSession::runProgress,
                         [this](const TRunProgress& p) { progress = p; });
        QObject::connect(session.get(), &TConnectionSession::fileStarted,
                         [this](int index) { started << index; });
        QObject::connect(session.get(), &TConnectionSession::fileEnded,
                         [this](int index, TRowState mark, const QString&) {
                             ended.append({index, mark});
                         });
    }
    static TListRequest raceCards()
    {
        TListRequest request;
        request.AllLatest = false;
        request.Kinds[size_t(DataKindIndex(QStringLiteral("hb")))] = true;
        return request;
    }
    bool reaches(TSessionState state, int ms = kBound) const
    {
        return QTest::qWaitFor([this, state] { return session->State() == state; }, ms);
    }
    bool connectAndList(const TListRequest& request = raceCards())
    {
        session->Connect(request);
        return reaches(TSessionState::Listed);
    }
    const QList<TVelm>& files() const { return session->Model()->Entries(); }
    // The list changed by edit, handed to the connection as if it had read it so.
    void changeList(const std::function<void(QList<TVelm>&)>& edit)
    {
        TBuiltFileList list;
        list.FFiles = files();
        edit(list.FFiles);
        session->ListBuilt(std::move(list));
    }
    int indexOf(const QString& name) const
    {
        for (int i = 0; i < files().size(); ++i)
            if (files()[i].FileName == name)
                return i;
        return -1;
    }
    QString target(int index) const
    {
        return files()[index].SaveDir + QLatin1Char('/') + files()[index].FileName;
    }
    QList<bool> only(const QList<int>& indexes) const
    {
        QList<bool> ticked(files().size(), false);
        for (int i : indexes)
            ticked[i] = true;
        return ticked;
    }
    bool run(const QList<int>& indexes)
    {
        session->StartRun(only(indexes));
        return reaches(TSessionState::RunDone);
    }
    // The mark a row ended with (Listed: counted without one); -2 when it never ended.
    int markOf(int index) const
    {
        for (const auto& [i, mark] : ended)
            if (i == index)
                return int(mark);
        return -2;
    }
};
