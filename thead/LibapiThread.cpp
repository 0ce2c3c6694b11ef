/*
 * Runs a body on its own thread that pops messages from a queue registered under the thread's id
 * and name and gives them to the plug-in. Control reaches the body through the atomic m_pause and
 * m_stop flags, with m_cond waking it from a pause and the queue's wake() from a pop. The thread
 * object m_thread marks the thread as started until stop() joins and clears it.
 */
#include "thead/LibapiThread.h"

#include <chrono>
#include <cstdio>

namespace {

// The last automatic id handed out.
std::atomic<int32_t> g_threadIdCounter{-1};

}  // namespace

LibapiThread::LibapiThread(int id, const std::string& name, IRunnable* runnable)
    : m_id(id), m_name(name), m_runnable(runnable) {
    // The counter starts at -1 and fetch_add returns the old value, so the first automatic id is
    // -1 + 1 = 0. It does not look at ids given explicitly; a clash shows up as a failed
    // createQueue.
    if (m_id == -1) m_id = g_threadIdCounter.fetch_add(1) + 1;
    m_queue = createQueue(m_id, m_name);
    if (!m_queue) std::printf("%s createQueue failed\n", m_name.c_str());
}

LibapiThread::~LibapiThread() {
    // By now the derived part is gone. A class whose run() uses its own members has to call stop()
    // in its own destructor, and this call then finds no thread.
    stop();
    destroyQueue(m_queue.get());
}

void LibapiThread::start() {
    // m_thread stays set after the body has returned, even after join(), so a restart needs stop()
    // first.
    if (m_thread) return;
    std::printf("%s thread start! \n", m_name.c_str());
    std::fflush(stdout);
    m_pause = false;
    m_stop = false;
    m_state = THREAD_RUNNING;
    m_thread = std::make_unique<std::thread>([this] { run(); });
}

// Must be called from a thread other than the body, since it waits for the body to end. A plug-in
// call in progress is not interrupted; the join lasts until it returns.
void LibapiThread::stop() {
    if (!m_thread) return;
    {
        // The flags change under the mutex that the m_cond waiters test them with, so a waiter
        // cannot miss the notify below.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pause = false;
        m_stop = true;
    }
    m_cond.notify_all();
    if (m_queue) m_queue->wake();
    if (m_thread->joinable()) m_thread->join();
    m_thread.reset();
    m_state = THREAD_STOPPED;
}

// Takes effect when the body next reaches waitWhilePaused(). A base body blocked in a pop still
// handles the next message before it pauses.
void LibapiThread::pause() {
    if (!m_thread) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pause = true;
    }
    m_state = THREAD_PAUSED;
}

void LibapiThread::resume() {
    if (!m_thread) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pause = false;
    }
    m_cond.notify_all();
    m_state = THREAD_RUNNING;
}

void LibapiThread::join() {
    if (m_thread && m_thread->joinable()) m_thread->join();
}

void LibapiThread::notify() {
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_cond.notify_all();
}

bool LibapiThread::push(LibapiMsg* pMsg) {
    return m_queue ? m_queue->push(pMsg) : false;
}

LibapiMsg* LibapiThread::pop() {
    std::printf("LibapiThread::pop()\n");
    LibapiMsg* pMsg = nullptr;
    if (m_queue) m_queue->pop(pMsg, &m_stop);
    return pMsg;
}

void LibapiThread::waitWhilePaused() {
    if (!m_pause) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_stop is part of the condition so that a paused body can still be stopped.
    m_cond.wait(lock, [this] { return !m_pause || m_stop; });
}

void LibapiThread::reportException(const char* operation, const char* what) const {
    std::printf("%s %s exception: %s\n", m_name.c_str(), operation, what);
    std::fflush(stdout);
}

void LibapiThread::run() {
    std::printf("enter thread:%d\n", m_id);
    while (!m_stop) {
        if (m_runnable != nullptr && m_queue) {
            LibapiMsg* pMsg = nullptr;
            m_queue->pop(pMsg, &m_stop);
            if (pMsg == nullptr) {
                if (m_queue->isClosed()) break;
                // Null without a close means the pop was cancelled; the loop condition then sees
                // m_stop.
                continue;
            }
            guardedCall("OnProcess", [&] { m_runnable->OnProcess(this, pMsg); });
            // The pusher added a reference for this thread: drop it.
            if (pMsg->Release() == 0) pMsg->Free();
        } else {
            // Nothing to pop: block until stopped instead of spinning.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cond.wait(lock, [this] { return m_stop.load(); });
        }
        waitWhilePaused();
    }
    m_pause = false;
    m_stop = false;
    std::printf("exit thread:%d\n", m_id);
}

void delaySeconds(double seconds) {
    const auto begin = std::chrono::steady_clock::now();
    const double limitMs = seconds * 1000.0;
    for (;;) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - begin);
        // Written as a negation so that a NaN duration returns at once instead of spinning for
        // ever.
        if (!(limitMs > double(elapsed.count()))) return;
    }
}

// The comparison includes equality, so a delay of 5 returns once 6 whole milliseconds have been
// counted. It follows the system clock, so a clock adjustment changes the length of the wait.
void delayMs(int ms) {
    const auto begin = std::chrono::system_clock::now();
    while (std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now() - begin).count() <= ms) {
    }
}
