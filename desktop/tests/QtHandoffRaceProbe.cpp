// A deliberate race between two threads of this program that meet only
// through Qt: a functor queued to a worker thread's object writes a counter
// and a QString, and the main thread writes both again with nothing ordering
// the two sides. Qt is not built with ThreadSanitizer, so the suppressions
// that quieten the reports inside Qt could also hide races like this one in
// the program's own slots; this program is the check that they do not. Its
// test passes only when ThreadSanitizer reports the race in the slot.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

int g_counter = 0;
QString g_text;
// Relaxed on purpose: ThreadSanitizer draws no order from it, so the main
// thread learns that the slot has run without the two sides being ordered.
std::atomic<bool> g_slotRan{false};

__attribute__((noinline)) void writeFromQueuedSlot() {
    g_counter = 1;
    g_text = QStringLiteral("written in the queued slot");
    g_slotRan.store(true, std::memory_order_relaxed);
}

__attribute__((noinline)) void writeFromMainThread() {
    g_counter = 2;
    g_text = QStringLiteral("written on the main thread");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QThread worker;
    QObject receiver;
    receiver.moveToThread(&worker);
    worker.start();
    QMetaObject::invokeMethod(&receiver, [] { writeFromQueuedSlot(); }, Qt::QueuedConnection);
    // Bounded: a worker that never runs the slot fails the check below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!g_slotRan.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!g_slotRan.load(std::memory_order_relaxed)) {
        std::fprintf(stderr, "the queued slot never ran\n");
        return 1;
    }
    writeFromMainThread();
    worker.quit();
    worker.wait();
    std::printf("counter %d\n", g_counter);
    return 0;
}
