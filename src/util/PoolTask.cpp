#include "util/PoolTask.h"

#include <QThreadPool>

#include <memory>
#include <mutex>

namespace {

// The pool's task reaches the caller's thread only while the mailbox lives: the mailbox goes
// with its context, and its destructor waits for a task that is posting to it.
struct TPoolLink
{
    std::mutex Lock;
    QObject* Mailbox = nullptr;
};

class TPoolMailbox : public QObject
{
public:
    TPoolMailbox(QObject* context, std::shared_ptr<TPoolLink> link) : QObject(context), FLink(std::move(link))
    {
        FLink->Mailbox = this;
    }
    ~TPoolMailbox() override
    {
        std::lock_guard lock(FLink->Lock);
        FLink->Mailbox = nullptr;
    }

private:
    std::shared_ptr<TPoolLink> FLink;
};

} // namespace

void RunOnPool(QObject* context, std::function<void()> work, std::function<void()> answer)
{
    auto link = std::make_shared<TPoolLink>();
    new TPoolMailbox(context, link);
    QThreadPool::globalInstance()->start([link, work = std::move(work), answer = std::move(answer)] {
        work();
        std::lock_guard lock(link->Lock);
        if (QObject* target = link->Mailbox)
            QMetaObject::invokeMethod(
                target,
                [target, answer] {
                    target->deleteLater();
                    answer();
                },
                Qt::QueuedConnection);
    });
}
