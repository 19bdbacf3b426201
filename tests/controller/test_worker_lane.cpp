// The worker lane: jobs run on the lane's own thread, two lanes never wait
// for each other, and stopping joins the thread and frees the worker.
#include <QPointer>
#include <QSemaphore>
#include <QtTest>
#include <atomic>

#include "controller/worker_lane.h"

using namespace talvenor;

class WorkerLaneTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void a_busy_lane_does_not_hold_the_other() {
        WorkerLane edit(QStringLiteral("lane-edit"));
        WorkerLane control(QStringLiteral("lane-control"));
        QSemaphore controlRan;
        std::atomic<bool> editSawControl{false};
        QString editThread, controlThread;
        // The edit job waits for the control job: with one shared thread (or
        // jobs run on the caller's thread) it would wait in vain.
        QMetaObject::invokeMethod(edit.worker(), [&] {
            editThread = QThread::currentThread()->objectName();
            editSawControl = controlRan.tryAcquire(1, 5000);
        });
        QMetaObject::invokeMethod(control.worker(), [&] {
            controlThread = QThread::currentThread()->objectName();
            controlRan.release();
        });
        QTRY_VERIFY_WITH_TIMEOUT(editSawControl.load(), 8000);
        QCOMPARE(editThread, QStringLiteral("lane-edit"));
        QCOMPARE(controlThread, QStringLiteral("lane-control"));
    }

    void stop_finishes_the_running_job_and_frees_the_worker() {
        WorkerLane lane(QStringLiteral("lane"));
        QPointer<QObject> worker = lane.worker();
        QSemaphore started;
        std::atomic<bool> finished{false};
        QMetaObject::invokeMethod(lane.worker(), [&] {
            started.release();
            QThread::msleep(200);
            finished = true;
        });
        QVERIFY(started.tryAcquire(1, 5000));
        QVERIFY(lane.running());
        lane.stop();
        QVERIFY(finished.load());  // joined, not abandoned
        QVERIFY(!lane.running());
        QVERIFY(!lane.worker());
        QVERIFY(worker.isNull());
        lane.stop();  // a second stop is harmless
    }
};

QTEST_GUILESS_MAIN(WorkerLaneTest)
#include "test_worker_lane.moc"
