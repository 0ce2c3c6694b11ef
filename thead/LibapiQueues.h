#pragma once
// Named, bounded, blocking FIFO queues of messages and their process-wide
// registry. A queue never touches reference counts: pushers add a reference
// before pushing and drop it again when the push is refused.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "thead/LibapiMsg.h"

class LibapiQueue {
public:
    LibapiQueue(int id, const std::string& name);
    LibapiQueue(const LibapiQueue&) = delete;
    LibapiQueue& operator=(const LibapiQueue&) = delete;
    ~LibapiQueue();

    // Refuses a null message, a closed queue, and a queue already holding
    // more than the limit (so up to limit + 1 messages are held).
    bool push(LibapiMsg* pMsg);
    // Blocks until a message is there; hands out null at once when the queue
    // is closed, and when *cancel becomes true (after wake()).
    void pop(LibapiMsg*& pMsg, const std::atomic<bool>* cancel = nullptr);
    // Wakes every waiting pop so it re-tests its cancel flag.
    void wake();
    // Refuses all further pushes and releases every pop, now and later.
    void close();
    bool isClosed() const;
    size_t size() const;

    int getId() const { return m_id; }
    std::string getName() const { return m_name; }

private:
    int32_t m_id;
    std::string m_name;
    std::list<LibapiMsg*> m_queue;
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    uint32_t m_maxSize;
    bool m_closed = false;
};

using LibapiQueuePtr = std::shared_ptr<LibapiQueue>;

// Creates and registers a queue. Returns null, registering nothing, when the
// id or the name is already registered.
LibapiQueuePtr createQueue(const int& id, const std::string& name);
// Returns false for a duplicate id or name (or null), which stays unregistered.
bool registerQueue(const LibapiQueuePtr& queue);
// Unregisters the queue and closes it; its memory goes with its last holder.
// Messages still queued are dropped without being released.
void destroyQueue(LibapiQueue* queue);
void unregisterQueue(const int& id);
LibapiQueuePtr findQueueByName(const std::string& name);
LibapiQueuePtr findQueueById(int id);
std::vector<LibapiQueuePtr> getQueueList();
void deleteAllQueues();
// 0 when the named queue accepted the message; -1 for no such queue, a full
// queue or a null message. Adds no reference.
int pushToQueue(const char* name, LibapiMsg* pMsg);
