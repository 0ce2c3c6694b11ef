#pragma once
// A named, numbered thread with an input queue of its own name and id, and an
// optional plug-in it calls for every message it pops.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "thead/IRunnable.h"
#include "thead/LibapiQueues.h"

enum ThreadState { THREAD_STOPPED = 0, THREAD_RUNNING = 1, THREAD_PAUSED = 2 };

class LibapiThread {
public:
    // id -1 takes the next automatic id (0, 1, 2, ... in construction order).
    // When the queue cannot be registered (duplicate id or name) the thread
    // stays inert: getQueue() is null. A stage's body then ends at once; the
    // base body, like one without a plug-in, blocks until stopped.
    LibapiThread(int id, const std::string& name, IRunnable* runnable);
    LibapiThread(const LibapiThread&) = delete;
    LibapiThread& operator=(const LibapiThread&) = delete;
    virtual ~LibapiThread();

    void start();
    // Wakes the body wherever it blocks (pop, pause) and joins it.
    void stop();
    void pause();
    void resume();
    void join();
    void notify();

    bool push(LibapiMsg* pMsg);
    LibapiMsg* pop();

    int getId() const { return m_id; }
    void setId(const int& id) { m_id = id; }
    std::string getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    LibapiQueuePtr getQueue() const { return m_queue; }
    int getState() const { return m_state; }

protected:
    virtual void run();

    // Blocks while a pause is requested; returns early on a stop request.
    void waitWhilePaused();

    // Runs one call into the plug-in. An exception must not end the body: it
    // is reported with one line and gives false.
    template <typename F>
    bool guardedCall(const char* operation, F&& f) {
        try {
            f();
            return true;
        } catch (const std::exception& e) {
            reportException(operation, e.what());
        } catch (...) {
            reportException(operation, "unknown exception");
        }
        return false;
    }

    int32_t m_id;
    std::string m_name;
    std::unique_ptr<std::thread> m_thread;
    IRunnable* m_runnable;
    std::mutex m_mutex;
    std::mutex m_mutexReserved;
    std::condition_variable m_cond;
    std::atomic<bool> m_pause{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int32_t> m_state{THREAD_STOPPED};
    LibapiQueuePtr m_queue;

private:
    void reportException(const char* operation, const char* what) const;
};

// Busy waits: they spin on a clock and never sleep.
void delaySeconds(double seconds);
void delayMs(int ms);
