#include "util/PathProbe.h"

#include <QFileInfo>
#include <QThreadPool>

#include <memory>
#include <mutex>

namespace {

// The pool's task reaches the caller's thread only while the mailbox lives: the mailbox goes
// with its context, and its destructor waits for a task that is posting to it.
struct TProbeLink
{
    std::mutex Lock;
    QObject* Mailbox = nullptr;
};

class TProbeMailbox : public QObject
{
public:
    TProbeMailbox(QObject* context, std::shared_ptr<TProbeLink> link) : QObject(context), FLink(std::move(link))
    {
        FLink->Mailbox = this;
    }
    ~TProbeMailbox() override
    {
        std::lock_guard lock(FLink->Lock);
        FLink->Mailbox = nullptr;
    }

private:
    std::shared_ptr<TProbeLink> FLink;
};

} // namespace

TPathKind PathKind(const QString& path)
{
    if (path.isEmpty())
        return TPathKind::None;
    const QFileInfo info(path);
    if (!info.exists())
        return TPathKind::None;
    if (info.isFile())
        return TPathKind::File;
    return info.isDir() ? TPathKind::Folder : TPathKind::Other;
}

void ProbePaths(QObject* context, const QStringList& paths, std::function<void(const QList<TPathKind>&)> answer)
{
    auto link = std::make_shared<TProbeLink>();
    new TProbeMailbox(context, link);
    QThreadPool::globalInstance()->start([link, paths, answer = std::move(answer)] {
        QList<TPathKind> kinds;
        for (const QString& path : paths)
            kinds << PathKind(path);
        std::lock_guard lock(link->Lock);
        if (QObject* target = link->Mailbox)
            QMetaObject::invokeMethod(
                target,
                [target, kinds, answer] {
                    answer(kinds);
                    target->deleteLater();
                },
                Qt::QueuedConnection);
    });
}
