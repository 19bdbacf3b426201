/*
 * Ties a worker object's life to its thread, from construction until stop() joins it.
 */
#include "controller/worker_lane.h"

namespace talvenor {

WorkerLane::WorkerLane(const QString& name) : worker_(new QObject) {
    QObject* worker = worker_.load();
    thread_.setObjectName(name);
    worker->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, worker, &QObject::deleteLater);
    thread_.start();
}

WorkerLane::~WorkerLane() {
    stop();
}

void WorkerLane::stop() {
    // Just the first caller gets past the exchange; others return without waiting.
    if (!worker_.exchange(nullptr)) return;
    thread_.quit();
    thread_.wait();
}

}  // namespace talvenor
