/*
 * Tells what stands at a path (nothing, a file, a folder or something else), and runs that test
 * for a list of paths on a pool thread.
 */
#include "util/PathProbe.h"

#include "util/PoolTask.h"

#include <QFileInfo>

#include <memory>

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

void ProbePaths(QObject* context, const QStringList& paths,
                std::function<void(const QList<TPathKind>&)> answer)
{
    // Shared by the pool step that fills it and the answer step that hands it over, in the paths'
    // order.
    auto kinds = std::make_shared<QList<TPathKind>>();
    RunOnPool(
        context,
        [kinds, paths] {
            for (const QString& path : paths)
                *kinds << PathKind(path);
        },
        [kinds, answer = std::move(answer)] { answer(*kinds); });
}
