// One worker thread and the object that lives on it: jobs queued to the
// worker run one after another on that thread, never on the caller's. A tab
// keeps two lanes so that a gate request is never stuck behind a long edit.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>

namespace talvenor {

class WorkerLane {
  public:
    // Starts a thread with the given name and moves a fresh worker onto it.
    explicit WorkerLane(const QString& name);
    // Stops the lane if it still runs.
    ~WorkerLane();
    WorkerLane(const WorkerLane&) = delete;
    WorkerLane& operator=(const WorkerLane&) = delete;

    // The object to queue jobs to (QMetaObject::invokeMethod); null once stopped.
    QObject* worker() const { return worker_.load(); }
    bool running() const { return thread_.isRunning(); }
    // Lets the job in progress finish and joins the thread; the worker is
    // deleted on its own thread as the thread ends. Calling it again does
    // nothing. A tab may be closed from another thread than its own.
    void stop();

  private:
    QThread thread_;
    std::atomic<QObject*> worker_;
};

}  // namespace talvenor
