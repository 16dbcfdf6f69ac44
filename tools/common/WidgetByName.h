#pragma once

// The tools' and benchmarks' way to the window's widgets: by the object names the program sets
// for exactly this. (The tests have theirs in tests/TestSupport.h, which fails the test instead.)

#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

// The one widget of type T named name under root; without it the program ends, naming it.
template <class T> T* Widget(const QObject& root, const QString& name)
{
    const QList<T*> found = root.findChildren<T*>(name);
    if (found.size() != 1)
        qFatal("not one %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return found.first();
}

template <class T> T* Widget(const QObject& root, const char* name)
{
    return Widget<T>(root, QLatin1String(name));
}
