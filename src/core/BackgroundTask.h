#pragma once

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// Library calls that may block for long (a FIDO2 key that does not answer, a
// read of a slow device) run here rather than on the window's thread.
namespace BackgroundTask {

// A task's result, which its owner may take at once instead of hearing it
// from the event loop: an owner that goes while the task runs (a dialog the
// program's end closes) and must not lose what the task did.
template <typename T>
class Pending
{
public:
    // Waits for the work to end and takes its result; done is then never
    // called. Nothing where done has had it already.
    std::optional<T> take()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [this] { return finished; });
        return std::exchange(value, std::nullopt);
    }

    // The work's end, from its thread.
    void put(T result)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            value.emplace(std::move(result));
            finished = true;
        }
        ended.notify_all();
    }
    // The result for done, unless take() had it.
    std::optional<T> taken()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(value, std::nullopt);
    }

private:
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::optional<T> value;
};

// Runs work on a thread of its own; done hears its result on owner's thread,
// from the event loop, unless owner has gone by then or the result was taken
// through what this returns. The thread is never waited for but by take(): a
// call that never returns keeps its own thread, not the window, and a program
// that quits meanwhile simply ends it.
template <typename T>
std::shared_ptr<Pending<T>> start(QObject* owner, std::function<T()> work, std::function<void(T)> done)
{
    auto pending = std::make_shared<Pending<T>>();
    QThread* thread = QThread::create([pending, work = std::move(work)] { pending->put(work()); });
    QObject::connect(thread, &QThread::finished, owner, [pending, done = std::move(done)] {
        std::optional<T> value = pending->taken();
        if (value && done)
            done(std::move(*value));
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return pending;
}

// The same for an owner that never takes the result itself.
template <typename T>
void run(QObject* owner, std::function<T()> work, std::function<void(T)> done)
{
    start<T>(owner, std::move(work), std::move(done));
}

} // namespace BackgroundTask
