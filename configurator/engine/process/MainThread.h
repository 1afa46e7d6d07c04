#pragma once
#include "platform/foundation/DispatchQueue.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <utility>

// Runs f now on the object's own thread, else later on the main queue while
// the object still lives (the engine calls the windows from helper queues).
template <class F>
void onMain(QObject *object, F &&f)
{
    if (QThread::currentThread() == object->thread()) {
        f();
        return;
    }
    QPointer<QObject> guard(object);
    DispatchQueue::main().async([guard, f = std::forward<F>(f)] {
        if (guard)
            f();
    });
}
