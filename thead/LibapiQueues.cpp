/*
 * Passes message pointers between threads through blocking queues that can be looked up by id or
 * name in one process-wide list. A push appends under the queue's own mutex and wakes the waiting
 * pops; a pop sleeps until a message, a close or its cancel flag ends the wait. The registry holds
 * shared pointers, so a queue that a caller has looked up stays alive after it leaves the list.
 */
#include "thead/LibapiQueues.h"

#include <algorithm>

namespace {

constexpr uint32_t kQueueLimit = 32;

// The registry is shared by host threads and stages; its lock is never held
// across a blocking pop. A function-local static so that it is constructed
// before, and destroyed after, every thread list that touches it first.
struct Registry {
    std::mutex mutex;
    std::vector<LibapiQueuePtr> queues;
};

Registry& registry() {
    static Registry* r = new Registry();  // outlives every static destructor
    return *r;
}

}  // namespace

LibapiQueue::LibapiQueue(int id, const std::string& name)
    : m_id(id), m_name(name), m_maxSize(kQueueLimit) {}

LibapiQueue::~LibapiQueue() {
    std::lock_guard<std::mutex> lock(m_mutex);
}

bool LibapiQueue::push(LibapiMsg* pMsg) {
    if (pMsg == nullptr) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed) return false;
        // With the limit at 32, a queue holding 32 messages still takes one more, and one holding
        // 33 refuses. A limit of 0 would switch the test off.
        if (m_maxSize != 0 && m_queue.size() > m_maxSize) return false;
        m_queue.push_back(pMsg);
    }
    m_cond.notify_all();
    return true;
}

void LibapiQueue::pop(LibapiMsg*& pMsg, const std::atomic<bool>* cancel) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [&] {
        return !m_queue.empty() || m_closed || (cancel != nullptr && cancel->load());
    });
    // A set cancel flag ends the wait but does not discard work: a message still queued is handed
    // out first, and null comes only from an empty or closed queue.
    if (m_closed || m_queue.empty()) {
        pMsg = nullptr;
        return;
    }
    pMsg = m_queue.front();
    m_queue.pop_front();
}

// The cancel flag is set without this mutex. Taking the mutex once makes sure a pop that has just
// tested the flag is already asleep, so the notify cannot slip in between its test and its wait.
void LibapiQueue::wake() {
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_cond.notify_all();
}

void LibapiQueue::close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_queue.clear();
    }
    m_cond.notify_all();
}

bool LibapiQueue::isClosed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

size_t LibapiQueue::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

namespace {

// The caller holds r.mutex across both the search and the insertion; otherwise two threads could
// each find the same id or name free and both add it.
bool registerLocked(Registry& r, const LibapiQueuePtr& queue) {
    for (const LibapiQueuePtr& q : r.queues) {
        if (q->getId() == queue->getId() || q->getName() == queue->getName()) return false;
    }
    r.queues.push_back(queue);
    return true;
}

}  // namespace

LibapiQueuePtr createQueue(const int& id, const std::string& name) {
    // A refused queue has no other holder and is freed when this function returns.
    LibapiQueuePtr queue = std::make_shared<LibapiQueue>(id, name);
    return registerQueue(queue) ? queue : nullptr;
}

bool registerQueue(const LibapiQueuePtr& queue) {
    if (!queue) return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return registerLocked(r, queue);
}

void destroyQueue(LibapiQueue* queue) {
    if (queue == nullptr) return;
    Registry& r = registry();
    LibapiQueuePtr keep;  // closed outside the registry lock
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = std::find_if(r.queues.begin(), r.queues.end(),
                               [&](const LibapiQueuePtr& q) { return q.get() == queue; });
        if (it != r.queues.end()) {
            keep = *it;
            r.queues.erase(it);
        }
    }
    // Reached for an unregistered queue too. Then keep is null, and the caller's own pointer must
    // hold the queue alive through this call.
    queue->close();
}

// Only frees the id and name for reuse. The queue is not closed, so its holders can go on pushing
// and popping.
void unregisterQueue(const int& id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = std::find_if(r.queues.begin(), r.queues.end(),
                           [&](const LibapiQueuePtr& q) { return q->getId() == id; });
    if (it != r.queues.end()) r.queues.erase(it);
}

LibapiQueuePtr findQueueByName(const std::string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const LibapiQueuePtr& q : r.queues) {
        if (q->getName() == name) return q;
    }
    return nullptr;
}

LibapiQueuePtr findQueueById(int id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const LibapiQueuePtr& q : r.queues) {
        if (q->getId() == id) return q;
    }
    return nullptr;
}

std::vector<LibapiQueuePtr> getQueueList() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.queues;
}

void deleteAllQueues() {
    std::vector<LibapiQueuePtr> all;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // The swap empties the registry in one step, and the queues are closed after its lock is
        // released.
        all.swap(r.queues);
    }
    for (const LibapiQueuePtr& q : all) q->close();
}

int pushToQueue(const char* name, LibapiMsg* pMsg) {
    if (name == nullptr || pMsg == nullptr) return -1;
    // The shared pointer keeps the queue alive during the push. If it is closed after the lookup,
    // the push refuses and the result is -1; the caller then still has to drop the reference it
    // added.
    const LibapiQueuePtr queue = findQueueByName(name);
    if (!queue) return -1;
    return queue->push(pMsg) ? 0 : -1;
}
